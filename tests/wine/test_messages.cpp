// Texts on the screen under Wine: the message table is stored in the OEM code page and must reach
// the boxes in the ANSI code page, while the main dialog template keeps its own UTF-16 texts and
// the configuration texts are shown as stored.
#include <gtest/gtest.h>

#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

Bytes one_file_zip() {
  mvpack::ZipWriter w;
  w.add_file("LIESMICH.TXT", bytes_of("Zeile der Beschreibung\r\n"));
  return w.finish();
}

} // namespace

TEST(Messages, TableTextWithUmlautsIsShownInTheAnsiCodePage) {
  Bytes pkg = build({one_file_zip(), {}});
  // Cut inside the end record: the package reports it was changed.
  mvpack::Report r = mvpack::inspect(pkg);
  ASSERT_TRUE(r.params.has_value());
  pkg.resize(r.params->end_record_offset + 1);
  Workspace ws;
  robot::Process proc = ws.start(ws.place(pkg));
  robot::MessageBoxInfo box = wait_box(proc);
  ASSERT_TRUE(box.hwnd);
  // "beschädigt" and "verändert": ä is E4 in code page 1252 and 84 in code page 850.
  EXPECT_EQ(box.text, kZipChanged);
  EXPECT_EQ(box.text.find('\x84'), std::string::npos);
  EXPECT_EQ(box.text.substr(8, 10), "besch\xe4"
                                    "digt");
  finish(proc, box);
}

TEST(Messages, MainDialogAndConfigurationTextsKeepTheirCharacters) {
  mvpack::PackageOptions o;
  o.flags = FLAG_PROMPT_ASKS;
  o.config.start_prompt = "\xc4nderungen \xfc"
                          "bernehmen? Gr\xfc\xdf"
                          "e";
  o.config.dialog_text = "F\xfcr \xd6sterreich und die Schweiz";
  Workspace ws;
  robot::Process proc = ws.start(ws.place(build({one_file_zip(), o})));
  robot::MessageBoxInfo box = wait_box(proc);
  ASSERT_TRUE(box.hwnd);
  EXPECT_EQ(box.text, o.config.start_prompt);
  robot::press(box.hwnd, IDYES);
  HWND dlg = wait_main_dialog(proc);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(robot::item_text(dlg, IDOK), kSetupLabel);
  EXPECT_EQ(robot::item_text(dlg, IDCANCEL), kCloseLabel);
  EXPECT_EQ(robot::item_text(dlg, INFO_ID), kInfoLabel);
  EXPECT_EQ(robot::item_text(dlg, TEXT_ID), o.config.dialog_text);
  robot::press(dlg, IDCANCEL);
  expect_exit_zero(proc);
}
