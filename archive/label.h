// Diskette numbers of a spanned archive, taken from volume labels such as "PKBACK# 001".
#pragma once
#include <stdint.h>

enum : uint32_t { LABEL_SIZE = 32 }; // the buffer the volume label is read into

// The diskette number in a NUL-terminated volume label, or -1 when there is no label (null),
// it does not begin with "PKBACK#" (case matters), or it holds no '.' or blank. From the first
// '.' or blank the first run of decimal digits is taken as a 16-bit number (0 when no digit
// follows).
int16_t label_number(const char *label);
