// The stub started as a user starts it: its window, its texts, its exit code.
#include <gtest/gtest.h>

#include "tests/robot/robot.h"
#include "tests/wine/bench.h"

TEST(Skeleton, ShowsTheCommandLineTailAndExitsWithZero) {
  struct Case {
    std::string tail;
  } cases[] = {{" hello world"}, {""}, {" /auto -x"}};
  for (const auto &c : cases) {
    robot::Process p = robot::start(bench::command(bench::stub_path(), c.tail));
    ASSERT_TRUE(p.handle) << "could not start the stub";
    robot::MessageBoxInfo box = robot::wait_message_box(p.pid);
    ASSERT_TRUE(box.hwnd) << "no window for tail '" << c.tail << "'";
    EXPECT_EQ(box.caption, "Morvex Self-Extractor");
    EXPECT_EQ(box.text, c.tail);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    robot::press(box.hwnd, IDOK);
    DWORD code = 1;
    EXPECT_TRUE(robot::wait_exit(p, robot::kTimeout, &code));
    EXPECT_EQ(code, 0u);
    robot::close(p);
  }
}
