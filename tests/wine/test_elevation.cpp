// A setup program that needs more rights than the stub has. Windows refuses its plain start with
// ERROR_ELEVATION_REQUIRED (740), and the stub then starts it through the shell, which asks the
// user for consent. Wine gives every process full rights and starts such a program plainly, so
// the refusal is played by dll_refuse: loaded into the running stub, it makes the stub's own
// CreateProcessA refuse a program whose manifest asks for requireAdministrator, as Windows does
// for an unelevated caller. The shell's start, the wait and the exit code are Wine's and the
// stub's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

// Loads a DLL into a running process through a thread of its own there.
bool load_into(const robot::Process &p, const std::string &dll) {
  void *name = VirtualAllocEx(p.handle(), nullptr, dll.size() + 1, MEM_COMMIT, PAGE_READWRITE);
  if (!name || !WriteProcessMemory(p.handle(), name, dll.c_str(), dll.size() + 1, nullptr))
    return false;
  // KERNEL32 lies at the same address in every process of the prefix.
  auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("KERNEL32"), "LoadLibraryA")));
  HANDLE thread = CreateRemoteThread(p.handle(), nullptr, 0, load, name, 0, nullptr);
  if (!thread)
    return false;
  DWORD module = 0;
  bool done = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 &&
              GetExitCodeThread(thread, &module) && module != 0;
  CloseHandle(thread);
  return done;
}

class Elevation : public ::testing::Test {
protected:
  void TearDown() override {
    proc_.close();
    remove_when_free(ws_);
  }

  // Starts a package whose SETUP.EXE is program (a file of the build's progs folder) with the
  // command, plays the unelevated Windows in it and presses Setup.
  void start(const Bytes &program, const std::string &command) {
    mvpack::ZipWriter zip;
    zip.add_file("SETUP.EXE", program, 0);
    zip.add_file("readme.txt", bytes_of("hi"));
    mvpack::PackageOptions o;
    o.flags = FLAG_EXIT_CODE; // no auto start: the refusal is in place before Setup
    o.config.setup_command = command;
    proc_ = ws_.start(ws_.place(build({zip.finish(), o}), "PAKET.EXE"), "",
                      {"MVTEST_RECORD=" + record_, "MVTEST_REFUSED=" + refused_, "MVTEST_EXIT=3010",
                       "MVTEST_RUN_MS=500"});
    ASSERT_TRUE(proc_);
    dlg_ = wait_main_dialog(proc_);
    ASSERT_TRUE(dlg_);
    ASSERT_TRUE(load_into(proc_, bench::dll_path("dll_refuse")));
    robot::press(dlg_, IDOK);
  }

  std::vector<std::string> refusals() const {
    std::string text;
    std::vector<std::string> out;
    bench::read_file(refused_, &text);
    for (size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
      out.push_back(upper(text.substr(pos, end - pos)));
    return out;
  }

  Workspace ws_;
  const std::string record_ = ws_.path("record.txt");
  const std::string refused_ = ws_.path("refused.txt");
  robot::Process proc_;
  HWND dlg_ = nullptr;
};

TEST_F(Elevation, TheRefusedProgramIsStartedThroughTheShellAndWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(
      start(mvpack::read_file(bench::prog_path("prog_admin")), "SETUP.EXE /S -x \"a b\""));
  DWORD code = 0;
  EXPECT_TRUE(proc_.wait_exit(60000, &code));
  EXPECT_EQ(code, 3010u) << "the stub passes on the exit code of the program it waited for";

  std::vector<Record> recs = read_records(record_);
  ASSERT_EQ(recs.size(), 1u) << "the program ran once";
  const std::string program = upper(bench::join(recs[0]["cwd"], "SETUP.EXE"));
  EXPECT_EQ(refusals(), std::vector<std::string>{program}) << "the plain start came first";
  EXPECT_EQ(upper(recs[0]["exe"]), program);
  EXPECT_EQ(upper(recs[0]["cwd"]), upper(ws_.temp_folder()));
  EXPECT_EQ(recs[0]["show"], "1,1") << "started by the shell, shown normally";
  const std::string args = "/S -x \"a b\"";
  EXPECT_EQ(recs[0]["cmd"].substr(recs[0]["cmd"].size() - args.size()), args);
}

// A copy of dll_refuse carries the same manifest but is no program at all: the shell cannot
// start it either, and only then does the stub report the failure.
TEST_F(Elevation, WhenTheShellFailsTooTheRunFailedMessageShows) {
  ASSERT_NO_FATAL_FAILURE(start(mvpack::read_file(bench::dll_path("dll_refuse")), "SETUP.EXE"));
  // The shell reports its own failure first, in a box of its own.
  robot::MessageBoxInfo box = wait_box(proc_);
  ASSERT_TRUE(box.hwnd);
  if (box.caption != kCaption) {
    answer(box, IDOK);
    box = wait_box(proc_);
    ASSERT_TRUE(box.hwnd);
  }
  EXPECT_EQ(box.text, run_failed("SETUP.EXE"));
  answer(box, IDOK);
  DWORD code = 0;
  EXPECT_TRUE(proc_.wait_exit(60000, &code));
  EXPECT_EQ(code, 1603u);
  EXPECT_EQ(refusals().size(), 1u);
  EXPECT_TRUE(read_records(record_).empty());
}

} // namespace
