// The robot's own promise to the tests: a started program belongs to its Process object, so a
// test that stops at a failed assertion leaves nothing running.
#include <gtest/gtest.h>

#include "tests/wine/harness.h"

using namespace harness;

namespace {

// True while the program with this id still runs.
bool alive(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h)
    return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

} // namespace

TEST(Robot, AProgramRunsAsLongAsItsProcessObjectAndEndsWithIt) {
  Workspace ws;
  // prog_setup waits for a file that never comes (for two minutes at the most).
  std::vector<std::string> env = {"MVTEST_UNTIL=" + ws.path("never")};
  DWORD pid = 0;
  {
    robot::Process first = ws.start(bench::prog_path("prog_setup"), "", env);
    ASSERT_TRUE(first);
    pid = first.pid();
    robot::Process moved = std::move(first);
    EXPECT_FALSE(first) << "the moved-from object keeps no handle";
    EXPECT_TRUE(moved.running()) << "a move does not end the program";
    robot::Process other = ws.start(bench::prog_path("prog_setup"), "", env);
    DWORD other_pid = other.pid();
    other = std::move(moved);
    EXPECT_EQ(other.pid(), pid);
    EXPECT_FALSE(alive(other_pid)) << "assigning over an object ends its program";
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid)) << "the program outlived its Process object";
}
