// UTF-8 member names: the strict decoder that the extractor and the builder share, and the
// conversion to UTF-16 that the wide file functions need.
#pragma once
#include <stdint.h>

// Decodes the UTF-8 sequence at s, of which at most n bytes are read. Returns its length (1 to 4)
// with the code point in *cp, or 0 when it is malformed: a byte that starts no sequence, a
// missing or wrong continuation byte (or one beyond n), an overlong form, a surrogate
// (U+D800..U+DFFF) or a code point above U+10FFFF. *cp is left alone then.
uint32_t utf8_decode(const uint8_t *s, uint32_t n, uint32_t *cp);

// Converts the NUL-terminated UTF-8 s to NUL-terminated UTF-16 in out, which holds cap units
// (cap >= 1). Each byte that is not part of a well-formed sequence becomes U+FFFD. A text that
// does not fit is cut before the character that would not fit. Returns false when s was
// malformed or was cut, true when out holds all of s exactly.
bool utf8_to_utf16(const char *s, uint16_t *out, uint32_t cap);

// The UTF-16 units that the UTF-8 byte b stands for when it is part of well-formed UTF-8: 1 for
// a byte that starts a sequence of up to three bytes, 2 for one that starts four (a surrogate
// pair), 0 for a continuation byte. Path lengths of UTF-8 names count in these units.
inline uint32_t utf16_units_of(uint8_t b) {
  return (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
}
