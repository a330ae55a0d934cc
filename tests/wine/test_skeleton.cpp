// The stub as linked, before the builder has patched it: it must refuse to run, with its message.
#include <gtest/gtest.h>

#include "tests/robot/robot.h"
#include "tests/wine/bench.h"

TEST(Skeleton, UnpatchedStubReportsAnIncompletePackageAndExitsWithZero) {
  std::string dir = bench::fresh_dir("skeleton");
  std::string stub = bench::join(dir, "stub.exe");
  ASSERT_TRUE(CopyFileA(bench::stub_path().c_str(), stub.c_str(), FALSE));
  for (const std::string tail : {"", " hello world", " /auto -x"}) {
    robot::Process p = robot::start(bench::command(stub, tail), {}, dir);
    ASSERT_TRUE(p.handle) << "could not start the stub";
    robot::MessageBoxInfo box = robot::wait_message_box(p.pid);
    ASSERT_TRUE(box.hwnd) << "no window for tail '" << tail << "'";
    EXPECT_EQ(box.caption, "Morvex Self-Extractor");
    EXPECT_EQ(box.text, "This is an incomplete self-extractor;\nplease re-create the file and try "
                        "again.");
    EXPECT_EQ(box.icon, robot::Icon::Error);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    robot::press(box.hwnd, IDOK);
    DWORD code = 1;
    EXPECT_TRUE(robot::wait_exit(p, robot::kTimeout, &code));
    EXPECT_EQ(code, 0u);
    robot::close(p);
  }
}
