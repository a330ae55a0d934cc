// Start-up of a package under Wine: verification of the package, the -info option, the system
// check, the complete marker, the start prompt, the shell launcher and the switch words. Every
// way the start-up ends must leave exit code 0.
#include <gtest/gtest.h>

#include <functional>

#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

// A small archive: one deflated text file and one stored file.
Bytes small_zip() {
  mvpack::ZipWriter w;
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "Zeile " + std::to_string(i) + " der Beschreibung\r\n";
  w.add_file("LIESMICH.TXT", bytes_of(text), 8);
  w.add_file("DATEN.BIN", bytes_of("\x01\x02\x03 stored"), 0);
  return w.finish();
}

// Options of an ordinary package: texts in every slot, no setup command unless asked for.
mvpack::PackageOptions options(uint32_t flags = 0) {
  mvpack::PackageOptions o;
  o.flags = flags;
  o.config.info_text = "Information zum Paket";
  o.config.dialog_text = "Dieses Paket installiert ein Beispiel.";
  o.config.build_info = "Erstellt am 1.2.1998 mit Version 2.0";
  return o;
}

Bytes package(const mvpack::PackageOptions &o) {
  return build({small_zip(), o});
}

// Where the pieces of a package lie.
struct Layout {
  size_t params_pos = 0;
  uint32_t pe_offset = 0;
  uint32_t archive_offset = 0, config_offset = 0, end_record_offset = 0;
  uint32_t first_section_header() const { return pe_offset + 248; }
};

Layout layout_of(const Bytes &pkg) {
  Layout l;
  mvpack::StubLayout sl = mvpack::inspect_stub(pkg);
  l.params_pos = sl.params_pos;
  l.pe_offset = sl.pe_offset;
  mvpack::Report r = mvpack::inspect(pkg);
  EXPECT_TRUE(r.params.has_value());
  if (r.params) {
    l.archive_offset = r.params->archive_offset;
    l.config_offset = r.params->config_offset;
    l.end_record_offset = r.params->end_record_offset;
  }
  return l;
}

void set_byte(Bytes &b, size_t at) {
  b.at(at) ^= 0x20;
}

struct DamageCase {
  const char *name;
  std::function<mvpack::PackageOptions()> opts;
  std::function<void(Bytes &, const Layout &)> change;
  const char *tail;
  const std::string *message; // null: start-up passes and the main dialog opens
};

// Offset 0x50 lies in the DOS stub's text, which no loader looks at; the first byte of the first
// section header is its name, which the loader ignores too. Both changes leave a runnable image.
const DamageCase kDamage[] = {
    {"untouched", [] { return options(); }, [](Bytes &, const Layout &) {}, "", nullptr},
    {"stub byte in the DOS stub", [] { return options(); },
     [](Bytes &b, const Layout &) { set_byte(b, 0x50); }, "", &kHeaderMessage},
    {"stub byte in a section header", [] { return options(); },
     [](Bytes &b, const Layout &l) { set_byte(b, l.first_section_header()); }, "", &kHeaderMessage},
    {"parameter block flags byte", [] { return options(); },
     [](Bytes &b, const Layout &l) { set_byte(b, l.params_pos + 28); }, "", &kHeaderMessage},
    {"configuration block byte", [] { return options(); },
     [](Bytes &b, const Layout &l) { set_byte(b, (l.config_offset + l.archive_offset) / 2); }, "",
     &kHeaderMessage},
    {"last configuration byte", [] { return options(); },
     [](Bytes &b, const Layout &l) { set_byte(b, l.archive_offset - 1); }, "", &kHeaderMessage},
    {"cut inside the end record", [] { return options(); },
     [](Bytes &b, const Layout &l) { b.resize(l.end_record_offset + 2); }, "", &kZipChanged},
    {"cut inside the archive", [] { return options(); },
     [](Bytes &b, const Layout &l) { b.resize(l.archive_offset + 40); }, "", &kZipChanged},
    {"bytes inserted into the archive", [] { return options(); },
     [](Bytes &b, const Layout &l) { b.insert(b.begin() + l.archive_offset + 30, 3, 'x'); }, "",
     &kZipChanged},
    {"bytes removed from the archive", [] { return options(); },
     [](Bytes &b, const Layout &l) {
       b.erase(b.begin() + l.archive_offset + 30, b.begin() + l.archive_offset + 33);
     },
     "", &kZipChanged},
    {"bytes appended after the end record", [] { return options(); },
     [](Bytes &b, const Layout &) { b.insert(b.end(), 300, 0x5A); }, "", nullptr},
    {"stub CRC 0 skips the integrity check",
     [] {
       auto o = options();
       o.stub_crc = false;
       return o;
     },
     [](Bytes &b, const Layout &l) {
       set_byte(b, 0x50);
       set_byte(b, l.first_section_header());
     },
     "", nullptr},
    {"end record offset 0 skips the end-record check",
     [] {
       auto o = options();
       o.end_record_check = false;
       return o;
     },
     [](Bytes &b, const Layout &l) { b.insert(b.begin() + l.archive_offset + 30, 3, 'x'); }, "",
     nullptr},
    {"bit 11 tolerates the DOS stub", [] { return options(FLAG_CRC_SKIPS_HEADERS); },
     [](Bytes &b, const Layout &) { set_byte(b, 0x50); }, "", nullptr},
    {"bit 11 tolerates the last byte before the section headers",
     [] { return options(FLAG_CRC_SKIPS_HEADERS); },
     [](Bytes &b, const Layout &l) { set_byte(b, l.first_section_header() - 1); }, "", nullptr},
    {"bit 11 checks the first section header", [] { return options(FLAG_CRC_SKIPS_HEADERS); },
     [](Bytes &b, const Layout &l) { set_byte(b, l.first_section_header()); }, "", &kHeaderMessage},
    {"bit 11 checks the configuration block", [] { return options(FLAG_CRC_SKIPS_HEADERS); },
     [](Bytes &b, const Layout &l) { set_byte(b, l.archive_offset - 1); }, "", &kHeaderMessage},
    // -info is looked for only after the checks: a damaged package reports its damage.
    {"-info on a damaged package", [] { return options(); },
     [](Bytes &b, const Layout &l) { b.resize(l.end_record_offset + 2); }, " -info", &kZipChanged},
};

} // namespace

TEST(Startup, PackageDamageIsReportedAtStartAndExitsWithZero) {
  for (const DamageCase &c : kDamage) {
    SCOPED_TRACE(c.name);
    Bytes pkg = package(c.opts());
    Layout l = layout_of(pkg);
    c.change(pkg, l);
    Workspace ws;
    robot::Process proc = ws.start(ws.place(pkg), c.tail);
    if (c.message)
      expect_startup_box(proc, *c.message, robot::Icon::Error);
    else
      expect_main_dialog_then_close(proc);
  }
}

// Configuration blocks that do not fit the stub's buffers are refused, never copied in part.
TEST(Startup, OversizedConfigurationIsRefusedWithTheHeaderMessage) {
  struct Case {
    const char *name;
    Bytes block;
  };
  std::string long_info(600, 'i'); // the information text buffer holds 515 characters
  // Eight strings that fit, then more bytes than the 2112-byte output area has room for.
  std::string trailing = std::string(8, 'x') + std::string(8, '\0') + std::string(3000, 'z');
  Bytes noise(1600, 0); // more than the 1500-byte input area
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = (uint8_t)(i * 7919u >> 3);
  std::string fitting = std::string("info") + '\0' + "" + '\0' + "" + '\0' + "" + '\0' + "dialog" +
                        '\0' + "" + '\0' + "" + '\0' + "build" + '\0';
  const Case cases[] = {
      {"string longer than its buffer",
       mvpack::deflate_raw(bytes_of(long_info + std::string(8, '\0')))},
      {"inflates past its output area", mvpack::deflate_raw(bytes_of(trailing))},
      {"compressed block larger than its input area", noise},
      {"not a deflate stream", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
      {"strings missing at the end", mvpack::deflate_raw(bytes_of(std::string("info\0only", 9)))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    o.raw_config_block = c.block;
    Workspace ws;
    robot::Process proc = ws.start(ws.place(package(o)));
    expect_startup_box(proc, kHeaderMessage, robot::Icon::Error);
  }
  // The same path with a block that fits opens the dialog: the refusals above are not an artefact
  // of handing the builder a raw block.
  auto o = options();
  o.raw_config_block = mvpack::deflate_raw(bytes_of(fitting));
  Workspace ws;
  robot::Process proc = ws.start(ws.place(package(o)));
  expect_main_dialog_then_close(proc);
}

TEST(Startup, InfoOptionShowsTheBuildInformation) {
  struct Case {
    const char *tail;
    bool info;
  };
  const Case cases[] = {
      {" -info", true},  {" x-infoy", true}, {"-info", true},  {" /auto -info", true},
      {" -INFO", false}, {" /info", false},  {" -inf", false},
  };
  auto o = options();
  o.config.build_info = "Paket f\xfcr Ger\xe4te\r\nVersion 2";
  Bytes pkg = package(o);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tail);
    Workspace ws;
    robot::Process proc = ws.start(ws.place(pkg), c.tail);
    if (c.info)
      expect_startup_box(proc, o.config.build_info, robot::Icon::None);
    else
      expect_main_dialog_then_close(proc);
  }
}

TEST(Startup, IncompletePackageIsRefused) {
  auto o = options();
  o.incomplete = true;
  Workspace ws;
  robot::Process proc = ws.start(ws.place(package(o)));
  expect_startup_box(proc, kIncomplete, robot::Icon::Error);
}

// Wine reports the configured Windows version to the program named in its AppDefaults key.
TEST(Startup, SystemCheckRefusesOnlyOldWindows95FamilyVersions) {
  struct Case {
    const char *version;
    bool refused;
  };
  // win31 makes GetVersion report the Win32s platform (not NT) with major version 3.
  const Case cases[] = {
      {"win31", true}, {"win95", false}, {"win98", false}, {"nt40", false}, {"nt351", false},
  };
  Bytes pkg = package(options());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    std::string exe = std::string("VER_") + c.version + ".EXE";
    WineVersion version(exe, c.version);
    Workspace ws;
    robot::Process proc = ws.start(ws.place(pkg, exe));
    if (c.refused)
      expect_startup_box(proc, kNeedWin32, robot::Icon::None);
    else
      expect_main_dialog_then_close(proc);
  }
}

TEST(Startup, StartPromptButtonsCaptionAndAnswers) {
  const std::string prompt = "Wollen Sie das Beispiel jetzt installieren?\r\nBitte "
                             "schlie\xdf"
                             "en Sie vorher alle Programme.";
  const std::string title = "Installation f\xfcr B\xfcro";
  struct Case {
    const char *name;
    uint32_t flags;
    std::string title;
    std::set<int> buttons;
    int answer;
    bool proceeds;
    std::string caption;
  };
  const Case cases[] = {
      {"notice", 0, "", {IDOK}, IDOK, true, kCaption},
      {"bit 20 alone is still a notice", FLAG_PROMPT_OK_CANCEL, "", {IDOK}, IDOK, true, kCaption},
      {"question answered yes", FLAG_PROMPT_ASKS, "", {IDYES, IDNO}, IDYES, true, kCaption},
      {"question answered no", FLAG_PROMPT_ASKS, "", {IDYES, IDNO}, IDNO, false, kCaption},
      {"OK/Cancel answered OK",
       FLAG_PROMPT_ASKS | FLAG_PROMPT_OK_CANCEL,
       "",
       {IDOK, IDCANCEL},
       IDOK,
       true,
       kCaption},
      {"OK/Cancel answered Cancel",
       FLAG_PROMPT_ASKS | FLAG_PROMPT_OK_CANCEL,
       "",
       {IDOK, IDCANCEL},
       IDCANCEL,
       false,
       kCaption},
      {"title as caption",
       FLAG_HAS_TITLE | FLAG_PROMPT_ASKS,
       title,
       {IDYES, IDNO},
       IDNO,
       false,
       title},
      {"empty title keeps the caption", FLAG_HAS_TITLE, "", {IDOK}, IDOK, true, kCaption},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options(c.flags);
    o.config.start_prompt = prompt;
    o.config.title_text = c.title;
    Workspace ws;
    robot::Process proc = ws.start(ws.place(package(o)));
    First f = wait_first(proc.pid());
    ASSERT_TRUE(f.box.hwnd) << "no start prompt";
    EXPECT_EQ(f.box.caption, c.caption);
    EXPECT_EQ(f.box.text, prompt);
    EXPECT_EQ(f.box.icon, robot::Icon::None);
    EXPECT_EQ(f.box.owner, nullptr);
    EXPECT_EQ(button_ids(f.box.hwnd), c.buttons);
    robot::press(f.box.hwnd, c.answer);
    EXPECT_TRUE(robot::wait_until([&] { return !IsWindow(f.box.hwnd); }));
    if (c.proceeds) {
      expect_main_dialog_then_close(proc);
      continue;
    }
    expect_exit_zero(proc);
    // Declining ends the program before anything is created.
    EXPECT_EQ(bench::list_tree(ws.tmp()), std::vector<std::string>{});
    EXPECT_EQ(bench::list_tree(ws.dir()), (std::vector<std::string>{"SETUP.EXE", "tmp\\"}));
  }
}

// ShellExecuteEx exists here, so resolving it shows nothing and the dialog opens directly.
TEST(Startup, ShellLauncherResolvesWithoutABox) {
  Workspace ws;
  robot::Process proc =
      ws.start(ws.place(package(options(FLAG_RESOLVE_SHELL | FLAG_SHELL_LAUNCH))));
  expect_main_dialog_then_close(proc);
}

// Auto mode starts the setup by itself as soon as the main dialog is up: the Setup button goes
// disabled and a box owned by the dialog follows without any input. Without auto mode the dialog
// waits, and closing it ends the program without any box.
TEST(Startup, SwitchWordsChooseAutoMode) {
  struct Case {
    uint32_t flags;
    const char *tail;
    bool auto_mode;
  };
  const Case cases[] = {
      {0, "", false},
      {0, " /auto", true},
      {0, " -Auto", true},
      {0, " -AUTOMATIC", true},
      {0, "/auto", true}, // right behind the quoted program name
      {0, " /auto /noauto", true},
      {0, " -x -auto", false},
      {0, " my-file /auto", false},
      {0, " /aut", false},
      {0, " /wa", false},
      {0, " /wait", false},
      {0, " /noauto", false},
      {FLAG_AUTO_START, "", true},
      {FLAG_AUTO_START, " /noauto", false},
      {FLAG_AUTO_START, " /NoAuto", false},
      {FLAG_AUTO_START, " /wa", true},
      {FLAG_AUTO_START, " /wait", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("flags ") + std::to_string(c.flags) + " tail '" + c.tail + "'");
    Workspace ws;
    robot::Process proc = ws.start(ws.place(package(options(c.flags))), c.tail);
    if (!c.auto_mode) {
      expect_main_dialog_then_close(proc);
      continue;
    }
    HWND dlg = wait_main_dialog(proc);
    HWND box = nullptr;
    if (!dlg ||
        !robot::wait_until([&] { return (box = find_message_box(proc.pid())) != nullptr; })) {
      ADD_FAILURE() << "auto mode did not start the setup";
      continue;
    }
    EXPECT_EQ(GetWindow(box, GW_OWNER), dlg);
    EXPECT_FALSE(robot::item_enabled(dlg, IDOK));
    robot::press(box, IDOK);
    // The run may end the program by itself; otherwise close the dialog.
    robot::wait_until([&] {
      return !proc.running() ||
             (find_message_box(proc.pid()) == nullptr && find_main_dialog(proc.pid()) &&
              robot::item_enabled(dlg, IDCANCEL));
    });
    if (proc.running())
      robot::press(dlg, IDCANCEL);
    expect_exit_zero(proc);
  }
}

// The whole auto run of a package without a setup command: extraction, the no-command message and
// the end of the program, all without input but the OK on the message. With no command to run
// there is no clean-up: the extracted files stay in the temporary folder.
TEST(Startup, AutoModeWithoutSetupCommandEndsAtNoCommandMessage) {
  Workspace ws;
  robot::Process proc = ws.start(ws.place(package(options(FLAG_AUTO_START))));
  HWND dlg = wait_main_dialog(proc);
  ASSERT_TRUE(dlg);
  robot::MessageBoxInfo box = expect_box(proc, kNoCommand, robot::Icon::Error);
  ASSERT_TRUE(box.hwnd);
  EXPECT_EQ(box.owner, dlg);
  robot::press(box.hwnd, IDOK);
  expect_exit_zero(proc);
  EXPECT_EQ(
      bench::list_tree(ws.tmp()),
      (std::vector<std::string>{"MVSE1.tmp\\", "MVSE1.tmp\\DATEN.BIN", "MVSE1.tmp\\LIESMICH.TXT"}));
}

// Wait mode shows only once a setup command has ended: the dialog stays with its first button
// relabelled "&Fertig" instead of ending by itself. The command is Wine's own cmd.exe, found on
// the search path, so the package needs no program of its own.
TEST(Startup, WaitModeFromFlagOrSwitchKeepsTheDialogAfterTheCommand) {
  struct Case {
    uint32_t flags;
    const char *tail;
    bool wait_mode;
  };
  const Case cases[] = {
      {0, "", false},
      {0, " /wait", true},
      {0, " -Waiting", true},
      {0, " /wai", false},
      {FLAG_WAIT_MODE, "", true},
      {FLAG_WAIT_MODE, " /noauto", true}, // nothing switches wait mode off
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("flags ") + std::to_string(c.flags) + " tail '" + c.tail + "'");
    auto o = options(c.flags);
    o.config.setup_command = "cmd.exe /c exit";
    Workspace ws;
    robot::Process proc = ws.start(ws.place(package(o)), c.tail);
    HWND dlg = wait_main_dialog(proc);
    ASSERT_TRUE(dlg);
    robot::press(dlg, IDOK);
    if (!c.wait_mode) {
      expect_exit_zero(proc);
      continue;
    }
    if (!robot::wait_until([&] {
          return robot::item_text(dlg, IDOK) == kFertigLabel && robot::item_enabled(dlg, IDOK);
        })) {
      ADD_FAILURE() << "the dialog did not wait for the confirmation";
      continue;
    }
    robot::press(dlg, IDOK);
    robot::MessageBoxInfo box = wait_box(proc);
    ASSERT_TRUE(box.hwnd);
    robot::press(box.hwnd, IDYES);
    expect_exit_zero(proc);
  }
}
