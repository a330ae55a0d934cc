// Start-up of a package under Wine: verification of the package, the -info option, the system
// check, the complete marker, the start prompt, the shell launcher and the switch words. Every
// way the start-up ends must leave exit code 0.
#include <gtest/gtest.h>

#include <functional>

#include "stub/params.h"
#include "tests/wine/startup_util.h"

using namespace startup;
using mvpack::Bytes;

namespace {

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
  int n = 0;
  for (const DamageCase &c : kDamage) {
    SCOPED_TRACE(c.name);
    Bytes pkg = package(c.opts());
    Layout l = layout_of(pkg);
    c.change(pkg, l);
    Placed p = place("startup_damage_" + std::to_string(n++), pkg);
    robot::Process proc = run(p, c.tail);
    if (c.message)
      expect_startup_box(proc, *c.message, robot::Icon::Error);
    else
      expect_main_dialog_then_close(proc);
    robot::close(proc);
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
       mvpack::deflate_raw(to_bytes(long_info + std::string(8, '\0')))},
      {"inflates past its output area", mvpack::deflate_raw(to_bytes(trailing))},
      {"compressed block larger than its input area", noise},
      {"not a deflate stream", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
      {"strings missing at the end", mvpack::deflate_raw(to_bytes(std::string("info\0only", 9)))},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    o.raw_config_block = c.block;
    Placed p = place("startup_config_" + std::to_string(n++), package(o));
    robot::Process proc = run(p, "");
    expect_startup_box(proc, kHeaderMessage, robot::Icon::Error);
    robot::close(proc);
  }
  // The same path with a block that fits opens the dialog: the refusals above are not an artefact
  // of handing the builder a raw block.
  auto o = options();
  o.raw_config_block = mvpack::deflate_raw(to_bytes(fitting));
  Placed p = place("startup_config_fits", package(o));
  robot::Process proc = run(p, "");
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
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tail);
    Placed p = place("startup_info_" + std::to_string(n++), pkg);
    robot::Process proc = run(p, c.tail);
    if (c.info)
      expect_startup_box(proc, o.config.build_info, robot::Icon::None);
    else
      expect_main_dialog_then_close(proc);
    robot::close(proc);
  }
}

TEST(Startup, IncompletePackageIsRefused) {
  auto o = options();
  o.incomplete = true;
  Placed p = place("startup_incomplete", package(o));
  robot::Process proc = run(p, "");
  Guard guard{proc};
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
    Placed p = place(std::string("startup_version_") + c.version, pkg, exe);
    robot::Process proc = run(p, "");
    if (c.refused)
      expect_startup_box(proc, kNeedWin32, robot::Icon::None);
    else
      expect_main_dialog_then_close(proc);
    robot::close(proc);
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
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options(c.flags);
    o.config.start_prompt = prompt;
    o.config.title_text = c.title;
    Placed p = place("startup_prompt_" + std::to_string(n++), package(o));
    robot::Process proc = run(p, "");
    First f = wait_first(proc.pid);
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
      robot::close(proc);
      continue;
    }
    expect_exit_zero(proc);
    // Declining ends the program before anything is created.
    EXPECT_EQ(bench::list_tree(p.tmp), std::vector<std::string>{});
    EXPECT_EQ(bench::list_tree(p.dir), std::vector<std::string>{"SETUP.EXE"});
  }
}

// ShellExecuteEx exists here, so resolving it shows nothing and the dialog opens directly.
TEST(Startup, ShellLauncherResolvesWithoutABox) {
  Placed p = place("startup_shell", package(options(FLAG_RESOLVE_SHELL | FLAG_SHELL_LAUNCH)));
  robot::Process proc = run(p, "");
  Guard guard{proc};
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
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("flags ") + std::to_string(c.flags) + " tail '" + c.tail + "'");
    Placed p = place("startup_switch_" + std::to_string(n++), package(options(c.flags)));
    robot::Process proc = run(p, c.tail);
    if (!c.auto_mode) {
      expect_main_dialog_then_close(proc);
      robot::close(proc);
      continue;
    }
    HWND dlg = robot::wait_dialog(proc.pid, kInfoButton);
    HWND box = nullptr;
    if (!dlg || !robot::wait_until([&] { return (box = find_message_box(proc.pid)) != nullptr; })) {
      ADD_FAILURE() << "auto mode did not start the setup";
      robot::close(proc);
      continue;
    }
    EXPECT_EQ(GetWindow(box, GW_OWNER), dlg);
    EXPECT_FALSE(robot::item_enabled(dlg, IDOK));
    robot::press(box, IDOK);
    // The run may end the program by itself; otherwise close the dialog.
    robot::wait_until([&] {
      return WaitForSingleObject(proc.handle, 0) == WAIT_OBJECT_0 ||
             (find_message_box(proc.pid) == nullptr && find_main_dialog(proc.pid) &&
              robot::item_enabled(dlg, IDCANCEL));
    });
    if (WaitForSingleObject(proc.handle, 0) != WAIT_OBJECT_0)
      robot::press(dlg, IDCANCEL);
    expect_exit_zero(proc);
  }
}

// The whole auto run of a package without a setup command: extraction, message 18 and the end of
// the program, all without input but the OK on the message. With no command to run there is no
// clean-up: the extracted files stay in the temporary folder.
TEST(Startup, AutoModeWithoutSetupCommandEndsAtMessage18) {
  Placed p = place("startup_auto_nocmd", package(options(FLAG_AUTO_START)));
  robot::Process proc = run(p, "");
  Guard guard{proc};
  HWND dlg = robot::wait_dialog(proc.pid, kInfoButton);
  ASSERT_TRUE(dlg);
  robot::MessageBoxInfo box = robot::wait_message_box(proc.pid);
  ASSERT_TRUE(box.hwnd);
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, kNoCommand);
  EXPECT_EQ(box.icon, robot::Icon::Error);
  EXPECT_EQ(box.owner, dlg);
  robot::press(box.hwnd, IDOK);
  expect_exit_zero(proc);
  EXPECT_EQ(
      bench::list_tree(p.tmp),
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
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("flags ") + std::to_string(c.flags) + " tail '" + c.tail + "'");
    auto o = options(c.flags);
    o.config.setup_command = "cmd.exe /c exit";
    Placed p = place("startup_wait_" + std::to_string(n++), package(o));
    robot::Process proc = run(p, c.tail);
    Guard guard{proc};
    HWND dlg = robot::wait_dialog(proc.pid, kInfoButton);
    ASSERT_TRUE(dlg);
    robot::press(dlg, IDOK);
    if (!c.wait_mode) {
      expect_exit_zero(proc);
      continue;
    }
    if (!robot::wait_until([&] {
          return robot::item_text(dlg, IDOK) == "&Fertig" && robot::item_enabled(dlg, IDOK);
        })) {
      ADD_FAILURE() << "the dialog did not wait for the confirmation";
      continue;
    }
    robot::press(dlg, IDOK);
    robot::MessageBoxInfo box = robot::wait_message_box(proc.pid);
    ASSERT_TRUE(box.hwnd);
    robot::press(box.hwnd, IDYES);
    expect_exit_zero(proc);
  }
}
