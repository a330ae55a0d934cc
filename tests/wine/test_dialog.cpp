// The main dialog end to end: real packages, started the way a user starts them and driven by
// the robot through every state of the job, from opening to the removed temporary folder.
//
// The sample setup program (examples/setup.cpp) plays the setup command: it shows a box with its
// current folder and command line and ends when the box is answered, so a test decides when the
// command ends. A left click posted to the dialog during the extraction holds the run in its
// cancellation question, which gives the tests a fixed point inside a run.
#include <gtest/gtest.h>

#include <memory>

#include <zlib.h>

#include "stub/params.h"
#include "tests/wine/harness.h"
#include "tests/wine/links.h"

using namespace harness;

namespace {

// The sample setup program. Packages carry it stored, so that the dialog's tests do not depend on
// how fast or how well a large program inflates.
const Bytes &sample_setup() {
  static Bytes exe = mvpack::read_file(bench::binary_dir() + "\\sample\\SETUP.EXE");
  return exe;
}

const std::string kReadme = "Dies ist eine kleine Textdatei.\r\n";

// The usual archive: a text file, a file in a folder and the setup program.
Bytes usual_zip(const Bytes &first = {}) {
  mvpack::ZipWriter zip;
  if (!first.empty())
    zip.add_file("daten/gross.bin", first, 0);
  zip.add_file("LIESMICH.TXT", bytes_of(kReadme));
  zip.add_file("daten/werte.bin", noise(5000, 1));
  zip.add_file("SETUP.EXE", sample_setup(), 0);
  return zip.finish();
}

mvpack::PackageOptions usual_options() {
  mvpack::PackageOptions opt;
  opt.config.dialog_text = "Ein Testpaket.";
  opt.config.setup_command = "SETUP.EXE /test";
  return opt;
}

// The box of the sample setup program, whichever process shows it.
HWND find_setup_box() {
  HWND found = nullptr;
  robot::wait_until([&] {
    found = FindWindowA("#32770", kSampleSetupCaption.c_str());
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

// A package placed in the test's work folder; start() starts it and finds its main dialog.
struct Started {
  Started(const Bytes &zip, const mvpack::PackageOptions &opt,
          const std::string &exe_name = "paket.exe")
      : exe(ws.place(build({zip, opt}), exe_name)) {}
  void start(const std::string &tail = "") {
    proc = ws.start(exe, tail);
    ASSERT_TRUE(proc) << "cannot start " << exe;
    dlg = robot::wait_dialog(proc.pid(), METER_ID);
    ASSERT_TRUE(dlg) << "no main dialog";
  }
  // Starts the package, presses Setup and waits for the sample setup program's box.
  void start_setup(SetupSeen *s, const std::string &tail = "") {
    ASSERT_NO_FATAL_FAILURE(start(tail));
    robot::press(dlg, IDOK);
    *s = wait_setup();
    ASSERT_TRUE(s->box) << "the setup program did not show";
  }

  Workspace ws;
  std::string exe;
  robot::Process proc;
  HWND dlg = nullptr;
};

void expect_ends(const Started &r) {
  expect_exit_zero(r.proc, 30000);
}

// Holds the run in its cancellation question: queues a left click on the dialog behind whatever
// was posted before (the Setup command), so that the first poll of the run finds it.
void post_click(HWND dlg) {
  HWND button = GetDlgItem(dlg, IDCANCEL);
  PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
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
  Started r(usual_zip(), usual_options(), "Mein Paket.exe");
  ASSERT_NO_FATAL_FAILURE(r.start());
  EXPECT_EQ(robot::text_of(r.dlg), kCaption + " - Mein Paket.exe");
  EXPECT_EQ(robot::item_text(r.dlg, TEXT_ID), "Ein Testpaket.");
  EXPECT_FALSE(robot::item_visible(r.dlg, METER_ID));
  EXPECT_TRUE(robot::item_visible(r.dlg, STATUS_ID));
  EXPECT_EQ(robot::item_text(r.dlg, IDOK), kSetupLabel);
  EXPECT_EQ(robot::item_text(r.dlg, IDCANCEL), kCloseLabel);
  EXPECT_EQ(robot::item_text(r.dlg, INFO_ID), kInfoLabel);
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
  SendMessageTimeoutA(GetDlgItem(r.dlg, ICON_ID), STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
  EXPECT_NE(icon, 0u);

  // "Sch&ließen" before Setup ends at once, and nothing was created.
  robot::press(r.dlg, IDCANCEL);
  expect_ends(r);
  EXPECT_TRUE(bench::list_tree(r.ws.tmp()).empty());
}

TEST(DialogOpening, CaptionAndInfoLabelFollowTheFlags) {
  struct Case {
    uint32_t flags;
    std::string title, caption, info_label;
  } cases[] = {
      {0, "", kCaption + " - paket.exe", kInfoLabel},
      {FLAG_HAS_TITLE, "Mein Titel", kCaption + " - paket.exe", kInfoLabel},
      {FLAG_TITLE_AS_CAPTION | FLAG_HAS_TITLE, "Mein Titel", "Mein Titel", kInfoLabel},
      {FLAG_TITLE_AS_CAPTION, "", kSetup, kInfoLabel},
      {FLAG_TITLE_AS_CAPTION | FLAG_HAS_TITLE, "", kSetup, kInfoLabel},
      {FLAG_INFO_ELLIPSIS, "", kCaption + " - paket.exe", kInfoEllipsisLabel},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " title '" + c.title + "'");
    mvpack::PackageOptions opt = usual_options();
    opt.flags = c.flags;
    opt.config.title_text = c.title;
    Started r(usual_zip(), opt);
    ASSERT_NO_FATAL_FAILURE(r.start());
    EXPECT_EQ(robot::text_of(r.dlg), c.caption);
    EXPECT_EQ(robot::item_text(r.dlg, INFO_ID), c.info_label);
    robot::press(r.dlg, IDCANCEL);
    expect_ends(r);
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
      {"Version 1.0", "Version 1.0\n\n" + kCredit + "\n"},
      {longest, longest + "\n\n" + kCredit + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("info of " + std::to_string(c.info.size()) + " bytes");
    mvpack::PackageOptions opt = usual_options();
    opt.config.info_text = c.info;
    Started r(usual_zip(), opt);
    ASSERT_NO_FATAL_FAILURE(r.start());
    robot::press(r.dlg, INFO_ID);
    robot::MessageBoxInfo box = expect_box(r.proc, c.expected, robot::Icon::None);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(box.owner, r.dlg);
    answer(box, IDOK);
    // Info leaves the dialog as it was.
    EXPECT_TRUE(IsWindow(r.dlg));
    robot::press(r.dlg, IDCANCEL);
    expect_ends(r);
  }
}

TEST(DialogOpening, CommandsCountOnlyWithNotificationCodeZero) {
  Started r(usual_zip(), usual_options());
  ASSERT_NO_FATAL_FAILURE(r.start());
  // Posted messages are handled in order: when the Info box of the last one shows, the earlier
  // ones have been handled, and none of them may have closed the dialog or started the setup.
  PostMessageA(r.dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 1), 0);
  PostMessageA(r.dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_DOUBLECLICKED), 0);
  PostMessageA(r.dlg, WM_COMMAND, MAKEWPARAM(INFO_ID, 1), 0);
  PostMessageA(r.dlg, WM_COMMAND, INFO_ID, 0);
  robot::MessageBoxInfo box = expect_box(r.proc, kCredit, robot::Icon::None);
  EXPECT_TRUE(robot::item_enabled(r.dlg, IDOK));
  EXPECT_TRUE(bench::list_tree(r.ws.tmp()).empty());
  answer(box, IDOK);
  EXPECT_FALSE(robot::wait_message_box(r.proc.pid(), 0).hwnd) << "a second Info box";
  robot::press(r.dlg, IDCANCEL);
  expect_ends(r);
}

TEST(DialogOpening, EndSessionWhileIdleEndsTheDialogWithoutObjecting) {
  Started r(usual_zip(), usual_options());
  ASSERT_NO_FATAL_FAILURE(r.start());
  DWORD_PTR result = 0;
  ASSERT_TRUE(
      SendMessageTimeoutA(r.dlg, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  EXPECT_EQ(result, (DWORD_PTR)TRUE);
  expect_ends(r);
  EXPECT_TRUE(bench::list_tree(r.ws.tmp()).empty());
}

// The dialog has reserved a name for its folder but not made it yet. Someone else makes that name
// meanwhile, a folder of their own or a link to one: the end of the session leaves it alone.
TEST(DialogOpening, EndSessionBeforeSetupLeavesTheReservedNameToWhoeverMadeIt) {
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link to their folder" : "their folder");
    Started r(usual_zip(), usual_options());
    ASSERT_NO_FATAL_FAILURE(r.start());
    std::string theirs = as_link ? r.ws.path("theirs") : r.ws.temp_folder();
    ASSERT_TRUE(CreateDirectoryA(theirs.c_str(), nullptr));
    ASSERT_TRUE(bench::write_file(bench::join(theirs, "keep.txt"), "theirs"));
    std::unique_ptr<links::Symlink> link;
    if (as_link) {
      link = std::make_unique<links::Symlink>(theirs, r.ws.temp_folder());
      ASSERT_TRUE(*link);
    }
    DWORD_PTR result = 0;
    ASSERT_TRUE(
        SendMessageTimeoutA(r.dlg, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
    expect_ends(r);
    EXPECT_TRUE(file_is(bench::join(r.ws.temp_folder(), "keep.txt"), "theirs"));
  }
}

// ---- the Setup flow -----------------------------------------------------------------------------

TEST(DialogSetup, SmallPackageRunsTheSetupInItsFolderAndRemovesIt) {
  // The run is held after the first member's last (partial) block. A total size this small puts
  // the first full block past the first third: the late meter never shows, and the status line
  // names the members instead.
  mvpack::PackageOptions opt = usual_options();
  opt.total_size = 3000;
  Started r(usual_zip(), opt);
  ASSERT_NO_FATAL_FAILURE(r.start());
  {
    HeldStill held(r.dlg);
    PostMessageA(r.dlg, WM_COMMAND, IDOK, 0);
    PostMessageA(r.dlg, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5)); // dispatched, asks nothing
    post_click(r.dlg);
  }
  robot::MessageBoxInfo ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  EXPECT_EQ(ask.owner, r.dlg);
  EXPECT_EQ(robot::item_text(r.dlg, STATUS_ID), decompressing("LIESMICH.TXT"));
  EXPECT_TRUE(robot::item_visible(r.dlg, STATUS_ID));
  EXPECT_FALSE(robot::item_visible(r.dlg, METER_ID));
  EXPECT_FALSE(robot::item_enabled(r.dlg, IDOK));
  // "Sch&ließen" has become the default button.
  DWORD_PTR def = 0;
  SendMessageTimeoutA(r.dlg, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &def);
  EXPECT_EQ(LOWORD(def), IDCANCEL);
  answer(ask, IDNO);

  // The next window is the setup program's, not a second question for the right click.
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box) << "the setup program did not show";
  EXPECT_FALSE(robot::wait_message_box(r.proc.pid(), 0).hwnd);
  EXPECT_EQ(s.folder, r.ws.temp_folder());
  EXPECT_NE(s.command_line.find("/test"), std::string::npos) << s.command_line;
  EXPECT_TRUE(file_is(readme_in(r.ws.temp_folder()), kReadme));
  std::string werte;
  ASSERT_TRUE(bench::read_file(bench::join(r.ws.temp_folder(), "daten\\werte.bin"), &werte));
  EXPECT_EQ(bytes_of(werte), noise(5000, 1));
  // After the run: the status line is back and empty, the meter was never shown.
  EXPECT_TRUE(robot::item_visible(r.dlg, STATUS_ID));
  EXPECT_EQ(robot::item_text(r.dlg, STATUS_ID), "");
  EXPECT_FALSE(robot::item_visible(r.dlg, METER_ID));

  end_setup(s);
  expect_ends(r);
  EXPECT_FALSE(bench::exists(r.ws.temp_folder()));
}

TEST(DialogSetup, LargePackageShowsTheMeterAtOnceAndYesCancelsTheRun) {
  // An end record at 0x80000 or later shows the meter at once.
  Started r(usual_zip(noise(0x90000, 2)), usual_options());
  ASSERT_NO_FATAL_FAILURE(r.start());
  {
    HeldStill held(r.dlg);
    robot::press(r.dlg, IDOK);
    post_click(r.dlg);
  }
  robot::MessageBoxInfo ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  EXPECT_TRUE(robot::item_visible(r.dlg, METER_ID));
  EXPECT_FALSE(robot::item_visible(r.dlg, STATUS_ID));
  EXPECT_TRUE(bench::is_dir(r.ws.temp_folder()));
  // Yes ends the run: the folder goes and the dialog ends.
  answer(ask, IDYES);
  expect_ends(r);
  EXPECT_FALSE(bench::exists(r.ws.temp_folder()));
  EXPECT_FALSE(FindWindowA("#32770", kSampleSetupCaption.c_str()));
}

TEST(DialogSetup, SmallPackageShowsTheMeterLateOnlyWhileInTheFirstThird) {
  Started r(long_run_zip(48u << 20), usual_options());
  ASSERT_NO_FATAL_FAILURE(r.start());
  robot::press(r.dlg, IDOK);
  post_click(r.dlg);
  robot::MessageBoxInfo ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  // The meter timer's ticks are ignored while the question is up.
  EXPECT_FALSE(robot::item_visible(r.dlg, METER_ID));
  EXPECT_TRUE(robot::item_visible(r.dlg, STATUS_ID));
  answer(ask, IDNO);
  // The first tick the dialog takes shows it: the run is still in its first third.
  ASSERT_TRUE(robot::wait_until([&] { return robot::item_visible(r.dlg, METER_ID); }));
  EXPECT_FALSE(robot::item_visible(r.dlg, STATUS_ID));
  post_click(r.dlg);
  ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  answer(ask, IDYES);
  expect_ends(r);
  EXPECT_FALSE(bench::exists(r.ws.temp_folder()));
}

// A deflate stream of 1 + 258 * runs zero bytes: one block of fixed codes with a literal 0 and
// then runs copies of 258 bytes from distance 1 (13 bits each), made without holding the bytes.
Bytes zero_run_deflate(uint32_t runs) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t v, int n) { // n bits of v, least significant first
    acc |= v << bits;
    for (bits += n; bits >= 8; bits -= 8, acc >>= 8)
      out.push_back((uint8_t)acc);
  };
  auto code = [&](uint32_t c, int n) { // a code, most significant bit first
    for (int i = n - 1; i >= 0; --i)
      put((c >> i) & 1, 1);
  };
  put(1, 1);     // the last block
  put(1, 2);     // of fixed codes
  code(0x30, 8); // literal 0
  for (uint32_t i = 0; i < runs; ++i) {
    code(0xC5, 8); // length 258 (symbol 285)
    code(0, 5);    // distance 1
  }
  code(0, 7); // end of block
  if (bits)
    out.push_back((uint8_t)acc);
  return out;
}

// The CRC-32 of n zero bytes.
uint32_t zeros_crc(uint32_t n) {
  static const Bytes zeros(1u << 20, 0);
  uLong crc = crc32(0, nullptr, 0);
  for (uint32_t left = n; left;) {
    uint32_t k = left < zeros.size() ? left : (uint32_t)zeros.size();
    crc = crc32(crc, zeros.data(), k);
    left -= k;
  }
  return (uint32_t)crc;
}

uint64_t file_size(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a))
    return 0;
  return (uint64_t)a.nFileSizeHigh << 32 | a.nFileSizeLow;
}

// The run collects a member's blocks and writes them together, and it repaints the meter only when
// the picture changes; what the user sees at a question is what it always was. A click is answered
// at the first look at the queue (after the next block), the member's file then holds every block
// that went through, and the meter stands at the percentage of the last 64 KB step.
TEST(DialogSetup, AClickDuringALargeMemberFindsItsBlocksOnDiskAndTheMeterAtTheLastStep) {
  const uint32_t runs = 1u << 20;
  const uint32_t size = 1 + 258 * runs; // about 258 MB
  mvpack::ZipMember big;
  big.name = "daten/null.bin";
  big.payload = zero_run_deflate(runs);
  big.crc = zeros_crc(size);
  big.usize = size;
  mvpack::ZipWriter zip;
  zip.add(big);
  Bytes rest = noise(0x90000, 2); // an end record this far shows the meter at once
  zip.add_file("daten/gross.bin", rest, 0);
  zip.add_file("SETUP.EXE", sample_setup(), 0);
  mvpack::PackageOptions opt = usual_options();
  const uint64_t total = (uint64_t)size + rest.size() + sample_setup().size();
  opt.total_size = (uint32_t)total;
  Started r(zip.finish(), opt);
  ASSERT_NO_FATAL_FAILURE(r.start());
  const std::string null_bin = r.ws.in_temp("daten\\null.bin");
  auto meter_pos = [&] {
    DWORD_PTR pos = 0;
    SendMessageTimeoutA(GetDlgItem(r.dlg, METER_ID), METER_GET_POS, 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &pos);
    return (uint64_t)pos;
  };

  // The click queued behind Setup is answered after the first block, which is on disk by then.
  robot::press(r.dlg, IDOK);
  post_click(r.dlg);
  robot::MessageBoxInfo ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  EXPECT_EQ(file_size(null_bin), 2048u);
  EXPECT_EQ(meter_pos(), 0u);

  // A click queued right behind "No" is answered as soon as the run looks again, well inside the
  // member.
  robot::press(ask.hwnd, IDNO);
  post_click(r.dlg);
  ASSERT_TRUE(robot::wait_until([&] { return !IsWindow(ask.hwnd); })) << "the box stays open";
  ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  uint64_t at = file_size(null_bin);
  EXPECT_GT(at, 2048u);
  EXPECT_LT(at, size / 16) << "the click waited for the member";
  EXPECT_EQ(at % 2048, 0u);
  answer(ask, IDNO);

  // Later in the member: the meter shows the percentage of the last step that the blocks on
  // disk passed.
  ASSERT_TRUE(robot::wait_until([&] { return file_size(null_bin) >= (16u << 20); }));
  post_click(r.dlg);
  ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  uint64_t counted = 0; // the full blocks of every file: what the meter counts
  for (const std::string &f : bench::list_tree(r.ws.temp_folder()))
    if (f.back() != '\\')
      counted += file_size(bench::join(r.ws.temp_folder(), f)) / 2048 * 2048;
  EXPECT_GE(counted, 16u << 20);
  EXPECT_EQ(meter_pos(), counted / 0x10000 * 0x10000 * 100 / total) << counted << " bytes counted";
  answer(ask, IDYES);
  expect_ends(r);
  EXPECT_FALSE(bench::exists(r.ws.temp_folder()));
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
    Started r(usual_zip(), opt);
    ASSERT_NO_FATAL_FAILURE(r.start(c.tail));
    SetupSeen s = wait_setup();
    ASSERT_TRUE(s.box);
    EXPECT_EQ(s.folder, r.ws.temp_folder());
    end_setup(s);
    expect_ends(r);
    EXPECT_FALSE(bench::exists(r.ws.temp_folder()));
  }
}

TEST(DialogSetup, NoAutoOverridesTheAutoFlag) {
  mvpack::PackageOptions opt = usual_options();
  opt.flags = FLAG_AUTO_START;
  Started r(usual_zip(), opt);
  ASSERT_NO_FATAL_FAILURE(r.start(" /noauto"));
  // Had auto mode posted Setup when the dialog opened, it would run before this Info.
  robot::press(r.dlg, INFO_ID);
  robot::MessageBoxInfo box = expect_box(r.proc, kCredit, robot::Icon::None);
  EXPECT_TRUE(robot::item_enabled(r.dlg, IDOK));
  EXPECT_TRUE(bench::list_tree(r.ws.tmp()).empty());
  answer(box, IDOK);
  robot::press(r.dlg, IDCANCEL);
  expect_ends(r);
}

TEST(DialogSetup, WithoutSetupCommandTheFilesStay) {
  mvpack::PackageOptions opt = usual_options();
  opt.config.setup_command = "";
  Started r(usual_zip(), opt);
  ASSERT_NO_FATAL_FAILURE(r.start());
  robot::press(r.dlg, IDOK);
  robot::MessageBoxInfo box = expect_box(r.proc, kNoCommand, robot::Icon::Error);
  answer(box, IDOK);
  expect_ends(r);
  EXPECT_TRUE(file_is(readme_in(r.ws.temp_folder()), kReadme));
}

TEST(DialogSetup, ASetupCommandThatDoesNotStartLeavesTheFiles) {
  mvpack::PackageOptions opt = usual_options();
  opt.config.setup_command = "FEHLT.EXE /x";
  Started r(usual_zip(), opt);
  ASSERT_NO_FATAL_FAILURE(r.start());
  robot::press(r.dlg, IDOK);
  robot::MessageBoxInfo box = expect_box(r.proc, run_failed("FEHLT.EXE /x"), robot::Icon::None);
  answer(box, IDOK);
  expect_ends(r);
  EXPECT_TRUE(file_is(readme_in(r.ws.temp_folder()), kReadme));
}

TEST(DialogSetup, CloseDuringTheCommandAsksAndYesStillCleansUp) {
  Started r(usual_zip(), usual_options());
  SetupSeen s;
  ASSERT_NO_FATAL_FAILURE(r.start_setup(&s));
  const std::string expected = still_active("SETUP.EXE /test");

  robot::press(r.dlg, IDCANCEL);
  robot::MessageBoxInfo ask = expect_box(r.proc, expected, robot::Icon::Question);
  answer(ask, IDNO); // nothing changes: the command keeps running, the files stay
  EXPECT_TRUE(IsWindow(s.box));
  EXPECT_TRUE(file_is(readme_in(r.ws.temp_folder()), kReadme));

  robot::press(r.dlg, IDCANCEL);
  ask = expect_box(r.proc, expected, robot::Icon::Question);
  answer(ask, IDYES);
  // The clean-up runs at once, with the setup program still running.
  expect_ends(r);
  EXPECT_TRUE(IsWindow(s.box));
  EXPECT_FALSE(bench::exists(readme_in(r.ws.temp_folder())));
  EXPECT_FALSE(bench::exists(bench::join(r.ws.temp_folder(), "daten")));
  end_setup(s);
}

TEST(DialogSetup, EndSessionDuringTheCommandCleansUpButTheWaitGoesOn) {
  Started r(usual_zip(), usual_options());
  SetupSeen s;
  ASSERT_NO_FATAL_FAILURE(r.start_setup(&s));
  DWORD_PTR result = 0;
  ASSERT_TRUE(
      SendMessageTimeoutA(r.dlg, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 10000, &result));
  EXPECT_EQ(result, (DWORD_PTR)TRUE);
  EXPECT_FALSE(bench::exists(readme_in(r.ws.temp_folder())));
  // No stop request: the package still waits for its command.
  EXPECT_TRUE(r.proc.running());
  end_setup(s);
  expect_ends(r);
}

TEST(DialogSetup, WaitingForTheHelperSettlesThenCleansUp) {
  mvpack::PackageOptions opt = usual_options();
  opt.flags = FLAG_WAIT_FOR_HELPER;
  opt.helper_name = "MVHILFE"; // not running: the wait ends after the settle pause
  Started r(usual_zip(), opt);
  SetupSeen s;
  ASSERT_NO_FATAL_FAILURE(r.start_setup(&s));
  end_setup(s);
  expect_ends(r);
  EXPECT_FALSE(bench::exists(r.ws.temp_folder()));
}

TEST(DialogSetup, CloseWhileSettlingAsksAndCleansUp) {
  mvpack::PackageOptions opt = usual_options();
  opt.flags = FLAG_WAIT_FOR_HELPER;
  opt.helper_name = "MVHILFE";
  Started r(usual_zip(), opt);
  SetupSeen s;
  ASSERT_NO_FATAL_FAILURE(r.start_setup(&s));
  DWORD setup_pid = 0;
  GetWindowThreadProcessId(s.box, &setup_pid);
  HANDLE setup = OpenProcess(SYNCHRONIZE, FALSE, setup_pid);
  ASSERT_TRUE(setup);
  end_setup(s);
  WaitForSingleObject(setup, 10000);
  CloseHandle(setup);
  // The command has ended; the settle pause counts as the command still running.
  robot::press(r.dlg, IDCANCEL);
  robot::MessageBoxInfo ask = wait_box(r.proc);
  ASSERT_TRUE(ask.hwnd);
  EXPECT_EQ(ask.text, still_active("SETUP.EXE /test"));
  answer(ask, IDYES);
  expect_ends(r);
  EXPECT_FALSE(bench::exists(r.ws.temp_folder()));
}

// ---- wait mode ----------------------------------------------------------------------------------

class DialogWait : public ::testing::TestWithParam<bool> {
protected:
  // Runs a wait-mode package (by its flag or by /wait) up to "&Fertig".
  void SetUp() override {
    mvpack::PackageOptions opt = usual_options();
    opt.flags = GetParam() ? (uint32_t)FLAG_WAIT_MODE : 0u;
    r_ = std::make_unique<Started>(usual_zip(), opt);
    SetupSeen s;
    ASSERT_NO_FATAL_FAILURE(r_->start_setup(&s, GetParam() ? "" : " /wait"));
    // In wait mode Setup stays the default button.
    DWORD_PTR def = 0;
    SendMessageTimeoutA(r_->dlg, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &def);
    EXPECT_EQ(LOWORD(def), IDOK);
    end_setup(s);
    ASSERT_TRUE(robot::wait_until([&] { return robot::item_text(r_->dlg, IDOK) == kFertigLabel; }));
    EXPECT_TRUE(robot::item_enabled(r_->dlg, IDOK));
  }
  std::unique_ptr<Started> r_;
};

TEST_P(DialogWait, FertigAnsweredNoWaitsAndYesCleansUp) {
  robot::press(r_->dlg, IDOK);
  robot::MessageBoxInfo ask = expect_box(r_->proc, kConfirmDone, robot::Icon::Question);
  answer(ask, IDNO);
  EXPECT_EQ(robot::item_text(r_->dlg, IDOK), kFertigLabel);
  EXPECT_TRUE(file_is(readme_in(r_->ws.temp_folder()), kReadme));

  // "Sch&ließen" answered No: still waiting.
  robot::press(r_->dlg, IDCANCEL);
  ask = expect_box(r_->proc, kConfirmAbort, robot::Icon::Question);
  answer(ask, IDNO);
  EXPECT_TRUE(IsWindow(r_->dlg));

  robot::press(r_->dlg, IDOK);
  ask = expect_box(r_->proc, kConfirmDone, robot::Icon::Question);
  answer(ask, IDYES);
  expect_ends(*r_);
  EXPECT_FALSE(bench::exists(r_->ws.temp_folder()));
}

TEST_P(DialogWait, CloseAnsweredYesEndsAndLeavesTheFolder) {
  robot::press(r_->dlg, IDCANCEL);
  robot::MessageBoxInfo ask = expect_box(r_->proc, kConfirmAbort, robot::Icon::Question);
  answer(ask, IDYES);
  expect_ends(*r_);
  EXPECT_TRUE(file_is(readme_in(r_->ws.temp_folder()), kReadme));
}

INSTANTIATE_TEST_SUITE_P(ByFlagAndBySwitch, DialogWait, ::testing::Bool());

// ---- failures around the temporary folder -------------------------------------------------------

TEST(DialogFolder, NoFolderLeavesOnlyCloseAndInfo) {
  Started r(usual_zip(), usual_options());
  NewFolders fill(bench::windows_dir(), "MVT*"); // removed again at the end
  for (int n = 0; n < 100; ++n) {
    char name[16];
    wsprintfA(name, "MVT%05u", n);
    CreateDirectoryA(bench::join(bench::windows_dir(), name).c_str(), nullptr);
  }
  ASSERT_NO_FATAL_FAILURE(r.start());
  // The reserved name is taken between opening and Setup, and every numbered name exists.
  ASSERT_TRUE(bench::write_file(r.ws.temp_folder(), "belegt"));
  robot::press(r.dlg, IDOK);
  robot::MessageBoxInfo box = expect_box(r.proc, kNoTempdir, robot::Icon::Error);
  answer(box, IDOK);
  EXPECT_FALSE(robot::item_enabled(r.dlg, IDOK));
  robot::press(r.dlg, INFO_ID);
  answer(expect_box(r.proc, kCredit, robot::Icon::None), IDOK);
  robot::press(r.dlg, IDCANCEL);
  expect_ends(r);
}

// Renames the temporary folder away while the run is held in its question, so that the change
// into it fails once the run has ended, then answers No. The run must be in its last member
// then: a later member would create the folder again on its way.
void break_folder_during_run(Started &r, const std::string &moved) {
  robot::MessageBoxInfo ask = expect_box(r.proc, kAskCancel, robot::Icon::Question);
  ASSERT_TRUE(MoveFileA(r.ws.temp_folder().c_str(), moved.c_str())) << GetLastError();
  answer(ask, IDNO);
}

TEST(DialogFolder, ChangeFailureKeepsTheDialogAndSetupAgainUsesANumberedFolder) {
  // The setup program is the only member: the first poll comes during the last member.
  mvpack::ZipWriter zip;
  zip.add_file("SETUP.EXE", sample_setup(), 0);
  Started r(zip.finish(), usual_options());
  std::string moved = r.ws.path("verschoben");
  ASSERT_NO_FATAL_FAILURE(r.start());
  {
    HeldStill held(r.dlg);
    PostMessageA(r.dlg, WM_COMMAND, IDOK, 0);
    post_click(r.dlg);
  }
  ASSERT_NO_FATAL_FAILURE(break_folder_during_run(r, moved));
  robot::MessageBoxInfo box = expect_box(r.proc, kChdirFailed, robot::Icon::None);
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  // Put the folder back: the next Setup finds its name taken.
  ASSERT_TRUE(MoveFileA(moved.c_str(), r.ws.temp_folder().c_str()));
  answer(box, IDOK);
  ASSERT_TRUE(robot::wait_until([&] { return robot::item_enabled(r.dlg, IDOK); }));
  EXPECT_TRUE(IsWindow(r.dlg));

  NewFolders left(bench::windows_dir(), "MVT*");
  robot::press(r.dlg, IDOK);
  SetupSeen s = wait_setup();
  ASSERT_TRUE(s.box);
  std::string prefix = bench::windows_dir() + "\\MVT";
  EXPECT_EQ(s.folder.rfind(prefix, 0), 0u) << s.folder;
  end_setup(s);
  expect_ends(r);
  EXPECT_FALSE(bench::exists(s.folder));
  // The first folder is left behind with its files.
  std::string setup;
  EXPECT_TRUE(bench::read_file(bench::join(r.ws.temp_folder(), "SETUP.EXE"), &setup));
  EXPECT_EQ(mvpack::Bytes(setup.begin(), setup.end()), sample_setup());
}

TEST(DialogFolder, ChangeFailureInAutoModeEndsTheDialogAndKeepsTheFiles) {
  // One long member: auto mode starts the run by itself, and the test clicks once the member's
  // file is being written.
  const size_t size = 32u << 20;
  mvpack::ZipWriter zip;
  zip.add_file("NULL.BIN", mvpack::Bytes(size, 0));
  Started r(zip.finish(), usual_options());
  std::string moved = r.ws.path("verschoben");
  std::string member = r.ws.in_temp("NULL.BIN");
  ASSERT_NO_FATAL_FAILURE(r.start(" /auto"));
  ASSERT_TRUE(robot::wait_until([&] { return bench::exists(member); }));
  post_click(r.dlg);
  ASSERT_NO_FATAL_FAILURE(break_folder_during_run(r, moved));
  robot::MessageBoxInfo box = expect_box(r.proc, kChdirFailed, robot::Icon::None);
  ASSERT_TRUE(MoveFileA(moved.c_str(), r.ws.temp_folder().c_str()));
  answer(box, IDOK);
  expect_ends(r);
  std::string data;
  EXPECT_TRUE(bench::read_file(member, &data));
  EXPECT_EQ(data.size(), size);
  EXPECT_TRUE(data == std::string(size, '\0')) << "the member's content changed";
}

} // namespace
