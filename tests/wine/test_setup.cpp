// The setup command after the extraction: which program starts, where and how, what a failed
// start shows, and the waits for the installer's clean-up program. Real packages run on Wine;
// prog_setup plays the setup command and the clean-up program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

std::string parent_of(const std::string &path) {
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct PackageRecipe {
  std::string command = "SETUP.EXE";
  uint32_t flags = FLAG_AUTO_START;
  std::string helper;
  std::vector<std::string> setup_names = {"SETUP.EXE"}; // archive names that get prog_setup
};

class SetupCommand : public ::testing::Test {
protected:
  void TearDown() override {
    bench::write_file(release_, ""); // lets every test program still running end
  }

  // Writes the package into the work folder and returns its path.
  std::string package(const PackageRecipe &recipe) {
    Bytes prog = mvpack::read_file(bench::prog_path("prog_setup"));
    mvpack::ZipWriter zip;
    for (const std::string &name : recipe.setup_names)
      zip.add_file(name, prog, 0); // stored: quick to build and to extract
    zip.add_file("readme.txt", Bytes{'h', 'i'});
    mvpack::PackageOptions opt;
    opt.flags = recipe.flags;
    opt.helper_name = recipe.helper;
    opt.config.setup_command = recipe.command;
    return ws_.place(build({zip.finish(), opt}), "PACKAGE.EXE");
  }

  // Starts a program in the work folder, TMP and TEMP naming tmp_; entries of env override the
  // defaults.
  robot::Process run(const std::string &program, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> env = {"TMP=" + tmp_, "TEMP=" + tmp_, "MVTEST_RECORD=" + record_};
    env.insert(env.end(), extra.begin(), extra.end());
    return ws_.start(program, "", env);
  }

  // The installer's clean-up program (prog_setup as _MVDEL.exe) next to the package, where the
  // system's search finds it first; it runs until the release file appears.
  robot::Process start_cleanup_program() {
    std::string helper = ws_.path("_MVDEL.exe");
    EXPECT_TRUE(CopyFileA(bench::prog_path("prog_setup").c_str(), helper.c_str(), FALSE));
    return run(helper, {"MVTEST_SELF=1", "MVTEST_UNTIL=" + release_, "MVTEST_RECORD="});
  }
  // Starts a package that waits for the clean-up program named helper after its command.
  robot::Process start_waiting_package(const std::string &helper) {
    PackageRecipe recipe;
    recipe.flags |= FLAG_WAIT_FOR_HELPER;
    recipe.helper = helper;
    return run(package(recipe));
  }

  std::vector<Record> records() const { return read_records(record_); }
  Record wait_record() {
    EXPECT_TRUE(robot::wait_until([&] { return !records().empty(); }, 60000))
        << "the setup command never ran";
    std::vector<Record> r = records();
    return r.empty() ? Record() : r[0];
  }

  Workspace ws_;
  std::string tmp_ = ws_.tmp();
  const std::string record_ = ws_.path("record.txt");
  const std::string release_ = ws_.path("release");
};

// ---- launch -------------------------------------------------------------------------------------

struct LaunchCase {
  const char *name;
  std::string command;
  std::vector<std::string> setup_names;
  std::string runs; // path of the program that must run, below the temporary folder
  bool neighbour;   // a different SETUP.EXE lies next to the package file
};

TEST_F(SetupCommand, TheProgramOfThePackageRunsInTheTemporaryFolderWithItsWholeCommandLine) {
  const LaunchCase cases[] = {
      {"plain name", "SETUP.EXE", {"SETUP.EXE"}, "SETUP.EXE", false},
      {"same name next to the package", "SETUP.EXE", {"SETUP.EXE"}, "SETUP.EXE", true},
      {"arguments", "SETUP.EXE /S  -x \"a b\"", {"SETUP.EXE"}, "SETUP.EXE", true},
      {"blanks in front", "  SETUP.EXE /S", {"SETUP.EXE"}, "SETUP.EXE", true},
      {"no extension, other case", "setup /S", {"SETUP.EXE"}, "SETUP.EXE", true},
      {"quoted name", "\"SETUP.EXE\" /S", {"SETUP.EXE"}, "SETUP.EXE", true},
      {"quoted long name", "\"My Setup.exe\" /S", {"My Setup.exe"}, "My Setup.exe", true},
      {"name with a folder", "BIN\\SETUP.EXE /S", {"BIN/SETUP.EXE"}, "BIN\\SETUP.EXE", false},
  };
  for (const LaunchCase &c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(record_.c_str());
    PackageRecipe recipe;
    recipe.command = c.command;
    recipe.setup_names = c.setup_names;
    std::string pkg = package(recipe);
    std::string neighbour = ws_.path("SETUP.EXE");
    DeleteFileA(neighbour.c_str());
    if (c.neighbour) {
      ASSERT_TRUE(CopyFileA(bench::prog_path("prog_setup").c_str(), neighbour.c_str(), FALSE));
    }

    robot::Process p = run(pkg);
    EXPECT_TRUE(p.wait_exit(60000));
    std::vector<Record> recs = records();
    ASSERT_EQ(recs.size(), 1u) << "exactly one program ran";
    Record r = recs[0];
    EXPECT_EQ(upper(parent_of(r["cwd"])), upper(tmp_)) << r["cwd"];
    EXPECT_EQ(upper(r["exe"]), upper(bench::join(r["cwd"], c.runs)));
    EXPECT_EQ(r["cmd"], c.command);
    EXPECT_EQ(r["show"], "1,10") << "STARTF_USESHOWWINDOW with SW_SHOWDEFAULT";
    EXPECT_FALSE(bench::exists(r["cwd"])) << "the temporary folder is removed afterwards";
  }
}

TEST_F(SetupCommand, AProgramOutsideThePackageIsFoundByTheSystemSearch) {
  PackageRecipe recipe;
  // cmd.exe lives in the system folder; it writes its current folder into the file %MVOUT%.
  recipe.command = "cmd.exe /c cd>%MVOUT%";
  std::string out = ws_.path("cd.txt");
  robot::Process p = run(package(recipe), {"MVOUT=" + out});
  EXPECT_TRUE(p.wait_exit(60000));
  std::string text;
  ASSERT_TRUE(bench::read_file(out, &text)) << "cmd.exe did not run";
  EXPECT_EQ(upper(parent_of(text.substr(0, text.find_first_of("\r\n")))), upper(tmp_)) << text;
}

TEST_F(SetupCommand, TheShellLaunchIsUsedOnlyWithBothFlagBits) {
  struct Case {
    const char *name;
    uint32_t flags;
    const char *show; // what the started program sees in its start-up information
  } cases[] = {
      {"neither", 0, "1,10"},
      {"shell launch only", FLAG_SHELL_LAUNCH, "1,10"},
      {"resolve shell only", FLAG_RESOLVE_SHELL, "1,10"},
      {"both", FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL, "1,1"},
  };
  // A different SETUP.EXE next to the package: the shell launch must not take it either.
  ASSERT_TRUE(
      CopyFileA(bench::prog_path("prog_setup").c_str(), ws_.path("SETUP.EXE").c_str(), FALSE));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(record_.c_str());
    PackageRecipe recipe;
    recipe.flags |= c.flags;
    robot::Process p = run(package(recipe));
    EXPECT_TRUE(p.wait_exit(60000));
    std::vector<Record> recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["show"], c.show);
    EXPECT_EQ(upper(recs[0]["exe"]), upper(bench::join(recs[0]["cwd"], "SETUP.EXE")));
    EXPECT_EQ(upper(parent_of(recs[0]["cwd"])), upper(tmp_));
    // The console host that Wine starts for a console program launched through the shell runs on
    // in the temporary folder for a moment after the program has ended; the clean-up waits for
    // the folder to come free.
    EXPECT_FALSE(bench::exists(recs[0]["cwd"])) << "the temporary folder is removed afterwards";
  }
  EXPECT_TRUE(remove_when_free(ws_));
}

TEST_F(SetupCommand, AFailedStartShowsTheRunFailedMessageWithTheCommandAndKeepsTheFiles) {
  struct Case {
    const char *name;
    uint32_t flags;
    std::string command;
  } cases[] = {
      {"plain start", 0, "NOSUCH.EXE /x"},
      {"shell launch", FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL, "NOSUCH.EXE"},
      {"name of a folder of the package", 0, "BIN"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe recipe;
    recipe.flags = 0; // the dialog stays until the robot presses Setup
    recipe.flags |= c.flags;
    recipe.command = c.command;
    recipe.setup_names = {"BIN/SETUP.EXE"};
    robot::Process p = run(package(recipe));
    HWND dlg = wait_main_dialog(p);
    ASSERT_TRUE(dlg);
    robot::press(dlg, IDOK);
    robot::MessageBoxInfo box = expect_box(p, run_failed(c.command), robot::Icon::None, 60000);
    ASSERT_TRUE(box.hwnd);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(box.owner, dlg);
    robot::press(box.hwnd, IDOK);
    EXPECT_TRUE(p.wait_exit(60000));
    // Nothing ran, and the extracted files stay where they are.
    EXPECT_TRUE(records().empty());
    std::vector<std::string> left = bench::list_tree(tmp_);
    ASSERT_FALSE(left.empty());
    std::string folder = bench::join(tmp_, left[0]);
    EXPECT_TRUE(bench::exists(bench::join(folder, "BIN\\SETUP.EXE"))) << folder;
    bench::remove_tree(tmp_);
    CreateDirectoryA(tmp_.c_str(), nullptr);
  }
}

// ---- waits for the clean-up program -------------------------------------------------------------

TEST_F(SetupCommand, WithoutACleanupProgramTheStubStillSettlesForTenSeconds) {
  robot::Process p = start_waiting_package("_MVNONE");
  Record r = wait_record();
  DWORD code = 1;
  ASSERT_TRUE(p.wait_exit(60000, &code));
  DWORD ended = GetTickCount();
  EXPECT_EQ(code, 0u);
  // The setup command noted its start; the settle came after its end.
  EXPECT_GE(ended - (DWORD)std::stoul(r["tick"]), 10000u);
  EXPECT_FALSE(bench::exists(r["cwd"]));
}

TEST_F(SetupCommand, ARunningCleanupProgramHoldsTheCleanupWhileTheDialogStaysResponsive) {
  // A base folder of 180 characters: longer than the 128 characters an OFSTRUCT can name (the
  // in-use test must not depend on the length of the current folder's path), and short enough
  // for the stub to use it (218 at the most) and to clean up behind the command.
  tmp_ = bench::folder_of_length(tmp_, 180);
  ASSERT_EQ(tmp_.size(), 180u);
  robot::Process h = start_cleanup_program();
  robot::Process p = start_waiting_package("_MVDEL");
  HWND dlg = wait_main_dialog(p);
  ASSERT_TRUE(dlg);
  Record r = wait_record();
  DWORD setup_tick = (DWORD)std::stoul(r["tick"]);
  // Past the settle, into the clean-up program wait.
  robot::wait_until([&] { return GetTickCount() - setup_tick > 12000; }, 30000);

  robot::press(dlg, IDCANCEL);
  robot::MessageBoxInfo box = robot::wait_message_box(p.pid());
  ASSERT_TRUE(box.hwnd) << "the dialog did not answer during the wait";
  EXPECT_EQ(box.text, still_active("SETUP.EXE"));
  EXPECT_EQ(box.icon, robot::Icon::Question);
  robot::press(box.hwnd, IDNO);
  EXPECT_TRUE(robot::wait_until([&] { return !robot::is_message_box(box.hwnd); }));

  // Still waiting: nothing has been removed while the clean-up program runs.
  EXPECT_TRUE(bench::exists(r["cwd"]));
  EXPECT_TRUE(p.running());

  bench::write_file(release_, "");
  EXPECT_TRUE(h.wait_exit(30000));
  EXPECT_TRUE(p.wait_exit(30000)) << "the wait did not notice the program had gone";
  EXPECT_FALSE(bench::exists(r["cwd"]));
}

TEST_F(SetupCommand, AQuitMessageEndsTheCleanupProgramWait) {
  robot::Process h = start_cleanup_program();
  robot::Process p = start_waiting_package("_MVDEL");
  HWND dlg = wait_main_dialog(p);
  ASSERT_TRUE(dlg);
  Record r = wait_record();
  DWORD thread = GetWindowThreadProcessId(dlg, nullptr);
  // The settle drops a quit message; the clean-up program wait ends on one. Keep posting until
  // the wait has taken one.
  DWORD code = 1;
  EXPECT_TRUE(robot::wait_until(
      [&] {
        PostThreadMessageA(thread, WM_QUIT, 0, 0);
        return p.wait_exit(500, &code);
      },
      60000));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(h.running()) << "the clean-up program still runs";
}

} // namespace
