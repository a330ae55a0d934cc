// The strict UTF-8 decoder and the conversion to UTF-16, against the table of well-formed byte
// sequences of the Unicode standard and an encoder written here.
#include "archive/outpath.h"
#include "archive/utf8.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

// The length of the well-formed sequence at s (n bytes), 0 when there is none: the standard's
// table of well-formed UTF-8 byte sequences, row by row.
uint32_t reference_length(const uint8_t *s, uint32_t n) {
  struct Row {
    uint8_t lo[4], hi[4];
    uint32_t len;
  };
  static const Row rows[] = {
      {{0x00}, {0x7F}, 1},
      {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
      {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
      {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
      {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
      {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
      {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
  };
  for (const Row &r : rows) {
    if (n < r.len)
      continue;
    uint32_t i = 0;
    while (i < r.len && s[i] >= r.lo[i] && s[i] <= r.hi[i])
      ++i;
    if (i == r.len)
      return r.len;
  }
  return 0;
}

// The UTF-8 bytes of cp into out; their number.
uint32_t encode(uint32_t cp, uint8_t *out) {
  if (cp < 0x80) {
    out[0] = (uint8_t)cp;
    return 1;
  }
  uint32_t len = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  for (uint32_t i = len - 1; i > 0; --i, cp >>= 6)
    out[i] = (uint8_t)(0x80 | (cp & 0x3F));
  out[0] = (uint8_t)((0xFF00 >> len) | cp);
  return len;
}

// Decodes s[0..n) and compares with the reference: the same length, and a code point that the
// encoder turns back into exactly the bytes taken. A malformed sequence leaves *cp alone.
bool as_reference(const uint8_t *s, uint32_t n) {
  uint32_t cp = 0xABCDEF, len = utf8_decode(s, n, &cp);
  if (len != reference_length(s, n))
    return false;
  if (!len)
    return cp == 0xABCDEF;
  uint8_t e[4];
  return encode(cp, e) == len && memcmp(e, s, len) == 0;
}

std::string hex(const uint8_t *s, uint32_t n) {
  std::string out;
  for (uint32_t i = 0; i < n; ++i)
    out += "0123456789ABCDEF"[s[i] >> 4], out += "0123456789ABCDEF"[s[i] & 15], out += ' ';
  return out;
}

std::u16string utf16(const char *s, uint32_t cap, bool *exact) {
  std::vector<uint16_t> out(cap, 0x5555);
  *exact = utf8_to_utf16(s, out.data(), cap);
  std::u16string r;
  for (uint16_t u : out) {
    if (!u)
      return r;
    r += (char16_t)u;
  }
  ADD_FAILURE() << "no NUL within " << cap << " units";
  return r;
}

} // namespace

TEST(Utf8, DecodesExactlyTheWellFormedSequences) {
  // Every first byte, followed by bytes from each side of every edge of the table's ranges
  // (ASCII, 80, 8F|90, 9F|A0, BF|C0, FF): in between, neither decoder can tell bytes apart.
  const uint8_t edges[] = {0x00, 0x2F, 0x7F, 0x80, 0x81, 0x8F, 0x90,
                           0x9F, 0xA0, 0xBE, 0xBF, 0xC0, 0xFF};
  uint8_t s[4];
  for (uint32_t a = 0; a < 0x100; ++a) {
    s[0] = (uint8_t)a;
    ASSERT_TRUE(as_reference(s, 1)) << hex(s, 1);
    for (uint8_t b : edges) {
      s[1] = b;
      ASSERT_TRUE(as_reference(s, 2)) << hex(s, 2);
      for (uint8_t c : edges) {
        s[2] = c;
        ASSERT_TRUE(as_reference(s, 3)) << hex(s, 3);
        for (uint8_t d : edges) {
          s[3] = d;
          ASSERT_TRUE(as_reference(s, 4)) << hex(s, 4);
        }
      }
    }
  }
}

TEST(Utf8, EveryCodePointDecodesAndNoByteBeyondTheCountIsRead) {
  // Buffers of exactly 1, 2 and 3 bytes: AddressSanitizer sees any read behind them.
  std::vector<uint8_t> cut[4] = {
      {}, std::vector<uint8_t>(1), std::vector<uint8_t>(2), std::vector<uint8_t>(3)};
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    uint8_t e[4];
    uint32_t len = encode(cp, e), got = 0;
    ASSERT_EQ(utf8_decode(e, len, &got), len) << cp;
    ASSERT_EQ(got, cp);
    // One byte short, the sequence is malformed, and the missing byte is never read.
    if (len > 1) {
      memcpy(cut[len - 1].data(), e, len - 1);
      ASSERT_EQ(utf8_decode(cut[len - 1].data(), len - 1, &got), 0u) << cp;
    }
  }
  uint32_t cp = 0;
  EXPECT_EQ(utf8_decode((const uint8_t *)"A", 0, &cp), 0u) << "nothing may be read";
}

// The cases a reader meets: overlong forms, surrogates, beyond U+10FFFF, broken sequences.
TEST(Utf8, MalformedSequencesAreReported) {
  struct Case {
    const char *what, *bytes;
  } cases[] = {
      {"overlong slash", "a\xC0\xAF"},
      {"overlong dot dot", "\xC0\xAE\xC0\xAE/x"},
      {"overlong NUL", "a\xC0\x80"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF"},
      {"high surrogate", "\xED\xA0\x80.txt"},
      {"low surrogate", "\xED\xBF\xBF.txt"},
      {"surrogate pair in CESU-8", "\xED\xA0\xBD\xED\xB8\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"five-byte form", "\xF8\x88\x80\x80\x80"},
      {"FE and FF", "\xFE\xFF"},
      {"lone continuation byte", "a\x80"},
      {"lead byte at the end", "name\xE3"},
      {"sequence cut by ASCII", "\xE3\x81/x"},
      {"latin-1 byte", "Gr\xF6\xDF"
                       "e.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bool exact = true;
    std::u16string w = utf16(c.bytes, OUTPATH_BYTES, &exact);
    EXPECT_FALSE(exact);
    EXPECT_NE(w.find(u'\xFFFD'), std::u16string::npos);
  }
}

TEST(Utf8, ConvertsToUtf16AndCutsOnlyWholeCharacters) {
  struct Case {
    const char *s;
    uint32_t cap;
    std::u16string want;
    bool exact;
  } cases[] = {
      {"abc", 4, u"abc", true},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       8, u"Gr\u00F6\u00DFe", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 3, u"\u65E5\u672C", true},
      {"\xF0\x9F\x98\x80.txt", 7, u"\U0001F600.txt", true},
      {"\xF4\x8F\xBF\xBF", 3, u"\U0010FFFF", true},
      {"", 1, u"", true},
      // Too small: cut before the first character that does not fit, a pair never split.
      {"abc", 3, u"ab", false},
      {"a\xF0\x9F\x98\x80", 3, u"a", false},
      {"a\xF0\x9F\x98\x80", 4, u"a\U0001F600", true},
      // Each byte that belongs to no well-formed sequence is one replacement.
      {"a\xE3\x81z", 8, u"a\uFFFD\uFFFDz", false},
      {"\xC0\xAF", 8, u"\uFFFD\uFFFD", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.s)) + " in " + std::to_string(c.cap));
    bool exact = !c.exact;
    EXPECT_TRUE(utf16(c.s, c.cap, &exact) == c.want);
    EXPECT_EQ(exact, c.exact);
  }
}

// Output paths of UTF-8 names: the limit of 263 counts UTF-16 units, the buffer takes the bytes.
TEST(Utf8, OutputPathsCountUtf16Units) {
  const std::string folder = "C:\\T";           // 4 units, then the separator
  const std::string nihon = "\xE6\x97\xA5";     // one unit in three bytes
  const std::string smile = "\xF0\x9F\x98\x80"; // two units in four bytes
  std::string name;
  for (int i = 0; i < 258; ++i)
    name += nihon; // 4 + 1 + 258 = 263 units, 779 bytes
  std::vector<char> out(OUTPATH_BYTES);
  ASSERT_EQ(build_output_path(folder.c_str(), name.c_str(), out.data(), true), OUTPATH_OK);
  EXPECT_EQ(std::string(out.data()), folder + "\\" + name);
  EXPECT_EQ(build_output_path(folder.c_str(), (name + "a").c_str(), out.data(), true),
            OUTPATH_TOO_LONG);
  // A character beyond the BMP is two units: with 262 units before it, it does not fit.
  std::string almost = name.substr(0, name.size() - nihon.size());
  EXPECT_EQ(build_output_path(folder.c_str(), (almost + smile).c_str(), out.data(), true),
            OUTPATH_TOO_LONG);
  EXPECT_EQ(build_output_path(folder.c_str(), (almost + "a").c_str(), out.data(), true),
            OUTPATH_OK);
  // The same bytes as an ANSI name count one a byte: far too long.
  EXPECT_EQ(build_output_path(folder.c_str(), name.c_str(), out.data()), OUTPATH_TOO_LONG);
  // The name rules see the decoded name: a UTF-8 device name with a superscript digit.
  EXPECT_EQ(build_output_path(folder.c_str(), "a/COM\xC2\xB9.txt", out.data(), true),
            OUTPATH_UNSAFE);
}
