// The main dialog end to end: real packages, started the way a user starts them and driven by
// the robot through every state of the job, from opening to the removed temporary folder.
//
// The sample setup program (examples/setup.cpp) plays the setup command: it shows a box with its
// current folder and command line and ends when the box is answered, so a test decides when the
// command ends. A left click posted to the dialog during the extraction holds the run in its
// cancellation question, which gives the tests a fixed point inside a run.
#include <gtest/gtest.h>

#include "pack/pack.h"
#include "stub/params.h"
#include "tests/robot/robot.h"
#include "tests/wine/bench.h"

namespace {

constexpr int kInfo = 112, kText = 101, kStatus = 109, kIcon = 120, kMeter = 201;
const char kCaption[] = "Morvex Self-Extractor";
const char kCredit[] = "Morvex Self-Extractor\nErstellt mit dem Morvex Paketgenerator.";
const char kSetupCaption[] = "Morvex Beispiel-Setup";
const char kAskCancel[] = "Unzip-Vorgang abbrechen ?";

mvpack::Bytes bytes_of(const std::string &s) {
  return mvpack::Bytes(s.begin(), s.end());
}

// Data that does not compress, so that a small count of members makes a large archive.
mvpack::Bytes noise(size_t n) {
  mvpack::Bytes b(n);
  uint32_t x = 0x12345678;
  for (auto &c : b) {
    x = x * 1103515245u + 12345u;
    c = (uint8_t)(x >> 24);
  }
  return b;
}

// The sample setup program. Packages carry it stored, so that the dialog's tests do not depend on
// how fast or how well a large program inflates.
const mvpack::Bytes &sample_setup() {
  static mvpack::Bytes exe = mvpack::read_file(bench::binary_dir() + "\\sample\\SETUP.EXE");
  return exe;
}

const std::string kReadme = "Dies ist eine kleine Textdatei.\r\n";

// The usual archive: a text file, a file in a folder and the setup program.
mvpack::Bytes usual_zip(const mvpack::Bytes &first = {}) {
  mvpack::ZipWriter zip;
  if (!first.empty())
    zip.add_file("daten/gross.bin", first, 0);
  zip.add_file("LIESMICH.TXT", bytes_of(kReadme));
  zip.add_file("daten/werte.bin", noise(5000));
  zip.add_file("SETUP.EXE", sample_setup(), 0);
  return zip.finish();
}

using bench::windows_dir;

struct Package {
  std::string dir; // work folder and the package's current folder
  std::string tmp; // TMP and TEMP of the package
  std::string exe;
  std::string temp_folder() const { return bench::join(tmp, "MVSE1.tmp"); }
};

mvpack::PackageOptions usual_options() {
  mvpack::PackageOptions opt;
  opt.config.dialog_text = "Ein Testpaket.";
  opt.config.setup_command = "SETUP.EXE /test";
  return opt;
}

Package make_package(const mvpack::Bytes &zip, const mvpack::PackageOptions &opt,
                     const std::string &exe_name = "paket.exe") {
  Package p;
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("dialog-") + info->name();
  for (auto &c : name)
    if (c == '/')
      c = '-';
  p.dir = bench::fresh_dir(name);
  p.tmp = bench::join(p.dir, "tmp");
  CreateDirectoryA(p.tmp.c_str(), nullptr);
  p.exe = bench::join(p.dir, exe_name);
  mvpack::write_file_atomic(p.exe, mvpack::wrap(mvpack::read_file(bench::stub_path()), zip, opt));
  return p;
}

// A started package with its main dialog.
struct Started {
  robot::Process proc;
  HWND dlg = nullptr;
  ~Started() { robot::close(proc); }
};

void start(Started &r, const Package &p, const std::string &tail = "") {
  r.proc = robot::start(bench::command(p.exe, tail), {"TMP=" + p.tmp, "TEMP=" + p.tmp}, p.dir);
  ASSERT_TRUE(r.proc.handle) << "cannot start " << p.exe;
  r.dlg = robot::wait_dialog(r.proc.pid, kMeter);
  ASSERT_TRUE(r.dlg) << "no main dialog";
}

void expect_exit_zero(Started &r) {
  DWORD code = 1;
  ASSERT_TRUE(robot::wait_exit(r.proc, 30000, &code)) << "the package did not end";
  EXPECT_EQ(code, 0u);
}

// The box of the sample setup program, whichever process shows it.
HWND find_setup_box() {
  HWND found = nullptr;
  robot::wait_until([&] {
    found = FindWindowA("#32770", kSetupCaption);
    return found && IsWindowVisible(found);
  });
  return found;
}

// Where the sample setup program runs and what it got, read from its box.
struct SetupSeen {
  HWND box = nullptr;
  std::string folder, command_line;
};
SetupSeen wait_setup() {
  SetupSeen s;
  s.box = find_setup_box();
  if (!s.box)
    return s;
  std::string text = robot::item_text(s.box, 0xFFFF);
  auto line_after = [&](const std::string &label) {
    size_t at = text.find(label + "\n  ");
    if (at == std::string::npos)
      return std::string();
    at += label.size() + 3;
    return text.substr(at, text.find('\n', at) - at);
  };
  s.folder = line_after("Ordner:");
  s.command_line = line_after("Befehlszeile:");
  return s;
}

// Ends the sample setup program by answering its box.
void end_setup(const SetupSeen &s) {
  robot::press(s.box, IDOK);
  robot::wait_until([&] { return !IsWindow(s.box); });
}

// Holds the run in its cancellation question: queues a left click on the dialog behind whatever
// was posted before (the Setup command), so that the first poll of the run finds it.
void post_click(HWND dlg) {
  HWND button = GetDlgItem(dlg, IDCANCEL);
  PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
}

robot::MessageBoxInfo expect_box(Started &r, const std::string &text, robot::Icon icon) {
  robot::MessageBoxInfo box = robot::wait_message_box(r.proc.pid);
  EXPECT_TRUE(box.hwnd) << "no box, expected: " << text;
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.icon, icon);
  return box;
}

// Answers a question box: waits until it is gone.
void answer(const robot::MessageBoxInfo &box, int id) {
  robot::press(box.hwnd, id);
  robot::wait_until([&] { return !IsWindow(box.hwnd); });
}

bool file_is(const std::string &path, const std::string &content) {
  std::string got;
  return bench::read_file(path, &got) && got == content;
}

std::string readme_in(const std::string &folder) {
  return bench::join(folder, "LIESMICH.TXT");
}

// A member of `size` bytes that deflates to almost nothing: a long run inside a small archive.
mvpack::Bytes long_run_zip(size_t size) {
  mvpack::ZipWriter zip;
  zip.add_file("daten/null.bin", mvpack::Bytes(size, 0));
  zip.add_file("LIESMICH.TXT", bytes_of(kReadme));
  zip.add_file("SETUP.EXE", sample_setup(), 0);
  return zip.finish();
}

// ---- opening ------------------------------------------------------------------------------------

TEST(DialogOpening, PreparesTheControlsCentresAndStaysIdle) {
  Package p = make_package(usual_zip(), usual_options(), "Mein Paket.exe");
  Started r;
  start(r, p);
  EXPECT_EQ(robot::text_of(r.dlg), std::string(kCaption) + " - Mein Paket.exe");
  EXPECT_EQ(robot::item_text(r.dlg, kText), "Ein Testpaket.");
  EXPECT_FALSE(robot::item_visible(r.dlg, kMeter));
  EXPECT_TRUE(robot::item_visible(r.dlg, kStatus));
  EXPECT_EQ(robot::item_text(r.dlg, IDOK), "&Setup");
  EXPECT_EQ(robot::item_text(r.dlg, IDCANCEL), "Sch&lie\xdf"
                                               "en");
  EXPECT_EQ(robot::item_text(r.dlg, kInfo), "&Info");
  EXPECT_TRUE(robot::item_enabled(r.dlg, IDOK));

  RECT w = robot::screen_rect(r.dlg);
  EXPECT_EQ(w.left, (GetSystemMetrics(SM_CXSCREEN) - (w.right - w.left)) / 2);
  EXPECT_EQ(w.top, (GetSystemMetrics(SM_CYSCREEN) - (w.bottom - w.top)) / 2);

  // The package icon: in the icon control and on the taskbar, and no system menu. (The window's
  // own large icon cannot be read from here: Wine answers WM_GETICON only inside the process.)
  LONG style = GetWindowLongA(r.dlg, GWL_STYLE);
  LONG ex = GetWindowLongA(r.dlg, GWL_EXSTYLE);
  EXPECT_EQ(style & WS_SYSMENU, 0);
  EXPECT_NE(ex & WS_EX_APPWINDOW, 0);
  DWORD_PTR icon = 0;
  SendMessageTimeoutA(GetDlgItem(r.dlg, kIcon), STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
  EXPECT_NE(icon, 0u);

  // "Sch&ließen" before Setup ends at once, and nothing was created.
  robot::press(r.dlg, IDCANCEL);
  expect_exit_zero(r);
  EXPECT_TRUE(bench::list_tree(p.tmp).empty());
}

TEST(DialogOpening, CaptionAndInfoLabelFollowTheFlags) {
  struct Case {
    uint32_t flags;
    std::string title, caption, info_label;
  } cases[] = {
      {0, "", std::string(kCaption) + " - paket.exe", "&Info"},
      {FLAG_HAS_TITLE, "Mein Titel", std::string(kCaption) + " - paket.exe", "&Info"},
      {FLAG_TITLE_AS_CAPTION | FLAG_HAS_TITLE, "Mein Titel", "Mein Titel", "&Info"},
      {FLAG_TITLE_AS_CAPTION, "", "Setup", "&Info"},
      {FLAG_TITLE_AS_CAPTION | FLAG_HAS_TITLE, "", "Setup", "&Info"},
      {FLAG_INFO_ELLIPSIS, "", std::string(kCaption) + " - paket.exe", "&Info..."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " title '" + c.title + "'");
    mvpack::PackageOptions opt = usual_options();
    opt.flags = c.flags;
    opt.config.title_text = c.title;
    Package p = make_package(usual_zip(), opt);
    Started r;
    start(r, p);
    EXPECT_EQ(robot::text_of(r.dlg), c.caption);
    EXPECT_EQ(robot::item_text(r.dlg, kInfo), c.info_label);
    robot::press(r.dlg, IDCANCEL);
    expect_exit_zero(r);
  }
}

TEST(DialogOpening, InfoShowsTheInformationTextAndTheCreditWhole) {
  std::string longest(515, 'i');
  longest[0] = '<';
  longest[514] = '>';
  struct Case {
    std::string info, expected;
  } cases[] = {
      {"", kCredit},
      {"Version 1.0", "Version 1.0\n\n" + std::string(kCredit) + "\n"},
      {longest, longest + "\n\n" + kCredit + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("info of " + std::to_string(c.info.size()) + " bytes");
    mvpack::PackageOptions opt = usual_options();
    opt.config.info_text = c.info;
    Package p = make_package(usual_zip(), opt);
    Started r;
    start(r, p);
    robot::press(r.dlg, kInfo);
    robot::MessageBoxInfo box = expect_box(r, c.expected, robot::Icon::None);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(box.owner, r.dlg);
    answer(box, IDOK);
    // Info leaves the dialog as it was.
    EXPECT_TRUE(IsWindow(r.dlg));
    robot::press(r.dlg, IDCANCEL);
    expect_exit_zero(r);
  }
}

TEST(DialogOpening, CommandsCountOnlyWithNotificationCodeZero) {
  Package p = make_package(usual_zip(), usual_options());
  Started r;
  start(r, p);
  // Posted messages are handled in order: when the Info box of the last one shows, the earlier
  // ones have been handled, and none of them may have closed the dialog or started the setup.
  PostMessageA(r.dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 1), 0);
  PostMessageA(r.dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_DOUBLECLICKED), 0);
  PostMessageA(r.dlg, WM_COMMAND, MAKEWPARAM(kInfo, 1), 0);
  PostMessageA(r.dlg, WM_COMMAND, kInfo, 0);
  robot::MessageBoxInfo box = expect_box(r, kCredit, robot::Icon::None);
  EXPECT_TRUE(robot::item_enabled(r.dlg, IDOK));
  EXPECT_TRUE(bench::list_tree(p.tmp).empty());
  answer(box, IDOK);
  EXPECT_FALSE(robot::wait_message_box(r.proc.pid, 0).hwnd) << "a second Info box";
  robot::press(r.dlg, IDCANCEL);
  expect_exit_zero(r);
}

TEST(DialogOpening, EndSessionWhileIdleEndsTheDialogWithoutObjecting) {
  Package p = make_package(usual_zip(), usual_options());
  Started r;
  start(r, p);
  DWORD_PTR result = 0;
  ASSERT_TRUE(
      SendMessageTimeoutA(r.dlg, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  EXPECT_EQ(result, (DWORD_PTR)TRUE);
  expect_exit_zero(r);
  EXPECT_TRUE(bench::list_tree(p.tmp).empty());
}

// ---- the Setup flow -----------------------------------------------------------------------------

TEST(DialogSetup, SmallPackageRunsTheSetupInItsFolderAndRemovesIt) {
  // The run is held after the first member's last (partial) block. A total size this small puts
  // the first full block past the first third: the late meter never shows, and the status line
  // names the members instead.
  mvpack::PackageOptions opt = usual_options();
  opt.total_size = 3000;
  Package p = make_package(usual_zip(), opt);
  Started r;
  start(r, p);
  PostMessageA(r.dlg, WM_COMMAND, IDOK, 0);
  PostMessageA(r.dlg, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5)); // dispatched, asks nothing
  post_click(r.dlg);
  robot::MessageBoxInfo ask = expect_box(r, kAskCancel, robot::Icon::Question);
  EXPECT_EQ(ask.owner, r.dlg);
  EXPECT_EQ(robot::item_text(r.dlg, kStatus), "Dekomprimiere LIESMICH.TXT");
  EXPECT_TRUE(robot::item_visible(r.dlg, kStatus));
  EXPECT_FALSE(robot::item_visible(r.dlg, kMeter));
  EXPECT_FALSE(robot::item_enabled(r.dlg, IDOK));
  // "Sch&ließen" has become the default button.
  DWORD_PTR def = 0;
  SendMessageTimeoutA(r.dlg, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &def);
  EXPECT_EQ(LOWORD(def), IDCANCEL);
  answer(ask, IDNO);

  // The next window is the setup program's, not a second question for the right click.
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box) << "the setup program did not show";
  EXPECT_FALSE(robot::wait_message_box(r.proc.pid, 0).hwnd);
  EXPECT_EQ(s.folder, p.temp_folder());
  EXPECT_NE(s.command_line.find("/test"), std::string::npos) << s.command_line;
  EXPECT_TRUE(file_is(readme_in(p.temp_folder()), kReadme));
  std::string werte;
  ASSERT_TRUE(bench::read_file(bench::join(p.temp_folder(), "daten\\werte.bin"), &werte));
  EXPECT_EQ(mvpack::Bytes(werte.begin(), werte.end()), noise(5000));
  // After the run: the status line is back and empty, the meter was never shown.
  EXPECT_TRUE(robot::item_visible(r.dlg, kStatus));
  EXPECT_EQ(robot::item_text(r.dlg, kStatus), "");
  EXPECT_FALSE(robot::item_visible(r.dlg, kMeter));

  end_setup(s);
  expect_exit_zero(r);
  EXPECT_FALSE(bench::exists(p.temp_folder()));
}

TEST(DialogSetup, LargePackageShowsTheMeterAtOnceAndYesCancelsTheRun) {
  // An end record at 0x80000 or later shows the meter at once.
  Package p = make_package(usual_zip(noise(0x90000)), usual_options());
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  post_click(r.dlg);
  robot::MessageBoxInfo ask = expect_box(r, kAskCancel, robot::Icon::Question);
  EXPECT_TRUE(robot::item_visible(r.dlg, kMeter));
  EXPECT_FALSE(robot::item_visible(r.dlg, kStatus));
  EXPECT_TRUE(bench::is_dir(p.temp_folder()));
  // Yes ends the run: the folder goes and the dialog ends.
  answer(ask, IDYES);
  expect_exit_zero(r);
  EXPECT_FALSE(bench::exists(p.temp_folder()));
  EXPECT_FALSE(FindWindowA("#32770", kSetupCaption));
}

TEST(DialogSetup, SmallPackageShowsTheMeterLateOnlyWhileInTheFirstThird) {
  Package p = make_package(long_run_zip(48u << 20), usual_options());
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  post_click(r.dlg);
  robot::MessageBoxInfo ask = expect_box(r, kAskCancel, robot::Icon::Question);
  // The meter timer's ticks are ignored while the question is up.
  EXPECT_FALSE(robot::item_visible(r.dlg, kMeter));
  EXPECT_TRUE(robot::item_visible(r.dlg, kStatus));
  answer(ask, IDNO);
  // The first tick the dialog takes shows it: the run is still in its first third.
  ASSERT_TRUE(robot::wait_until([&] { return robot::item_visible(r.dlg, kMeter); }));
  EXPECT_FALSE(robot::item_visible(r.dlg, kStatus));
  post_click(r.dlg);
  ask = expect_box(r, kAskCancel, robot::Icon::Question);
  answer(ask, IDYES);
  expect_exit_zero(r);
  EXPECT_FALSE(bench::exists(p.temp_folder()));
}

TEST(DialogSetup, AutoModeRunsUnattended) {
  struct Case {
    uint32_t flags;
    std::string tail;
  } cases[] = {{FLAG_AUTO_START, ""}, {0, " /auto"}, {0, " -AUTOMATIC"}};
  for (const auto &c : cases) {
    SCOPED_TRACE("tail '" + c.tail + "'");
    mvpack::PackageOptions opt = usual_options();
    opt.flags = c.flags;
    Package p = make_package(usual_zip(), opt);
    Started r;
    start(r, p, c.tail);
    SetupSeen s = wait_setup();
    ASSERT_TRUE(s.box);
    EXPECT_EQ(s.folder, p.temp_folder());
    end_setup(s);
    expect_exit_zero(r);
    EXPECT_FALSE(bench::exists(p.temp_folder()));
  }
}

TEST(DialogSetup, NoAutoOverridesTheAutoFlag) {
  mvpack::PackageOptions opt = usual_options();
  opt.flags = FLAG_AUTO_START;
  Package p = make_package(usual_zip(), opt);
  Started r;
  start(r, p, " /noauto");
  // Had auto mode posted Setup when the dialog opened, it would run before this Info.
  robot::press(r.dlg, kInfo);
  robot::MessageBoxInfo box = expect_box(r, kCredit, robot::Icon::None);
  EXPECT_TRUE(robot::item_enabled(r.dlg, IDOK));
  EXPECT_TRUE(bench::list_tree(p.tmp).empty());
  answer(box, IDOK);
  robot::press(r.dlg, IDCANCEL);
  expect_exit_zero(r);
}

TEST(DialogSetup, WithoutSetupCommandTheFilesStay) {
  mvpack::PackageOptions opt = usual_options();
  opt.config.setup_command = "";
  Package p = make_package(usual_zip(), opt);
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  robot::MessageBoxInfo box =
      expect_box(r, "Fehler: es wurde kein Folgekommando definiert.", robot::Icon::Error);
  answer(box, IDOK);
  expect_exit_zero(r);
  EXPECT_TRUE(file_is(readme_in(p.temp_folder()), kReadme));
}

TEST(DialogSetup, ASetupCommandThatDoesNotStartLeavesTheFiles) {
  mvpack::PackageOptions opt = usual_options();
  opt.config.setup_command = "FEHLT.EXE /x";
  Package p = make_package(usual_zip(), opt);
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  robot::MessageBoxInfo box =
      expect_box(r, "Fehler beim Ausf\xfchren des Befehls FEHLT.EXE /x", robot::Icon::None);
  answer(box, IDOK);
  expect_exit_zero(r);
  EXPECT_TRUE(file_is(readme_in(p.temp_folder()), kReadme));
}

TEST(DialogSetup, CloseDuringTheCommandAsksAndYesStillCleansUp) {
  Package p = make_package(usual_zip(), usual_options());
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box);
  const std::string still_active = "SETUP.EXE /test ist immer noch aktiv; wenn Sie jetzt abbrechen "
                                   "werden tempor\xe4re Dateien nicht gel\xf6scht. Trotzdem "
                                   "abbrechen?";
  // The text has the typo of the message table: "temoräre".
  std::string expected = still_active;
  expected.replace(expected.find("tempor"), 6, "temor");

  robot::press(r.dlg, IDCANCEL);
  robot::MessageBoxInfo ask = expect_box(r, expected, robot::Icon::Question);
  answer(ask, IDNO); // nothing changes: the command keeps running, the files stay
  EXPECT_TRUE(IsWindow(s.box));
  EXPECT_TRUE(file_is(readme_in(p.temp_folder()), kReadme));

  robot::press(r.dlg, IDCANCEL);
  ask = expect_box(r, expected, robot::Icon::Question);
  answer(ask, IDYES);
  // The clean-up runs at once, with the setup program still running.
  expect_exit_zero(r);
  EXPECT_TRUE(IsWindow(s.box));
  EXPECT_FALSE(bench::exists(readme_in(p.temp_folder())));
  EXPECT_FALSE(bench::exists(bench::join(p.temp_folder(), "daten")));
  end_setup(s);
}

TEST(DialogSetup, EndSessionDuringTheCommandCleansUpButTheWaitGoesOn) {
  Package p = make_package(usual_zip(), usual_options());
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box);
  DWORD_PTR result = 0;
  ASSERT_TRUE(
      SendMessageTimeoutA(r.dlg, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 10000, &result));
  EXPECT_EQ(result, (DWORD_PTR)TRUE);
  EXPECT_FALSE(bench::exists(readme_in(p.temp_folder())));
  // No stop request: the package still waits for its command.
  EXPECT_EQ(WaitForSingleObject(r.proc.handle, 0), (DWORD)WAIT_TIMEOUT);
  end_setup(s);
  expect_exit_zero(r);
}

TEST(DialogSetup, WaitingForTheHelperSettlesThenCleansUp) {
  mvpack::PackageOptions opt = usual_options();
  opt.flags = FLAG_WAIT_FOR_HELPER;
  opt.helper_name = "MVHILFE"; // not running: the wait ends after the settle pause
  Package p = make_package(usual_zip(), opt);
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box);
  end_setup(s);
  expect_exit_zero(r);
  EXPECT_FALSE(bench::exists(p.temp_folder()));
}

TEST(DialogSetup, CloseWhileSettlingAsksAndCleansUp) {
  mvpack::PackageOptions opt = usual_options();
  opt.flags = FLAG_WAIT_FOR_HELPER;
  opt.helper_name = "MVHILFE";
  Package p = make_package(usual_zip(), opt);
  Started r;
  start(r, p);
  robot::press(r.dlg, IDOK);
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box);
  DWORD setup_pid = 0;
  GetWindowThreadProcessId(s.box, &setup_pid);
  HANDLE setup = OpenProcess(SYNCHRONIZE, FALSE, setup_pid);
  ASSERT_TRUE(setup);
  end_setup(s);
  WaitForSingleObject(setup, 10000);
  CloseHandle(setup);
  // The command has ended; the settle pause counts as the command still running.
  robot::press(r.dlg, IDCANCEL);
  robot::MessageBoxInfo ask = robot::wait_message_box(r.proc.pid);
  ASSERT_TRUE(ask.hwnd);
  EXPECT_EQ(ask.text.rfind("SETUP.EXE /test ist immer noch aktiv", 0), 0u) << ask.text;
  answer(ask, IDYES);
  expect_exit_zero(r);
  EXPECT_FALSE(bench::exists(p.temp_folder()));
}

// ---- wait mode ----------------------------------------------------------------------------------

class DialogWait : public ::testing::TestWithParam<bool> {
protected:
  // Runs a wait-mode package (by its flag or by /wait) up to "&Fertig".
  void SetUp() override {
    mvpack::PackageOptions opt = usual_options();
    opt.flags = GetParam() ? (uint32_t)FLAG_WAIT_MODE : 0u;
    p_ = make_package(usual_zip(), opt);
    start(r_, p_, GetParam() ? "" : " /wait");
    robot::press(r_.dlg, IDOK);
    SetupSeen s = wait_setup();
    ASSERT_TRUE(s.box);
    // In wait mode Setup stays the default button.
    DWORD_PTR def = 0;
    SendMessageTimeoutA(r_.dlg, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &def);
    EXPECT_EQ(LOWORD(def), IDOK);
    end_setup(s);
    ASSERT_TRUE(robot::wait_until([&] { return robot::item_text(r_.dlg, IDOK) == "&Fertig"; }));
    EXPECT_TRUE(robot::item_enabled(r_.dlg, IDOK));
  }
  Package p_;
  Started r_;
};

const char kConfirmDone[] = "Sind Sie sicher, da\xdf das SETUP Programm beendet ist? Klicken Sie "
                            "zum Beenden auf Ja, oder Abbrechen um weiterhin zu warten.";
const char kConfirmAbort[] = "Wenn Sie jetzt abbrechen, werden die tempor\xe4ren Dateien nicht "
                             "gel\xf6scht.  Sind Sie sicher, da\xdf Sie jetzt abbrechen m\xf6"
                             "chten?";

TEST_P(DialogWait, FertigAnsweredNoWaitsAndYesCleansUp) {
  robot::press(r_.dlg, IDOK);
  robot::MessageBoxInfo ask = expect_box(r_, kConfirmDone, robot::Icon::Question);
  answer(ask, IDNO);
  EXPECT_EQ(robot::item_text(r_.dlg, IDOK), "&Fertig");
  EXPECT_TRUE(file_is(readme_in(p_.temp_folder()), kReadme));

  // "Sch&ließen" answered No: still waiting.
  robot::press(r_.dlg, IDCANCEL);
  ask = expect_box(r_, kConfirmAbort, robot::Icon::Question);
  answer(ask, IDNO);
  EXPECT_TRUE(IsWindow(r_.dlg));

  robot::press(r_.dlg, IDOK);
  ask = expect_box(r_, kConfirmDone, robot::Icon::Question);
  answer(ask, IDYES);
  expect_exit_zero(r_);
  EXPECT_FALSE(bench::exists(p_.temp_folder()));
}

TEST_P(DialogWait, CloseAnsweredYesEndsAndLeavesTheFolder) {
  robot::press(r_.dlg, IDCANCEL);
  robot::MessageBoxInfo ask = expect_box(r_, kConfirmAbort, robot::Icon::Question);
  answer(ask, IDYES);
  expect_exit_zero(r_);
  EXPECT_TRUE(file_is(readme_in(p_.temp_folder()), kReadme));
}

INSTANTIATE_TEST_SUITE_P(ByFlagAndBySwitch, DialogWait, ::testing::Bool());

// ---- failures around the temporary folder -------------------------------------------------------

// Numbered fallback folders in the Windows folder that a test made; removed again at its end.
struct WindowsFolders {
  std::vector<std::string> made;
  ~WindowsFolders() {
    for (const auto &d : made)
      bench::remove_tree(d);
  }
};

TEST(DialogFolder, NoFolderLeavesOnlyCloseAndInfo) {
  Package p = make_package(usual_zip(), usual_options());
  WindowsFolders fill;
  for (int n = 0; n < 100; ++n) {
    char name[16];
    wsprintfA(name, "MVT%05u", n);
    std::string d = bench::join(windows_dir(), name);
    if (CreateDirectoryA(d.c_str(), nullptr))
      fill.made.push_back(d);
  }
  Started r;
  start(r, p);
  // The reserved name is taken between opening and Setup, and every numbered name exists.
  ASSERT_TRUE(bench::write_file(p.temp_folder(), "belegt"));
  robot::press(r.dlg, IDOK);
  robot::MessageBoxInfo box = expect_box(
      r,
      "Konnte kein tempor\xe4res Verzeichnis erstellen, in das die Dateien extrahiert werden "
      "sollten.",
      robot::Icon::Error);
  answer(box, IDOK);
  EXPECT_FALSE(robot::item_enabled(r.dlg, IDOK));
  robot::press(r.dlg, kInfo);
  answer(expect_box(r, kCredit, robot::Icon::None), IDOK);
  robot::press(r.dlg, IDCANCEL);
  expect_exit_zero(r);
}

// Renames the temporary folder away while the run is held in its question, so that the change
// into it fails once the run has ended, then answers No. The run must be in its last member
// then: a later member would create the folder again on its way.
void break_folder_during_run(Started &r, const Package &p, const std::string &moved) {
  robot::MessageBoxInfo ask = expect_box(r, kAskCancel, robot::Icon::Question);
  ASSERT_TRUE(MoveFileA(p.temp_folder().c_str(), moved.c_str())) << GetLastError();
  answer(ask, IDNO);
}

const char kChdirFailed[] = "Fehler beim Wechseln in das \"Unzip-Verzeichnis\"";

TEST(DialogFolder, ChangeFailureKeepsTheDialogAndSetupAgainUsesANumberedFolder) {
  // The setup program is the only member: the first poll comes during the last member.
  mvpack::ZipWriter zip;
  zip.add_file("SETUP.EXE", sample_setup(), 0);
  Package p = make_package(zip.finish(), usual_options());
  std::string moved = bench::join(p.dir, "verschoben");
  Started r;
  start(r, p);
  PostMessageA(r.dlg, WM_COMMAND, IDOK, 0);
  post_click(r.dlg);
  break_folder_during_run(r, p, moved);
  robot::MessageBoxInfo box = expect_box(r, kChdirFailed, robot::Icon::None);
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  // Put the folder back: the next Setup finds its name taken.
  ASSERT_TRUE(MoveFileA(moved.c_str(), p.temp_folder().c_str()));
  answer(box, IDOK);
  ASSERT_TRUE(robot::wait_until([&] { return robot::item_enabled(r.dlg, IDOK); }));
  EXPECT_TRUE(IsWindow(r.dlg));

  WindowsFolders left;
  robot::press(r.dlg, IDOK);
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box);
  std::string prefix = windows_dir() + "\\MVT";
  EXPECT_EQ(s.folder.rfind(prefix, 0), 0u) << s.folder;
  left.made.push_back(s.folder);
  end_setup(s);
  expect_exit_zero(r);
  EXPECT_FALSE(bench::exists(s.folder));
  // The first folder is left behind with its files.
  std::string setup;
  EXPECT_TRUE(bench::read_file(bench::join(p.temp_folder(), "SETUP.EXE"), &setup));
  EXPECT_EQ(mvpack::Bytes(setup.begin(), setup.end()), sample_setup());
}

TEST(DialogFolder, ChangeFailureInAutoModeEndsTheDialogAndKeepsTheFiles) {
  // One long member: auto mode starts the run by itself, and the test clicks once the member's
  // file is being written.
  const size_t size = 32u << 20;
  mvpack::ZipWriter zip;
  zip.add_file("NULL.BIN", mvpack::Bytes(size, 0));
  Package p = make_package(zip.finish(), usual_options());
  std::string moved = bench::join(p.dir, "verschoben");
  std::string member = bench::join(p.temp_folder(), "NULL.BIN");
  Started r;
  start(r, p, " /auto");
  ASSERT_TRUE(robot::wait_until([&] { return bench::exists(member); }));
  post_click(r.dlg);
  break_folder_during_run(r, p, moved);
  robot::MessageBoxInfo box = expect_box(r, kChdirFailed, robot::Icon::None);
  ASSERT_TRUE(MoveFileA(moved.c_str(), p.temp_folder().c_str()));
  answer(box, IDOK);
  expect_exit_zero(r);
  std::string data;
  EXPECT_TRUE(bench::read_file(member, &data));
  EXPECT_EQ(data.size(), size);
  EXPECT_TRUE(data == std::string(size, '\0')) << "the member's content changed";
}

} // namespace
