/*
 * Tests the routines that turn an archive member name into a Windows output path under an
 * extraction folder. build_output_path joins folder and name, turns every '/' into a backslash and
 * drops one leading separator from the name. build_folder_entry_path applies the same name rules
 * and length limit but appends the name's bytes as stored. check_member_name holds the rules both
 * share, and a refused or too long result leaves the caller's buffer as it was. The helpers
 * file_name_part and trim_trailing_backslash are tested alone, as is FolderWalk, which is used as
 * folder_walk_begin followed by folder_walk_next until it returns null.
 */
#include "archive/outpath.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

// Extraction folder for most cases; only its text matters, as the prefix expected in every joined
// path.
const char kTemp[] = "C:\\TEMP\\MVSE1.tmp";

// Collects the strings folder_walk_next yields, in order, copying each at once into a std::string.
// A failed begin is recorded as a test failure, but the loop still runs and, as the too-long test
// shows, gets null at once.
std::vector<std::string> walk(const char *path) {
  FolderWalk w;
  std::vector<std::string> out;
  EXPECT_TRUE(folder_walk_begin(&w, path)) << path;
  while (const char *p = folder_walk_next(&w))
    out.push_back(p);
  return out;
}

} // namespace

// One separator joins folder and name: the name's leading '\\' or '/' is dropped, and a folder
// already ending in '\\' or '/' gets no second one. '.' and '..' inside longer components pass
// through unchanged, and an empty name yields the folder plus one backslash.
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
      {kTemp, "a..b/..c/d..e", "C:\\TEMP\\MVSE1.tmp\\a..b\\..c\\d..e"},
      {kTemp, "", "C:\\TEMP\\MVSE1.tmp\\"},
  };
  for (const Case &c : cases) {
    char out[OUTPATH_SIZE];
    ASSERT_EQ(build_output_path(c.folder, c.name, out), OUTPATH_OK) << c.name;
    EXPECT_STREQ(out, c.path) << c.name;
  }
}

// Name and output share one buffer. The expected result shows the whole name still lands after the
// folder prefix, even though that prefix is written over the name's first bytes.
TEST(OutputPath, BuildsInTheNameBuffer) {
  char buf[OUTPATH_SIZE] = "/sub/file.txt";
  ASSERT_EQ(build_output_path(kTemp, buf, buf), OUTPATH_OK);
  EXPECT_STREQ(buf, "C:\\TEMP\\MVSE1.tmp\\sub\\file.txt");
}

// Every name rule, with the names that must stay allowed beside the ones refused. A refused name
// is refused the same way as a file and as a folder entry, and nothing is written for it.
TEST(OutputPath, NameRules) {
  struct Case {
    const char *name;
    bool safe;
  } cases[] = {
      // Reaching outside: parent components, drives, streams, rooted and network names.
      {"..", false},
      {"../x", false},
      {"a/../b", false},
      {"a\\..\\..\\b", false},
      {"a/..", false},
      {"...", false},
      {"x/.../y", false},
      {"x/.. /y", false},
      {"x/. ./y", false},
      {"C:\\x", false},
      {"C:x", false},
      {"a:b", false},
      {"file.txt:ads", false},
      {"//server/share/x", false},
      {"\\\\server\\x", false},
      {"/\\x", false},
      {"\\/x", false},
      {"/x", true},
      {"\\x", true},
      {".", true},
      {"./x", true},
      {"a b/c", true},
      {".hidden", true},
      {"a..b/..c/d..e", true},
      {"dir/", true}, // a folder entry's empty last component
      // Trailing dots and blanks, which the system strips: two names would meet.
      {"x.", false},
      {"a.txt.", false},
      {"b.txt ", false},
      {"dir./x", false},
      {"dir /x", false},
      {". /x", false},
      {" ", false},
      {"x./", false},
      {" x", true},
      {"x .y", true},
      // Devices in any component, any case, with an extension, blanks or dots behind.
      {"CON", false},
      {"con", false},
      {"Prn.txt", false},
      {"aux .c", false},
      {"nul.tar.gz", false},
      {"sub/NUL/x.txt", false},
      {"sub/nul/", false},
      {"Com1", false},
      {"com9.log", false},
      {"LPT1.", false},
      {"lpt5 ", false},
      {"COM0", false},
      {"lpt0.txt", false},
      {"CONIN$", false},
      {"conout$.txt", false},
      {"clock$", false},
      {"COM\xB9", false},         // superscript one, code page 1252
      {"lpt\xB2.txt", false},     // superscript two
      {"COM\xC2\xB3", false},     // superscript three, UTF-8
      {"d/Lpt\xC2\xB9.x", false}, // superscript one, UTF-8
      {"CONSOLE", true},
      {"NULL.BIN", true},
      {"xnul", true},
      {"con_x.txt", true},
      {"COM10", true},
      {"LPT", true},
      {"COM", true},
      {"COM\xB4", true},     // an acute accent, not a digit
      {"COM\xB9\xB9", true}, // no device has two digits
      {"COM\xC3\xB9", true}, // UTF-8 of u with grave
      {"my.con", true},
      {"aux-info/readme", true},
      // Characters no Windows name holds.
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"what?", false},
      {"*.txt", false},
      {"tab\there", false},
      {"\x1F", false},
      {"sub\x01/x", false},
      {"\x7F\x80\xFF", true},
      {"Gr\xC3\xB6\xC3\x9F"
       "e/\xE6\x97\xA5\xE6\x9C\xAC.txt",
       true}, // UTF-8
  };
  // Each name goes through all three entry points with the same expected verdict. out starts as
  // "untouched", so a refusal can be seen to have written nothing.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_member_name(c.name), c.safe ? OUTPATH_OK : OUTPATH_UNSAFE);
    char out[OUTPATH_SIZE] = "untouched";
    EXPECT_EQ(build_output_path(kTemp, c.name, out), c.safe ? OUTPATH_OK : OUTPATH_UNSAFE);
    if (!c.safe)
      EXPECT_STREQ(out, "untouched");
    // A safe name was just written into out, so the marker is put back before the folder-entry
    // call is checked.
    strcpy(out, "untouched");
    EXPECT_EQ(build_folder_entry_path(kTemp, c.name, out), c.safe ? OUTPATH_OK : OUTPATH_UNSAFE);
    if (!c.safe)
      EXPECT_STREQ(out, "untouched");
  }
}

// Text of OUTPATH_SIZE - 1 bytes plus its terminator fits. A 200-byte folder and a name of room
// bytes make 200 + 1 + room = OUTPATH_SIZE - 1, the limit exactly.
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
  // The folder entry keeps the leading '/' as stored, so the same name runs one byte over the
  // limit there.
  EXPECT_EQ(build_folder_entry_path(folder.c_str(), lead.c_str(), out), OUTPATH_TOO_LONG);

  // One byte past the limit: refused, and the buffer keeps its marker.
  name += 'n';
  strcpy(out, "untouched");
  EXPECT_EQ(build_output_path(folder.c_str(), name.c_str(), out), OUTPATH_TOO_LONG);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(build_folder_entry_path(folder.c_str(), name.c_str(), out), OUTPATH_TOO_LONG);

  // A folder that fills the buffer by itself is refused even with a one-byte name.
  std::string huge_folder(OUTPATH_SIZE, 'f');
  EXPECT_EQ(build_output_path(huge_folder.c_str(), "a", out), OUTPATH_TOO_LONG);
}

// Only the joining backslash is added, and none after a folder ending in '/'. The name keeps its
// '/' separators and its leading '/'.
TEST(OutputPath, FolderEntryKeepsTheNameAsStored) {
  char out[OUTPATH_SIZE];
  ASSERT_EQ(build_folder_entry_path(kTemp, "sub/dir/", out), OUTPATH_OK);
  EXPECT_STREQ(out, "C:\\TEMP\\MVSE1.tmp\\sub/dir/");
  ASSERT_EQ(build_folder_entry_path(kTemp, "/sub/", out), OUTPATH_OK);
  EXPECT_STREQ(out, "C:\\TEMP\\MVSE1.tmp\\/sub/");
  ASSERT_EQ(build_folder_entry_path("C:\\TEMP/", "d/", out), OUTPATH_OK);
  EXPECT_STREQ(out, "C:\\TEMP/d/");
}

// The offset is just past the last '\\' or '/', or 0 when there is none. For "dir\\" it points at
// the terminating byte, which gives an empty name.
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

// One trailing backslash goes unless the byte before it is '\\' or ':', so "C:\\" stays a root. A
// lone "\\" becomes empty, and a trailing '/' is left alone.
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

// Each ancestor folder of the path is yielded, from the top down. A drive root, a UNC
// server-and-share prefix and the last component (a file name, or an empty name after a trailing
// separator) are never yielded. A leading '\\' or '/' stays as written, as "/a" shows.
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

// The walk takes the bytes of the longest UTF-8 path.
TEST(FolderWalk, PathTooLongGivesAnEmptyWalk) {
  // OUTPATH_BYTES bytes is one too many. begin fails and next still returns null, so a caller
  // looping on next creates no folders.
  std::string path(OUTPATH_BYTES, 'a');
  path[3] = '\\';
  FolderWalk w;
  EXPECT_FALSE(folder_walk_begin(&w, path.c_str()));
  EXPECT_EQ(folder_walk_next(&w), nullptr);

  // One byte shorter fits and yields only "aaa", the text before the backslash at index 3.
  path.resize(OUTPATH_BYTES - 1);
  ASSERT_TRUE(folder_walk_begin(&w, path.c_str()));
  EXPECT_STREQ(folder_walk_next(&w), "aaa");
  EXPECT_EQ(folder_walk_next(&w), nullptr);
}
