// Texts on the screen under Wine: the message table is stored in the OEM code page and must reach
// the boxes in the ANSI code page, while the main dialog template keeps its own UTF-16 texts and
// the configuration texts are shown as stored.
#include <gtest/gtest.h>

#include "stub/params.h"
#include "tests/wine/startup_util.h"

using namespace startup;
using mvpack::Bytes;

TEST(Messages, TableTextWithUmlautsIsShownInTheAnsiCodePage) {
  Bytes pkg = package(options());
  Layout l = layout_of(pkg);
  pkg.resize(l.end_record_offset + 1);
  Placed p = place("messages_49", pkg);
  robot::Process proc = run(p, "");
  Guard guard{proc};
  robot::MessageBoxInfo box = robot::wait_message_box(proc.pid);
  ASSERT_TRUE(box.hwnd);
  // "beschädigt" and "verändert": ä is E4 in code page 1252 and 84 in code page 850.
  EXPECT_EQ(box.text, kZipChanged);
  EXPECT_EQ(box.text.find('\x84'), std::string::npos);
  EXPECT_EQ(box.text.substr(8, 10), "besch\xe4"
                                     "digt");
  robot::press(box.hwnd, IDOK);
  expect_exit_zero(proc);
}

TEST(Messages, MainDialogAndConfigurationTextsKeepTheirCharacters) {
  auto o = options(FLAG_PROMPT_ASKS);
  o.config.start_prompt = "\xc4nderungen \xfc"
                          "bernehmen? Gr\xfc\xdf"
                          "e";
  o.config.dialog_text = "F\xfcr \xd6sterreich und die Schweiz";
  Placed p = place("messages_dialog", package(o));
  robot::Process proc = run(p, "");
  Guard guard{proc};
  robot::MessageBoxInfo box = robot::wait_message_box(proc.pid);
  ASSERT_TRUE(box.hwnd);
  EXPECT_EQ(box.text, o.config.start_prompt);
  robot::press(box.hwnd, IDYES);
  HWND dlg = robot::wait_dialog(proc.pid, kInfoButton);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(robot::item_text(dlg, IDOK), "&Setup");
  EXPECT_EQ(robot::item_text(dlg, IDCANCEL), "Sch&lie\xdf"
                                             "en");
  EXPECT_EQ(robot::item_text(dlg, kInfoButton), "&Info");
  EXPECT_EQ(robot::item_text(dlg, 101), o.config.dialog_text);
  robot::press(dlg, IDCANCEL);
  expect_exit_zero(proc);
}
