#include "archive/label.h"

#include <gtest/gtest.h>

TEST(LabelNumber, DisketteNumberFromTheVolumeLabel) {
  struct Case {
    const char *label;
    int16_t number;
  } cases[] = {
      {"PKBACK# 001", 1},   {"PKBACK#.002", 2},  {"PKBACK# 12X", 12},
      {"PKBACK# ", 0},                           // separator, then nothing
      {"PKBACK#.disk", 0},                       // no digit after the separator
      {"PKBACK# A3", 3},                         // moves on to the first digit
      {"PKBACK# 1 2", 1},                        // only the first run of digits
      {"PKBACK#X.7", 7},                         // the separator may come later
      {"PKBACK#7", -1},                          // no separator
      {"PKBACK#", -1},      {"pkback# 001", -1}, // the prefix is case-sensitive
      {"PKBACK 001", -1},   {"PKBAC", -1},       {"", -1},
      {nullptr, -1},        // the label could not be read
      {"PKBACK# 65537", 1}, // kept to 16 bits
  };
  for (const Case &c : cases)
    EXPECT_EQ(label_number(c.label), c.number) << (c.label ? c.label : "(none)");
}
