#include "stub/switches.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

TEST(ProgramName, TailStartsRightAfterTheName) {
  struct Case {
    const char *line;
    const char *tail;
  } cases[] = {
      {"\"C:\\Program Files\\pack.exe\" /auto", " /auto"},
      {"\"C:\\Program Files\\pack.exe\"", ""},
      {"\"C:\\pack.exe\"/wait", "/wait"},
      {"\"unterminated name /auto", ""},
      {"\"", ""},
      {"\"\" x", " x"}, // the search starts at the second character: an empty quoted name
      {"pack.exe /wait", "/wait"},
      {"pack.exe  two blanks", " two blanks"},
      {"pack.exe", ""},
      {"pack.exe ", ""},
      {" lead x", "x"}, // a first blank is not looked at
      {"a\"b c", "c"},  // quotes mean nothing after the first character
      {"", ""},
  };
  for (const Case &c : cases) {
    const char *tail = split_program_name(c.line);
    EXPECT_STREQ(tail, c.tail) << c.line;
    // The main routine edits the tail in place: it must point into the line itself.
    EXPECT_GE(tail, c.line);
    EXPECT_LE(tail, c.line + strlen(c.line));
  }
  EXPECT_STREQ(split_program_name(nullptr), "");
}

TEST(InfoOption, FoundAnywhereCaseSensitive) {
  struct Case {
    const char *tail;
    bool found;
  } cases[] = {
      {"-info", true},   {" -info", true}, {"x-infoy", true}, {"/auto -info", true},
      {"--info", true},  {"-INFO", false}, {"/info", false},  {"-inf", false},
      {"- info", false}, {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(has_info_option(c.tail), c.found) << c.tail;
}

namespace {

struct SwitchCase {
  const char *tail;
  bool wait_before, auto_before;
  bool wait_after, auto_after;
  const char *tail_after; // the tail as the parser leaves it
};

void run(const SwitchCase &c, const char *w_auto = "AUTO", const char *w_wait = "WAIT",
         const char *w_noauto = "NOAUTO") {
  std::string tail = c.tail;
  bool wait_mode = c.wait_before, auto_mode = c.auto_before;
  parse_switches(&tail[0], &wait_mode, &auto_mode, w_auto, w_wait, w_noauto);
  EXPECT_EQ(wait_mode, c.wait_after) << c.tail;
  EXPECT_EQ(auto_mode, c.auto_after) << c.tail;
  EXPECT_EQ(tail, c.tail_after) << c.tail;
}

} // namespace

TEST(Switches, FirstSwitchCharacterDecides) {
  const SwitchCase cases[] = {
      {"/auto", false, false, false, true, "/AUTO"},
      {"-Auto", false, false, false, true, "-AUTO"},
      {"-AUTOMATIC", false, false, false, true, "-AUTOMATIC"},
      {" /auto", false, false, false, true, " /AUTO"},
      {"/noauto", false, true, false, false, "/NOAUTO"},
      {"/wait", false, false, true, false, "/WAIT"},
      {"/waiting", false, true, true, true, "/WAITING"},
      // Only up to the first blank is upper-cased; the rest of the tail stays.
      {"/auto extra", false, false, false, true, "/AUTO extra"},
      // Bit 5 is cleared on every character, not just on letters.
      {"/auto1", false, false, false, true, "/AUTO\x11"},
      // Nothing switches wait mode off.
      {"/nowait", true, false, true, false, "/NOWAIT"},
      // Only the first '-' or '/' counts.
      {"-x -auto", false, false, false, false, "-X -auto"},
      {"my-file /auto", false, false, false, false, "my-FILE /auto"},
      // Shorter than the shortest word: left alone, not even upper-cased.
      {"/wa", false, false, false, false, "/wa"},
      {"/", false, true, false, true, "/"},
      // Four characters counted to the end of the tail, but no word matches.
      {"/wa it", false, false, false, false, "/WA it"},
      {"/noaut", false, true, false, true, "/NOAUT"},
      {"", false, false, false, false, ""},
      {"no switch here", false, true, false, true, "no switch here"},
  };
  for (const SwitchCase &c : cases)
    run(c);
}

TEST(Switches, WordsComeFromTheCaller) {
  // Longer words raise the minimum length: a four-character switch is then ignored.
  run({"/auto", false, false, false, false, "/auto"}, "AUTOM", "WARTE", "KEINAUTO");
  run({"/warten", false, false, true, false, "/WARTEN"}, "AUTOM", "WARTE", "KEINAUTO");
  run({"/keinautom", false, true, false, false, "/KEINAUTOM"}, "AUTOM", "WARTE", "KEINAUTO");
}

TEST(Switches, QuietIsLookedForAtTheFirstSwitchCharacterOnly) {
  struct Case {
    const char *tail;
    bool quiet;
  } cases[] = {
      {"/QUIET", true},
      {"-quiet", true},
      {" /Quiet /auto", true},
      {"/quietly", true}, // a prefix, as AUTO is of AUTOMATIC
      {"/quie", false},
      {"/qu1et", false},
      {"-x /quiet", false}, // only the first '-' or '/' counts
      {"my-file /quiet", false},
      {"/auto /quiet", false},
      {"quiet", false},
      {"/", false},
      {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(quiet_switch(c.tail, "QUIET"), c.quiet) << c.tail;
}
