// Packages in a deployment: the exit code a package gives when it asks for it (flag exit-code),
// and unattended runs with /QUIET, where no window may ever appear, every message goes to the
// log and the exit codes apply whatever the package says. Every case is a real run of the stub
// under Wine with prog_setup as the setup command, driven by the robot as a user would.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "stub/params.h"
#include "tests/wine/diskette.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

constexpr DWORD kCancelled = 1602, kFailed = 1603;
constexpr DWORD kRunTimeout = 60000;

mvpack::PackageOptions options(uint32_t flags, const std::string &command = "SETUP.EXE") {
  mvpack::PackageOptions o;
  o.flags = flags;
  o.config.dialog_text = "Ein Paket f\xfcr die Verteilung.";
  o.config.setup_command = command;
  return o;
}

// A member whose stored CRC is wrong: the run stops at it with a fatal error.
Bytes zip_with_damaged_member() {
  mvpack::ZipWriter zip;
  mvpack::ZipMember m;
  m.name = "kaputt.txt";
  m.data = bytes_of("Inhalt, dessen Pr\xfc"
                    "fsumme nicht stimmt.");
  m.crc = 0x1234abcd;
  zip.add(m);
  return zip.finish();
}

// An archive whose member is encrypted: it needs the password to be extracted.
Bytes zip_with_encrypted_member() {
  mvpack::ZipWriter zip;
  mvpack::ZipMember m;
  m.name = "geheim.txt";
  m.data = bytes_of("nur mit Kennwort");
  m.password = "Kennwort";
  zip.add(m);
  return zip.finish();
}

// One run of a package placed as PAKET.EXE in a work folder of its own, prog_setup recording
// into record().
struct PackageRun {
  ~PackageRun() {
    proc.close();
    remove_when_free(ws);
  }

  Workspace ws;
  robot::Process proc;
  HWND dlg = nullptr;

  std::string record() const { return ws.path("record.txt"); }
  std::string log() const { return bench::join(ws.tmp(), "PAKET.log"); }

  void start(const Bytes &package, const std::string &tail = "",
             const std::vector<std::string> &env = {}) {
    std::vector<std::string> all = {"MVTEST_RECORD=" + record()};
    all.insert(all.end(), env.begin(), env.end());
    proc = ws.start(ws.place(package, "PAKET.EXE"), tail, all);
  }
  HWND dialog() {
    if (!dlg)
      dlg = wait_main_dialog(proc);
    EXPECT_TRUE(dlg) << "no main dialog";
    return dlg;
  }
  // Waits for a box with this text (any text when empty) and presses id.
  void answer_box(const std::string &text, int id) {
    robot::MessageBoxInfo box = wait_box(proc, kRunTimeout);
    if (!box.hwnd)
      return;
    if (!text.empty()) {
      EXPECT_EQ(box.text, text);
    }
    answer(box, id);
  }
  bool setup_ran() const { return !read_records(record()).empty(); }
  // The exit code of a run that ends by itself; 99 when it does not end.
  DWORD exit_code() const {
    DWORD code = 99;
    EXPECT_TRUE(proc.wait_exit(kRunTimeout, &code)) << "the package did not end";
    return code;
  }
};

// ---- the exit code on request -----------------------------------------------------------------

TEST(ExitCode, IsTheSetupCommandsOwnWhenTheStubWaitedForIt) {
  struct Case {
    const char *name;
    uint32_t flags;
    std::string code; // prog_setup's exit code
    DWORD expected;
  } cases[] = {
      {"success", FLAG_EXIT_CODE, "0", 0},
      {"an error", FLAG_EXIT_CODE, "1", 1},
      {"restart needed", FLAG_EXIT_CODE, "3010", 3010},
      {"restart started", FLAG_EXIT_CODE, "1641", 1641},
      {"259, the value that reads as 'still running'", FLAG_EXIT_CODE, "259", 259},
      {"the top bit set", FLAG_EXIT_CODE, "0x80000000", 0x80000000},
      {"an exception code", FLAG_EXIT_CODE, "0xC0000135", 0xC0000135},
      {"shell launch", FLAG_EXIT_CODE | FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL, "3010", 3010},
      {"without the flag", 0, "3010", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PackageRun r;
    r.start(build({program_zip(), options(c.flags | FLAG_AUTO_START)}), "",
            {"MVTEST_EXIT=" + c.code});
    EXPECT_EQ(r.exit_code(), c.expected);
    EXPECT_TRUE(r.setup_ran());
  }
}

TEST(ExitCode, InWaitModeIsTheSetupCommandsOwnWhenConfirmedOrClosed) {
  struct Case {
    const char *name;
    int button;                  // pressed in the main dialog once "&Fertig" shows
    const std::string *question; // the question that follows, answered Yes
  } cases[] = {
      {"Fertig", IDOK, &kConfirmDone},
      {"Close", IDCANCEL, &kConfirmAbort},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PackageRun r;
    r.start(build({program_zip(), options(FLAG_EXIT_CODE | FLAG_AUTO_START | FLAG_WAIT_MODE)}), "",
            {"MVTEST_EXIT=1641"});
    HWND dlg = r.dialog();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(robot::wait_until([&] { return robot::item_text(dlg, IDOK) == kFertigLabel; },
                                  kRunTimeout));
    robot::press(dlg, c.button);
    r.answer_box(*c.question, IDYES);
    EXPECT_EQ(r.exit_code(), 1641u);
  }
}

// Every other way a job ends, each through the boxes and buttons a user sees.
struct EndCase {
  const char *name;
  std::function<Bytes()> package;
  std::string tail;
  std::function<void(PackageRun &)> drive;
  DWORD expected;
};

Bytes usual_package(uint32_t flags, const std::string &command = "SETUP.EXE") {
  return build({program_zip(), options(flags | FLAG_EXIT_CODE, command)});
}

// A package whose extraction takes long enough for a click posted behind Setup to arrive while
// it runs: 32 MB of zeros first (deflated to almost nothing), then the setup program.
Bytes long_package() {
  mvpack::ZipWriter zip;
  zip.add_file("daten/null.bin", Bytes(32u << 20, 0));
  zip.add_file("SETUP.EXE", mvpack::read_file(bench::prog_path("prog_setup")), 0);
  return build({zip.finish(), options(FLAG_EXIT_CODE, "SETUP.EXE")});
}

Bytes prompting_package(uint32_t prompt_flags) {
  mvpack::PackageOptions o = options(FLAG_EXIT_CODE | FLAG_AUTO_START | prompt_flags);
  o.config.start_prompt = "Jetzt installieren?";
  return build({program_zip(), o});
}

void press_in_dialog(PackageRun &r, int id) {
  HWND dlg = r.dialog();
  if (dlg)
    robot::press(dlg, id);
}

const EndCase kEnds[] = {
    // The user ends the job before the setup command has run to its end.
    {"No at the start prompt", [] { return prompting_package(FLAG_PROMPT_ASKS); }, "",
     [](PackageRun &r) { r.answer_box("Jetzt installieren?", IDNO); }, kCancelled},
    {"Cancel at the start prompt",
     [] { return prompting_package(FLAG_PROMPT_ASKS | FLAG_PROMPT_OK_CANCEL); }, "",
     [](PackageRun &r) { r.answer_box("Jetzt installieren?", IDCANCEL); }, kCancelled},
    {"Close before Setup", [] { return usual_package(0); }, "",
     [](PackageRun &r) { press_in_dialog(r, IDCANCEL); }, kCancelled},
    {"Cancel during the extraction", long_package, "",
     [](PackageRun &r) {
       HWND dlg = r.dialog();
       ASSERT_TRUE(dlg);
       // A click queued behind Setup: a poll of the run finds it and asks.
       {
         HeldStill held(dlg);
         robot::press(dlg, IDOK);
         PostMessageA(GetDlgItem(dlg, IDCANCEL), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
       }
       r.answer_box(kAskCancel, IDYES);
     },
     kCancelled},
    {"Cancel in the password dialog, then Close",
     [] {
       return build({zip_with_encrypted_member(),
                     options(FLAG_EXIT_CODE | FLAG_AUTO_START | FLAG_ASK_PASSWORD)});
     },
     "",
     [](PackageRun &r) {
       HWND pwd = wait_password_dialog(r.proc);
       ASSERT_TRUE(pwd);
       robot::press(pwd, IDCANCEL);
       ASSERT_TRUE(robot::wait_until([&] { return !IsWindow(pwd); }));
       press_in_dialog(r, IDCANCEL);
     },
     kCancelled},
    {"Close while the setup command runs", [] { return usual_package(0); }, "",
     [](PackageRun &r) {
       press_in_dialog(r, IDOK);
       ASSERT_TRUE(robot::wait_until([&] { return r.setup_ran(); }, kRunTimeout));
       press_in_dialog(r, IDCANCEL);
       r.answer_box(still_active("SETUP.EXE"), IDYES);
     },
     kCancelled},
    // The stub fails.
    {"damaged package",
     [] {
       Bytes b = usual_package(FLAG_AUTO_START);
       b.at(0x50) ^= 0x20; // the DOS stub's text: the image still loads, its CRC fails
       return b;
     },
     "", [](PackageRun &r) { r.answer_box(kHeaderMessage, IDOK); }, kFailed},
    {"changed archive",
     [] {
       Bytes b = usual_package(FLAG_AUTO_START);
       b.insert(b.end() - 22, 3, 'x'); // the end record is no longer where it was
       return b;
     },
     "", [](PackageRun &r) { r.answer_box(kZipChanged, IDOK); }, kFailed},
    {"damaged member",
     [] {
       return build({zip_with_damaged_member(), options(FLAG_EXIT_CODE | FLAG_AUTO_START)});
     },
     "", [](PackageRun &r) { r.answer_box("", IDOK); }, kFailed},
    {"setup command that cannot be started",
     [] { return usual_package(FLAG_AUTO_START, "NOSUCH.EXE /x"); }, "",
     [](PackageRun &r) { r.answer_box(run_failed("NOSUCH.EXE /x"), IDOK); }, kFailed},
    {"incomplete package",
     [] {
       mvpack::PackageOptions o = options(FLAG_EXIT_CODE | FLAG_AUTO_START);
       o.incomplete = true;
       return build({program_zip(), o});
     },
     "", [](PackageRun &r) { r.answer_box(kIncomplete, IDOK); }, kFailed},
    // Nothing left to wait for.
    {"no setup command", [] { return usual_package(FLAG_AUTO_START, ""); }, "",
     [](PackageRun &r) { r.answer_box(kNoCommand, IDOK); }, 0},
    {"-info",
     [] {
       mvpack::PackageOptions o = options(FLAG_EXIT_CODE);
       o.config.build_info = "Version 2.0";
       return build({program_zip(), o});
     },
     " -info", [](PackageRun &r) { r.answer_box("Version 2.0", IDOK); }, 0},
};

TEST(ExitCode, TellsHowTheJobEndedOtherwise) {
  for (const EndCase &c : kEnds) {
    SCOPED_TRACE(c.name);
    PackageRun r;
    // A setup command runs for five seconds, long enough to be closed while it runs.
    r.start(c.package(), c.tail, {"MVTEST_EXIT=7", "MVTEST_RUN_MS=5000"});
    c.drive(r);
    EXPECT_EQ(r.exit_code(), c.expected);
  }
}

// ---- diskette sets ----------------------------------------------------------------------------

// A diskette set of one diskette whose label says it is another one (or that has no label), in
// drive A:, started as A:\SETUP.EXE.
class WrongDiskette : public ::testing::Test {
protected:
  void TearDown() override {
    proc_.close();
    diskette::eject();
  }
  void start(uint32_t flags, const std::string &tail, const std::optional<std::string> &label) {
    std::string set = ws_.path("set");
    mvpack::PackageOptions o = options(flags | FLAG_SPANNED | FLAG_AUTO_START);
    mvpack::write_disk_set(set, mvpack::span(stub_image(), program_zip(), o, {}));
    std::string disk = bench::join(set, "disk1");
    ASSERT_TRUE(diskette::set_label(disk, label.value_or(""), !label));
    ASSERT_TRUE(diskette::insert(disk));
    proc_ = ws_.start("A:\\SETUP.EXE", tail);
    ASSERT_TRUE(proc_);
  }

  Workspace ws_;
  robot::Process proc_;
};

TEST_F(WrongDiskette, CancelAtTheRequestGives1602) {
  ASSERT_NO_FATAL_FAILURE(start(FLAG_EXIT_CODE, "", "PKBACK# 002"));
  robot::MessageBoxInfo box = expect_box(proc_, insert_disk(1), robot::Icon::None);
  ASSERT_TRUE(box.hwnd);
  answer(box, IDCANCEL);
  DWORD code = 0;
  EXPECT_TRUE(proc_.wait_exit(kRunTimeout, &code));
  EXPECT_EQ(code, kCancelled);
}

// ---- quiet runs -------------------------------------------------------------------------------

// A run with /QUIET: it must end by itself without ever showing a window, which the robot looks
// for all the time the package runs.
struct QuietResult {
  DWORD code = 99;
  bool ended = false;
  std::vector<std::string> windows; // captions of the windows seen
};

QuietResult watch(const robot::Process &p) {
  QuietResult r;
  DWORD start = GetTickCount();
  while (!(r.ended = p.wait_exit(1, &r.code)) && GetTickCount() - start < kRunTimeout) {
    for (HWND w : robot::windows_of(p.pid()))
      r.windows.push_back(robot::class_of(w) + " '" + robot::text_of(w) + "'");
  }
  return r;
}

// The log's entries: each a line "YYYY-MM-DD HH:MM:SS text", where a text may hold line feeds of
// its own; entries end with CR LF.
std::vector<std::string> log_texts(const std::string &path) {
  std::string text;
  std::vector<std::string> out;
  if (!bench::read_file(path, &text))
    return out;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[16];
  wsprintfA(today, "%04u-%02u-%02u ", now.wYear, now.wMonth, now.wDay);
  static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    std::string entry = text.substr(pos, end - pos);
    EXPECT_TRUE(std::regex_search(entry, stamp)) << entry;
    EXPECT_EQ(entry.substr(0, 11), today) << "the local date";
    out.push_back(entry.size() > 20 ? entry.substr(20) : "");
  }
  EXPECT_EQ(pos, text.size()) << "the log ends with a whole entry";
  return out;
}

struct QuietCase {
  const char *name;
  std::function<Bytes()> package;
  std::string tail;
  DWORD expected;                  // exit code
  std::vector<std::string> logged; // the log's texts, in order
  bool setup_runs;
  bool files_stay; // the extracted files stay in the temporary folder (no clean-up)
};

Bytes quiet_package(uint32_t flags, const std::string &command = "SETUP.EXE") {
  return build({program_zip(), options(flags, command)});
}

const std::string kBuildInfo = "Version 2.0 vom 1. M\xe4rz";

const QuietCase kQuiet[] = {
    {"a good package, whose exit code is passed on without the flag",
     [] { return quiet_package(0); },
     "/QUIET",
     3010,
     {},
     true,
     false},
    {"wait mode: the setup command's end is the confirmation",
     [] { return quiet_package(FLAG_WAIT_MODE | FLAG_EXIT_CODE); },
     "/quiet",
     3010,
     {},
     true,
     false},
    {"a start prompt is taken as accepted",
     [] {
       mvpack::PackageOptions o = options(FLAG_PROMPT_ASKS);
       o.config.start_prompt = "Jetzt installieren?";
       return build({program_zip(), o});
     },
     "-Quiet",
     3010,
     {},
     true,
     false},
    {"a damaged package",
     [] {
       Bytes b = quiet_package(0);
       b.at(0x50) ^= 0x20;
       return b;
     },
     "/QUIET",
     kFailed,
     {kHeaderMessage},
     false,
     false},
    {"no setup command",
     [] { return quiet_package(0, ""); },
     "/QUIET",
     0,
     {kNoCommand},
     false,
     true},
    {"a setup command that cannot be started",
     [] { return quiet_package(0, "NOSUCH.EXE"); },
     "/QUIET",
     kFailed,
     {run_failed("NOSUCH.EXE")},
     false,
     true},
    {"a password package: no password can be given",
     [] {
       return build({zip_with_encrypted_member(), options(FLAG_ASK_PASSWORD)});
     },
     "/QUIET",
     kFailed,
     {kNoPassword},
     false,
     false},
    {"-info",
     [] {
       mvpack::PackageOptions o = options(0);
       o.config.build_info = kBuildInfo;
       return build({program_zip(), o});
     },
     "-quiet -info",
     0,
     {kBuildInfo},
     false,
     false},
};

TEST(Quiet, NoWindowTheLogHoldsTheMessagesAndTheExitCodeTellsHowItEnded) {
  for (const QuietCase &c : kQuiet) {
    SCOPED_TRACE(c.name);
    PackageRun r;
    r.start(c.package(), c.tail, {"MVTEST_EXIT=3010"});
    QuietResult q = watch(r.proc);
    EXPECT_TRUE(q.ended) << "the quiet run did not end by itself";
    EXPECT_EQ(q.windows, std::vector<std::string>{});
    EXPECT_EQ(q.code, c.expected);
    EXPECT_EQ(log_texts(r.log()), c.logged);
    EXPECT_EQ(r.setup_ran(), c.setup_runs);
    EXPECT_EQ(bench::exists(r.ws.in_temp("readme.txt")), c.files_stay);
  }
}

TEST(Quiet, EachRunAppendsToTheLog) {
  PackageRun r;
  Bytes pkg = quiet_package(0, "");
  for (int i = 0; i < 2; ++i) {
    r.start(pkg, "/QUIET");
    EXPECT_TRUE(watch(r.proc).ended);
  }
  EXPECT_EQ(log_texts(r.log()), (std::vector<std::string>{kNoCommand, kNoCommand}));
}

// The Windows folder's TEMP, where quiet runs of a deployment agent log, is shared by every
// user: a name planted there as a second name of someone else's file must not be written to.
TEST(Quiet, TheLogIsNeverWrittenIntoAFileWithAnotherName) {
  PackageRun r;
  std::string victim = r.ws.path("victim.txt");
  ASSERT_TRUE(bench::write_file(victim, "unber\xfchrt"));
  ASSERT_TRUE(CreateHardLinkA(r.log().c_str(), victim.c_str(), nullptr));
  r.start(quiet_package(0, "NOSUCH.EXE"), "/QUIET");
  QuietResult q = watch(r.proc);
  EXPECT_TRUE(q.ended);
  EXPECT_EQ(q.code, kFailed);
  std::string text;
  EXPECT_TRUE(bench::read_file(victim, &text));
  EXPECT_EQ(text, "unber\xfchrt");
}

TEST(Quiet, NoTemporaryFolderEndsTheRun) {
  PackageRun r;
  // Every name the stub could reserve in TMP is taken, so it falls back to the Windows folder,
  // where every numbered folder is taken as well.
  for (unsigned n = 1; n <= 0x3E7; ++n) {
    char name[16];
    wsprintfA(name, "MVSE%x.tmp", n);
    ASSERT_TRUE(bench::write_file(bench::join(r.ws.tmp(), name), ""));
  }
  NewFolders mvt(bench::windows_dir(), "MVT*");
  for (int i = 0; i <= 99; ++i) {
    char name[16];
    wsprintfA(name, "MVT%05u", i);
    CreateDirectoryA(bench::join(bench::windows_dir(), name).c_str(), nullptr);
  }
  r.start(quiet_package(0), "/QUIET");
  QuietResult q = watch(r.proc);
  EXPECT_TRUE(q.ended) << "the dialog must not wait for a Close nobody can press";
  EXPECT_EQ(q.windows, std::vector<std::string>{});
  EXPECT_EQ(q.code, kFailed);
  EXPECT_EQ(log_texts(r.log()), std::vector<std::string>{kNoTempdir});
}

TEST_F(WrongDiskette, AQuietRunGivesUpAndLogsTheRequest) {
  struct Case {
    const char *name;
    std::optional<std::string> label;
    std::string logged;
  } cases[] = {
      {"another diskette", "PKBACK# 002", insert_disk(1)},
      {"no label", std::nullopt, bad_label(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start(0, "/QUIET", c.label));
    QuietResult q = watch(proc_);
    EXPECT_TRUE(q.ended);
    EXPECT_EQ(q.windows, std::vector<std::string>{});
    EXPECT_EQ(q.code, kFailed);
    std::string log = bench::join(ws_.tmp(), "SETUP.log");
    EXPECT_EQ(log_texts(log), std::vector<std::string>{c.logged});
    DeleteFileA(log.c_str());
    TearDown();
  }
}

} // namespace
