// The stub as linked, before the builder has patched it: it must refuse to run, with its message.
#include <gtest/gtest.h>

#include "tests/wine/harness.h"

using namespace harness;

TEST(Skeleton, UnpatchedStubReportsAnIncompletePackageAndExitsWithZero) {
  Workspace ws;
  std::string stub = ws.place(stub_image(), "stub.exe");
  for (const std::string tail : {"", " hello world", " /auto -x"}) {
    SCOPED_TRACE("tail '" + tail + "'");
    robot::Process p = ws.start(stub, tail);
    ASSERT_TRUE(p) << "could not start the stub";
    robot::MessageBoxInfo box = expect_box(p, kIncomplete, robot::Icon::Error);
    ASSERT_TRUE(box.hwnd);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    finish(p, box);
  }
}
