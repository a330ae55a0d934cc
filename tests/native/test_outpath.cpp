#include "archive/outpath.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

const char kTemp[] = "C:\\TEMP\\MVSE1.tmp";

std::vector<std::string> walk(const char *path) {
  FolderWalk w;
  std::vector<std::string> out;
  EXPECT_TRUE(folder_walk_begin(&w, path)) << path;
  while (const char *p = folder_walk_next(&w))
    out.push_back(p);
  return out;
}

} // namespace

TEST(OutputPath, JoinsFolderAndName) {
  struct Case {
    const char *folder, *name, *path;
  } cases[] = {
      {kTemp, "setup.exe", "C:\\TEMP\\MVSE1.tmp\\setup.exe"},
      {kTemp, "disk1/data/a.cab", "C:\\TEMP\\MVSE1.tmp\\disk1\\data\\a.cab"},
      {kTemp, "\\lead.txt", "C:\\TEMP\\MVSE1.tmp\\lead.txt"},
      {kTemp, "/lead/x.txt", "C:\\TEMP\\MVSE1.tmp\\lead\\x.txt"},
      {"C:\\", "a.txt", "C:\\a.txt"},
      {"C:\\TEMP/", "a/b", "C:\\TEMP\\a\\b"}, // the folder's '/' counts; every '/' turns
      {kTemp, "./a/./b", "C:\\TEMP\\MVSE1.tmp\\.\\a\\.\\b"},
      {kTemp, "a..b/..c/d..", "C:\\TEMP\\MVSE1.tmp\\a..b\\..c\\d.."},
      {kTemp, "", "C:\\TEMP\\MVSE1.tmp\\"},
  };
  for (const Case &c : cases) {
    char out[OUTPATH_SIZE];
    ASSERT_EQ(build_output_path(c.folder, c.name, out), OUTPATH_OK) << c.name;
    EXPECT_STREQ(out, c.path) << c.name;
  }
}

TEST(OutputPath, BuildsInTheNameBuffer) {
  char buf[OUTPATH_SIZE] = "/sub/file.txt";
  ASSERT_EQ(build_output_path(kTemp, buf, buf), OUTPATH_OK);
  EXPECT_STREQ(buf, "C:\\TEMP\\MVSE1.tmp\\sub\\file.txt");
}

TEST(OutputPath, NamesThatReachOutsideAreRefused) {
  const char *names[] = {
      "..",   "../x",    "a/../b",       "a\\..\\..\\b",     "a/..",
      "...",  "x/.../y", "x/.. /y",      "x/. ./y",          "C:\\x",
      "C:x",  "a:b",     "file.txt:ads", "//server/share/x", "\\\\server\\x",
      "/\\x", "\\/x",
  };
  for (const char *name : names) {
    EXPECT_EQ(check_member_name(name), OUTPATH_UNSAFE) << name;
    char out[OUTPATH_SIZE] = "untouched";
    EXPECT_EQ(build_output_path(kTemp, name, out), OUTPATH_UNSAFE) << name;
    EXPECT_STREQ(out, "untouched") << name;
    EXPECT_EQ(build_folder_entry_path(kTemp, name, out), OUTPATH_UNSAFE) << name;
    EXPECT_STREQ(out, "untouched") << name;
  }
  for (const char *name : {"/x", "\\x", ".", "./x", ". /x", "a b/c", "x.", ".hidden"})
    EXPECT_EQ(check_member_name(name), OUTPATH_OK) << name;
}

TEST(OutputPath, LongestPathFitsOneByteMoreIsRefused) {
  std::string folder(200, 'f');
  size_t room = OUTPATH_SIZE - 1 - folder.size() - 1; // 263 bytes of path, the joining backslash
  std::string name(room, 'n');
  char out[OUTPATH_SIZE];
  ASSERT_EQ(build_output_path(folder.c_str(), name.c_str(), out), OUTPATH_OK);
  EXPECT_EQ(strlen(out), OUTPATH_SIZE - 1u);

  // A dropped leading separator does not count.
  std::string lead = "/" + name;
  EXPECT_EQ(build_output_path(folder.c_str(), lead.c_str(), out), OUTPATH_OK);
  EXPECT_EQ(build_folder_entry_path(folder.c_str(), lead.c_str(), out), OUTPATH_TOO_LONG);

  name += 'n';
  strcpy(out, "untouched");
  EXPECT_EQ(build_output_path(folder.c_str(), name.c_str(), out), OUTPATH_TOO_LONG);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(build_folder_entry_path(folder.c_str(), name.c_str(), out), OUTPATH_TOO_LONG);

  std::string huge_folder(OUTPATH_SIZE, 'f');
  EXPECT_EQ(build_output_path(huge_folder.c_str(), "a", out), OUTPATH_TOO_LONG);
}

TEST(OutputPath, FolderEntryKeepsTheNameAsStored) {
  char out[OUTPATH_SIZE];
  ASSERT_EQ(build_folder_entry_path(kTemp, "sub/dir/", out), OUTPATH_OK);
  EXPECT_STREQ(out, "C:\\TEMP\\MVSE1.tmp\\sub/dir/");
  ASSERT_EQ(build_folder_entry_path(kTemp, "/sub/", out), OUTPATH_OK);
  EXPECT_STREQ(out, "C:\\TEMP\\MVSE1.tmp\\/sub/");
  ASSERT_EQ(build_folder_entry_path("C:\\TEMP/", "d/", out), OUTPATH_OK);
  EXPECT_STREQ(out, "C:\\TEMP/d/");
}

TEST(FileNamePart, AfterTheLastSeparator) {
  struct Case {
    const char *path;
    size_t offset;
  } cases[] = {
      {"C:\\TEMP\\a.txt", 8},
      {"a.txt", 0},
      {"dir/sub\\x", 8},
      {"dir\\", 4},
      {"\\a", 0},
      {"\\", 0},
      {"/", 0},
      {"", 0},
      {"\\\\srv\\x", 6},
  };
  for (const Case &c : cases)
    EXPECT_EQ(file_name_part(c.path), c.path + c.offset) << c.path;
}

TEST(TrailingBackslash, DroppedUnlessAfterBackslashOrColon) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"C:\\TEMP\\", "C:\\TEMP"},
      {"C:\\", "C:\\"},
      {"D:\\WORK\\\\", "D:\\WORK\\\\"},
      {"\\", ""},
      {"C:\\TEMP", "C:\\TEMP"},
      {"C:\\TEMP/", "C:\\TEMP/"},
      {"", ""},
      {"x\\", "x"},
  };
  for (const Case &c : cases) {
    std::string s = c.in;
    trim_trailing_backslash(&s[0]);
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

TEST(FolderWalk, YieldsEachFolderToEnsure) {
  struct Case {
    const char *path;
    std::vector<std::string> folders;
  } cases[] = {
      {"C:\\TEMP\\MVSE1.tmp\\a\\b.txt",
       {"C:\\TEMP", "C:\\TEMP\\MVSE1.tmp", "C:\\TEMP\\MVSE1.tmp\\a"}},
      {"C:\\TEMP\\MVSE1.tmp\\a\\", {"C:\\TEMP", "C:\\TEMP\\MVSE1.tmp", "C:\\TEMP\\MVSE1.tmp\\a"}},
      {"C:\\f.txt", {}},
      {"C:f", {}},
      {"\\\\srv\\share\\a\\b\\f.txt", {"\\\\srv\\share\\a", "\\\\srv\\share\\a\\b"}},
      {"\\\\srv\\share\\f.txt", {}},
      {"\\\\srv\\share\\", {}},
      {"\\\\srv\\share", {}},
      {"\\\\srv", {}},
      {"\\a\\b\\f", {"\\a", "\\a\\b"}},
      {"/a/f", {"/a"}},
      {"a/b/f", {"a", "a\\b"}}, // the cut is put back as a backslash
      {"f.txt", {}},
      {"", {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(walk(c.path), c.folders) << c.path;
}

TEST(FolderWalk, PathTooLongGivesAnEmptyWalk) {
  std::string path(OUTPATH_SIZE, 'a');
  path[3] = '\\';
  FolderWalk w;
  EXPECT_FALSE(folder_walk_begin(&w, path.c_str()));
  EXPECT_EQ(folder_walk_next(&w), nullptr);

  path.resize(OUTPATH_SIZE - 1);
  ASSERT_TRUE(folder_walk_begin(&w, path.c_str()));
  EXPECT_STREQ(folder_walk_next(&w), "aaa");
  EXPECT_EQ(folder_walk_next(&w), nullptr);
}
