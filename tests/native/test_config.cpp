#include "stub/config.h"
#include "stub/params.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

// The block as the builder writes it: every string with its NUL, optional trailing bytes.
std::vector<uint8_t> block(const std::vector<std::string> &strings, const std::string &tail = "") {
  std::vector<uint8_t> b;
  for (const std::string &s : strings) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

bool all_zero(const ConfigStrings &c) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&c);
  for (size_t i = 0; i < sizeof c; ++i)
    if (b[i])
      return false;
  return true;
}

// Exactly n bytes on the heap, so that reading p[n] trips the address sanitizer.
bool parse_exact(const std::vector<uint8_t> &b, uint32_t flags, ConfigStrings *out) {
  std::vector<uint8_t> copy(b);
  return config_parse(copy.empty() ? nullptr : copy.data(), (uint32_t)copy.size(), flags, out);
}

const std::vector<std::string> kFull = {
    "Info line 1\r\nZeile 2 f\xFCr \xC4nderungen",
    "setup.exe /s",
    "second.exe",
    "skipped string of any length",
    "Dialog text",
    "Title",
    "Start now?",
    "Built 1999-04-01",
};

} // namespace

TEST(ConfigParse, SplitsAllEightStringsWithTitle) {
  ConfigStrings c;
  memset(&c, 0x55, sizeof c);
  ASSERT_TRUE(parse_exact(block(kFull, "trailing bytes without NUL"), FLAG_HAS_TITLE, &c));
  EXPECT_STREQ(c.info, kFull[0].c_str());
  EXPECT_STREQ(c.setup_cmd, "setup.exe /s");
  EXPECT_STREQ(c.second_cmd, "second.exe");
  EXPECT_STREQ(c.dialog, "Dialog text");
  EXPECT_STREQ(c.title, "Title");
  EXPECT_TRUE(c.has_prompt);
  EXPECT_STREQ(c.prompt, "Start now?");
  EXPECT_STREQ(c.build_info, "Built 1999-04-01");
}

TEST(ConfigParse, WithoutTitleFlagStepsOverExactlyOneByte) {
  // The builder's form: an empty title string.
  std::vector<std::string> s = kFull;
  s[5] = "";
  ConfigStrings c;
  ASSERT_TRUE(parse_exact(block(s), 0, &c));
  EXPECT_STREQ(c.title, "");
  EXPECT_STREQ(c.prompt, "Start now?");
  EXPECT_STREQ(c.build_info, "Built 1999-04-01");

  // A non-empty title without the flag: one byte is skipped and the rest is misread.
  s[5] = "AB";
  ASSERT_TRUE(parse_exact(block(s), 0, &c));
  EXPECT_STREQ(c.title, "");
  EXPECT_STREQ(c.prompt, "B");
  EXPECT_STREQ(c.build_info, "Start now?");
}

TEST(ConfigParse, PromptPresence) {
  struct Case {
    const char *prompt;
    bool has_prompt;
  } cases[] = {{"", false}, {"?", true}, {"Weiter?", true}};
  for (const Case &k : cases) {
    std::vector<std::string> s = kFull;
    s[6] = k.prompt;
    ConfigStrings c;
    ASSERT_TRUE(parse_exact(block(s), FLAG_HAS_TITLE, &c)) << k.prompt;
    EXPECT_EQ(c.has_prompt, k.has_prompt) << k.prompt;
    EXPECT_STREQ(c.prompt, k.prompt);
  }
}

TEST(ConfigParse, SkippedStringMayBeLongerThanAnyBuffer) {
  std::vector<std::string> s = kFull;
  s[3] = std::string(3000, 'x');
  ConfigStrings c;
  ASSERT_TRUE(parse_exact(block(s), FLAG_HAS_TITLE, &c));
  EXPECT_STREQ(c.dialog, "Dialog text");
  EXPECT_STREQ(c.build_info, "Built 1999-04-01");
}

TEST(ConfigParse, EachStringFillsItsBufferButNoMore) {
  struct Field {
    size_t index; // position in the block
    size_t size;  // buffer size with the NUL
    const char *(*get)(const ConfigStrings &);
  } fields[] = {
      {0, CONFIG_INFO_SIZE, [](const ConfigStrings &c) -> const char * { return c.info; }},
      {1, CONFIG_SETUP_CMD_SIZE,
       [](const ConfigStrings &c) -> const char * { return c.setup_cmd; }},
      {2, CONFIG_SECOND_CMD_SIZE,
       [](const ConfigStrings &c) -> const char * { return c.second_cmd; }},
      {4, CONFIG_DIALOG_SIZE, [](const ConfigStrings &c) -> const char * { return c.dialog; }},
      {5, CONFIG_TITLE_SIZE, [](const ConfigStrings &c) -> const char * { return c.title; }},
      {6, CONFIG_PROMPT_SIZE, [](const ConfigStrings &c) -> const char * { return c.prompt; }},
      {7, CONFIG_BUILD_INFO_SIZE,
       [](const ConfigStrings &c) -> const char * { return c.build_info; }},
  };
  for (const Field &f : fields) {
    std::vector<std::string> s = kFull;
    ConfigStrings c;
    s[f.index] = std::string(f.size - 1, 'a' + (char)f.index);
    ASSERT_TRUE(parse_exact(block(s), FLAG_HAS_TITLE, &c)) << "field " << f.index;
    EXPECT_EQ(std::string(f.get(c)), s[f.index]);

    s[f.index] += 'z';
    memset(&c, 0x55, sizeof c);
    EXPECT_FALSE(parse_exact(block(s), FLAG_HAS_TITLE, &c)) << "field " << f.index;
    EXPECT_TRUE(all_zero(c)) << "field " << f.index;
  }
}

TEST(ConfigParse, BlockCutShortAnywhereIsRejected) {
  for (uint32_t flags : {0u, (uint32_t)FLAG_HAS_TITLE}) {
    std::vector<std::string> s = kFull;
    if (!flags)
      s[5] = "";
    std::vector<uint8_t> full = block(s);
    ConfigStrings c;
    ASSERT_TRUE(parse_exact(full, flags, &c));
    for (size_t n = 0; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + n);
      memset(&c, 0x55, sizeof c);
      EXPECT_FALSE(parse_exact(cut, flags, &c)) << "length " << n;
      EXPECT_TRUE(all_zero(c)) << "length " << n;
    }
  }
}

TEST(ConfigParse, ClearGivesThePackageWithoutBlock) {
  ConfigStrings c;
  memset(&c, 0x55, sizeof c);
  config_clear(&c);
  EXPECT_TRUE(all_zero(c));
}
