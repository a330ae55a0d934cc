/*
 * Matches the fixed label prefix byte by byte, then parses the first run of digits after the
 * label's first '.' or blank.
 */
#include "archive/label.h"

int16_t label_number(const char *label) {
  if (!label)
    return -1;
  const char prefix[] = {'P', 'K', 'B', 'A', 'C', 'K', '#'};
  for (uint32_t i = 0; i < sizeof prefix; ++i) {
    if (label[i] != prefix[i])
      return -1;
  }
  const char *s = label;
  while (*s && *s != '.' && *s != ' ')
    ++s;
  if (!*s)
    return -1;
  // For "PKBACK# 001", the blank at offset 7 stops the scan above and the digits that follow give
  // 1.
  while (*s && !(*s >= '0' && *s <= '9'))
    ++s;
  uint16_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    value = (uint16_t)(value * 10u + (uint16_t)(*s - '0'));
  return (int16_t)value;
}
