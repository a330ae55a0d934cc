// Member names as the stub will create them: each name's verdict and the names that meet on
// Windows.
#include "pack/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mvpack::StoredName;

namespace {

StoredName plain(const std::string &b) {
  return {b, false};
}
StoredName utf8(const std::string &b) {
  return {b, true};
}

std::string repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++)
    out += s;
  return out;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v)
    s += x + "\n";
  return s;
}

} // namespace

// One name at a time: how the stub shows it, and why it refuses it (an empty reason: it takes it).
TEST(PackNames, EachNameAsTheStubCreatesIt) {
  struct Case {
    StoredName name;
    std::string shown;
    std::string problem; // a part of the reason; empty: no problem
    bool beyond_1252 = false;
  };
  const Case cases[] = {
      {plain("docs/readme.txt"), "docs/readme.txt", ""},
      {plain("docs/"), "docs/", ""},
      {plain("\x8E"
             "rger.txt"),
       "Ärger.txt", ""}, // 850 to 1252: Ä
      {plain("Kap\xD5.txt"), "Kapı.txt", "\"ı\" has no place in code page 1252"},
      {plain("\xC9\xCD.txt"), "╔═.txt", "\"╔\" has no place in code page 1252"},
      // Folder entries are made from the bytes as stored, read as code page 1252.
      {plain("\x8E/"), "Ž/", "create \"Ž/\" instead of \"Ä/\""},
      {plain("COM\xFB"), "COM¹", "names the device COM¹"}, // 850 0xFB becomes 1252 0xB9
      {utf8("Gr\xC3\xBC\xC3\x9F"
            "e.txt"),
       "Grüße.txt", ""},
      {utf8("日本/テスト.txt"), "日本/テスト.txt", "", true},
      {utf8("Ελληνικά/"), "Ελληνικά/", "", true},
      {utf8("😀.txt"), "😀.txt", "", true},
      {utf8("LPT\xC2\xB2.log"), "LPT².log", "names the device LPT²"},
      {utf8("\xC0\xAF"), "\\xC0\\xAF", "not valid UTF-8 (byte \\xC0 at position 0)"}, // overlong
      {utf8("a\xED\xA0\x80"), "a\\xED\\xA0\\x80", "not valid UTF-8 (byte \\xED at position 1)"},
      {utf8("\xF4\x90\x80\x80"), "\\xF4\\x90\\x80\\x80", "not valid UTF-8"}, // above U+10FFFF
      {utf8("ab\xE6\x97"), "ab\\xE6\\x97", "not valid UTF-8 (byte \\xE6 at position 2)"},
      {utf8("\x80x"), "\\x80x", "not valid UTF-8"},
      {plain(std::string("a.txt\0.exe", 10)), "a.txt\\x00.exe", "NUL byte"},
      {plain(""), "", "empty"},
      {plain(std::string(264, 'n')), std::string(264, 'n'), "264 bytes long; at most 263 fit"},
      {plain(std::string(263, 'n')), std::string(263, 'n'), ""},
      // A UTF-8 name counts UTF-16 units, as the stub makes it with the wide functions.
      {utf8(repeat("\xE6\x97\xA5", 263)), repeat("\xE6\x97\xA5", 263), "", true},
      {utf8(repeat("\xE6\x97\xA5", 264)), repeat("\xE6\x97\xA5", 264),
       "264 characters (UTF-16 units) long; at most 263 fit", true},
      {utf8(repeat("\xF0\x9F\x98\x80", 132)), repeat("\xF0\x9F\x98\x80", 132),
       "264 characters (UTF-16 units) long", true},
      {plain("sub/Nul.txt"), "sub/Nul.txt", "\"Nul.txt\" names the device Nul"},
      {plain("aux .c"), "aux .c", "names the device aux"},
      {plain("a.txt."), "a.txt.", "\"a.txt.\" ends in a dot or a blank"},
      {utf8("b.txt "), "b.txt ", "ends in a dot or a blank"},
      {plain("x/../../y"), "x/../../y", "\"..\" leads out of the temporary folder"},
      {plain("..."), "...", "\"...\" leads out"},
      {plain("C:x"), "C:x", "colon"},
      {plain("what?.txt"), "what?.txt", "holds \"?\""},
      {plain("a\x01"), "a\\x01", "the control character \\x01"},
      {plain("//srv/share"), "//srv/share", "two separators"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    mvpack::NameView v = mvpack::view_name(c.name);
    EXPECT_EQ(v.shown, c.shown);
    if (c.problem.empty())
      EXPECT_EQ(v.problem, "");
    else
      EXPECT_NE(v.problem.find(c.problem), std::string::npos) << v.problem;
    EXPECT_EQ(v.beyond_1252, c.beyond_1252);
    EXPECT_EQ(v.folder, !c.shown.empty() && c.shown.back() == '/');
  }
}

// Names that meet on Windows, whichever way they are stored; and names that only look alike.
TEST(PackNames, NamesThatMeetOnWindows) {
  struct Case {
    std::vector<StoredName> names;
    std::vector<std::string> problems; // a part of each problem, in order
  };
  const Case cases[] = {
      {{plain("C.TXT"), plain("c.txt")},
       {"member \"c.txt\" and member \"C.TXT\" name the same file on Windows"}},
      {{plain("a.txt"), plain("a.txt")}, {"member \"a.txt\" occurs twice"}},
      {{plain("dir/A.txt"), plain("DIR/a.TXT")}, {"\"DIR/a.TXT\" and member \"dir/A.txt\""}},
      {{plain("/x.txt"), plain("x.txt")}, {"\"x.txt\" and member \"/x.txt\""}},
      {{plain("./x.txt"), plain("x\\y"), plain("x.txt"), plain("x/y")},
       {"\"x.txt\" and member \"./x.txt\"", "\"x/y\" and member \"x\\y\""}},
      {{plain("\x8E.txt"), plain("\x84.txt")}, {"\"ä.txt\" and member \"Ä.txt\""}}, // 850
      {{plain("\x84.txt"), utf8("\xC3\xA4.txt")}, {"member \"ä.txt\" occurs twice"}},
      {{utf8("Σ.txt"), utf8("σ.txt"), utf8("ς.txt")},
       {"\"σ.txt\" and member \"Σ.txt\"", "\"ς.txt\" and member \"Σ.txt\""}},
      {{utf8("Привет/Я"), utf8("привет/я")}, {"\"привет/я\" and member \"Привет/Я\""}},
      {{utf8("\xC5\xA1"), utf8("\xC5\xA0")}, {"\"Š\" and member \"š\""}},
      {{utf8("\xC3\xBF"), utf8("\xC5\xB8")}, {"\"Ÿ\" and member \"ÿ\""}},
      {{utf8("ｗ.txt"), utf8("Ｗ.TXT")}, {"\"Ｗ.TXT\" and member \"ｗ.txt\""}},
      // Only alike: Windows keeps them apart.
      {{utf8("e\xCC\x81.txt"), utf8("\xC3\xA9.txt")}, {}}, // combining accent, precomposed
      {{utf8("stra\xC3\x9F"
             "e"),
        plain("strasse")},
       {}},
      {{plain("a.txt"), plain("a.txt.bak"), plain("a/"), plain("a/"), plain("b/c/"), plain("b/")},
       {}},
      {{utf8("ı"), plain("i"), plain("I")}, {"\"I\" and member \"i\""}},
      // A file where another member needs a folder.
      {{plain("a"), plain("a/b.txt")},
       {"member \"a\" is a file, but member \"a/b.txt\" needs a folder"}},
      {{plain("Docs/x/y.txt"), plain("docs/X")},
       {"\"docs/X\" is a file, but member \"Docs/x/y.txt\""}},
      {{plain("A"), plain("a/")}, {"member \"A\" is a file, but member \"a/\" needs a folder"}},
      // Every bad name is reported; bad names take no part in the comparisons.
      {{plain("nul"), plain("ok"), plain("x."), plain("NUL"), plain("x.")},
       {"\"nul\": the stub refuses", "\"x.\": the stub refuses", "\"NUL\": the stub refuses",
        "\"x.\": the stub refuses"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got = mvpack::name_problems(c.names);
    SCOPED_TRACE(joined(got));
    ASSERT_EQ(got.size(), c.problems.size());
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_NE(got[i].find(c.problems[i]), std::string::npos) << c.problems[i];
  }
}

TEST(PackNames, WindowsNameKey) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"Dir\\Sub/File.TXT", "dir/sub/file.txt", true},
      {"/a//b/./c", "a/b/c", true},
      {"\xC3\x80\xC3\x9E", "\xC3\xA0\xC3\xBE", true}, // À Þ and à þ
      {"\xC3\x97", "\xC3\xB7", false},                // × and ÷ are no letters
      {"\xC4\xB0", "i", false},                       // İ
      {"\xCE\x86", "\xCE\xAC", true},                 // Ά ά
      {"\xD0\x81", "\xD1\x91", true},                 // Ё ё
      {"\xD4\xB1", "\xD5\xA1", true},                 // Armenian Ա ա
      {"\xE1\xBA\xA0", "\xE1\xBA\xA1", true},         // Ạ ạ
      {"a", "a/", true},
      {"a.", "a", false}, // trimmed by Windows, but never compared: the name rules refuse it
  };
  for (const Case &c : cases)
    EXPECT_EQ(mvpack::same_windows_name(c.a, c.b), c.same) << c.a << " " << c.b;
}
