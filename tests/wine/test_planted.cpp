// Files planted beside a downloaded package by someone else who can write there: a program named
// like the setup command's program, and DLLs named like the system's. Neither may run: the setup
// program is the package's own or the system's, found by its full path, and DLLs come from the
// system folder only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

struct PlantedProgram {
  const char *name;
  std::string command;
  uint32_t flags;
  std::vector<std::string> members; // names that get prog_setup in the package
  std::string planted;              // where a copy of prog_setup lies beside the package
  std::string runs;                 // the program that must run: "T:" + a path in the temporary
                                    // folder, "W:" + a path in the work folder, or "" for none
                                    // of the test's (a program of the system)
  DWORD exit_code;                  // with the exit-code flag
};

const PlantedProgram kPrograms[] = {
    {"a program in a folder of the package",
     "BIN\\SETUP.EXE /S",
     0,
     {"BIN/SETUP.EXE"},
     "BIN\\SETUP.EXE",
     "T:BIN\\SETUP.EXE",
     0},
    {"the same through the shell launch",
     "BIN\\SETUP.EXE",
     FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL,
     {"BIN/SETUP.EXE"},
     "BIN\\SETUP.EXE",
     "T:BIN\\SETUP.EXE",
     0},
    {"a program of the system", "cmd /c exit 5", 0, {}, "cmd.exe", "", 5},
    {"a program along PATH", "MVTOOL /x", 0, {}, "MVTOOL.EXE", "W:tools\\MVTOOL.EXE", 0},
};

TEST(Planted, AProgramBesideThePackageNeverRunsInPlaceOfTheSetupProgram) {
  for (const PlantedProgram &c : kPrograms) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    std::string record = ws.path("record.txt");
    // The planted copy and the one on PATH both record where they run.
    std::string tools = ws.path("tools");
    ASSERT_TRUE(CreateDirectoryA(tools.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(bench::prog_path("prog_setup").c_str(),
                          bench::join(tools, "MVTOOL.EXE").c_str(), FALSE));
    std::string planted = ws.path(c.planted);
    CreateDirectoryA(ws.path("BIN").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(bench::prog_path("prog_setup").c_str(), planted.c_str(), FALSE));

    mvpack::PackageOptions o;
    o.flags = c.flags | FLAG_AUTO_START | FLAG_EXIT_CODE;
    o.config.setup_command = c.command;
    char path[32768];
    DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    robot::Process p =
        ws.start(ws.place(build({program_zip(c.members), o}), "PAKET.EXE"), "",
                 {"MVTEST_RECORD=" + record,
                  "PATH=" + std::string(path, n < sizeof path ? n : 0) + ";" + tools});
    DWORD code = 99;
    EXPECT_TRUE(p.wait_exit(60000, &code));
    EXPECT_EQ(code, c.exit_code);

    std::vector<Record> recs = read_records(record);
    if (c.runs.empty()) {
      EXPECT_EQ(recs.size(), 0u) << "ran: " << recs[0]["exe"];
      continue;
    }
    ASSERT_EQ(recs.size(), 1u);
    std::string want = c.runs.substr(2);
    want = c.runs[0] == 'T' ? bench::join(recs[0]["cwd"], want) : ws.path(want);
    EXPECT_EQ(upper(recs[0]["exe"]), upper(want));
    if (!(c.flags & FLAG_SHELL_LAUNCH)) {
      EXPECT_EQ(recs[0]["cmd"], c.command) << "the command line is the setup command as it is";
    }
    p.close();
    remove_when_free(ws);
  }
}

// Under Wine the shell library loads shcore.dll; Windows loads others on the program's behalf.
// A copy of dll_mark under each name leaves a mark when it is loaded.
TEST(Planted, NoDllBesideThePackageIsLoaded) {
  const char *names[] = {"shcore.dll", "shell32.dll", "shlwapi.dll", "comctl32.dll", "uxtheme.dll"};
  Workspace ws;
  for (const char *name : names)
    ASSERT_TRUE(CopyFileA(bench::dll_path("dll_mark").c_str(), ws.path(name).c_str(), FALSE));
  // The shell launch: the shell library does its work inside the stub.
  mvpack::PackageOptions o;
  o.flags = FLAG_AUTO_START | FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL;
  o.config.setup_command = "SETUP.EXE";
  robot::Process p = ws.start(ws.place(build({program_zip(), o}), "PAKET.EXE"));
  DWORD code = 99;
  EXPECT_TRUE(p.wait_exit(60000, &code));
  EXPECT_EQ(code, 0u);
  for (const char *name : names)
    EXPECT_FALSE(bench::exists(ws.path(std::string(name) + ".loaded"))) << name << " was loaded";
  p.close();
  remove_when_free(ws);
}

} // namespace
