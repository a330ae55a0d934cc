#include "setup/renamelist.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

// One deferred deletion as the clean-up does it: the file's text followed by exactly
// L + 10 zero bytes (the grown mapping), then the text cut to the returned size.
std::string schedule(const std::string &text, const char *path) {
  char line[300];
  uint32_t len = rename_line_format(line, sizeof line, path);
  EXPECT_GT(len, 0u);
  std::vector<uint8_t> view(text.begin(), text.end());
  view.resize(text.size() + len + RENAME_HEADER_LENGTH, 0);
  uint32_t size = rename_list_insert(view.data(), (uint32_t)text.size(), line, len);
  EXPECT_LE(size, view.size());
  return std::string(view.begin(), view.begin() + size);
}

} // namespace

TEST(RenameList, InsertsBehindTheFirstExactHeader) {
  struct Case {
    const char *name;
    std::string before;
    std::vector<const char *> paths;
    std::string after;
  } cases[] = {
      {"missing file", "", {"C:\\T\\a.dll"}, "[Rename]\r\nNUL=C:\\T\\a.dll\r\n"},
      {"header with other lines",
       "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\old\r\n[386Enh]\r\n",
       {"C:\\T\\a.dll"},
       "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\T\\a.dll\r\nNUL=C:\\old\r\n[386Enh]\r\n"},
      {"header at the very end", "[Rename]\r\n", {"C:\\a"}, "[Rename]\r\nNUL=C:\\a\r\n"},
      {"two files in reverse order",
       "",
       {"C:\\T\\first", "C:\\T\\second"},
       "[Rename]\r\nNUL=C:\\T\\second\r\nNUL=C:\\T\\first\r\n"},
      {"only the first header",
       "[Rename]\r\nNUL=x\r\n[Rename]\r\n",
       {"C:\\a"},
       "[Rename]\r\nNUL=C:\\a\r\nNUL=x\r\n[Rename]\r\n"},
      {"lower-case section",
       "[rename]\r\nNUL=C:\\old\r\n",
       {"C:\\a"},
       "[rename]\r\nNUL=C:\\old\r\n[Rename]\r\nNUL=C:\\a\r\n"},
      {"bare line feed",
       "[Rename]\nNUL=C:\\old\n",
       {"C:\\a"},
       "[Rename]\nNUL=C:\\old\n[Rename]\r\nNUL=C:\\a\r\n"},
      {"no final line break", "[boot]\r\nx=1", {"C:\\a"}, "[boot]\r\nx=1[Rename]\r\nNUL=C:\\a\r\n"},
      {"header cut off at the end", "[Rename]\r", {"C:\\a"}, "[Rename]\r[Rename]\r\nNUL=C:\\a\r\n"},
      {"search stops at a zero byte",
       std::string("x\0[Rename]\r\n", 12),
       {"C:\\a"},
       std::string("x\0[Rename]\r\n[Rename]\r\nNUL=C:\\a\r\n", 32)},
  };
  for (const Case &c : cases) {
    std::string text = c.before;
    for (const char *p : c.paths)
      text = schedule(text, p);
    EXPECT_EQ(text, c.after) << c.name;
  }
}

TEST(RenameList, LineFormatChecksItsBuffer) {
  const char *path = "C:\\TEMP\\MVSE1.tmp\\SETUP.EXE";
  const uint32_t len = 4 + (uint32_t)strlen(path) + 2;
  std::vector<char> buf(len + 1, 'x');
  ASSERT_EQ(rename_line_format(buf.data(), len + 1, path), len);
  EXPECT_EQ(std::string(buf.data()), std::string("NUL=") + path + "\r\n");

  std::vector<char> small(len, 'x');
  EXPECT_EQ(rename_line_format(small.data(), len, path), 0u);
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(len, 'x'));
  EXPECT_EQ(rename_line_format(small.data(), 0, path), 0u);
  EXPECT_EQ(rename_line_format(small.data(), 6, ""), 0u);
  EXPECT_EQ(rename_line_format(small.data(), 7, ""), 6u);
}
