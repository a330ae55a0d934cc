#include "archive/utf8.h"

enum : uint32_t { REPLACEMENT = 0xFFFD, MAX_CODE_POINT = 0x10FFFF };

uint32_t utf8_decode(const uint8_t *s, uint32_t n, uint32_t *cp) {
  // The smallest code point of each length: anything below it is an overlong form.
  static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t c = n ? s[0] : 0x80, len = 0;
  while (c & (0x80 >> len)) // the leading ones: 0 for ASCII, 1 for a continuation byte
    ++len;
  if (len == 0) {
    *cp = c;
    return 1;
  }
  if (len == 1 || len > 4 || len > n)
    return 0;
  c &= 0x7Fu >> len;
  for (uint32_t i = 1; i < len; ++i) {
    // A NUL fails here too, so nothing behind the end of a NUL-terminated text is read.
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    c = c << 6 | (s[i] & 0x3F);
  }
  if (c < kLeast[len] || c > MAX_CODE_POINT || (c >> 11) == (0xD800 >> 11))
    return 0;
  *cp = c;
  return len;
}

bool utf8_to_utf16(const char *s, uint16_t *out, uint32_t cap) {
  bool exact = true;
  uint32_t n = 0, cp, len;
  for (; *s; s += len) {
    if (!(len = utf8_decode((const uint8_t *)s, 4, &cp))) {
      cp = REPLACEMENT;
      len = 1;
      exact = false;
    }
    uint32_t units = cp >= 0x10000 ? 2 : 1;
    if (n + units >= cap) {
      exact = false;
      break;
    }
    if (units == 2) {
      out[n++] = (uint16_t)(0xD800 | (cp - 0x10000) >> 10);
      cp = 0xDC00 | (cp & 0x3FF);
    }
    out[n++] = (uint16_t)cp;
  }
  out[n] = 0;
  return exact;
}
