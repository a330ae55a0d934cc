// Arbitrary bytes as a UTF-8 member name: the strict decoder against the standard's table of
// well-formed sequences, the conversion to UTF-16 against a decoder written here, and the output
// path of a UTF-8 name. Every buffer handed over has exactly its own size, so any read or write
// past it is reported.
#include "archive/outpath.h"
#include "archive/utf8.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok)
    abort();
}

// The length of the well-formed sequence at s (n bytes), 0 when there is none: the standard's
// table of well-formed byte sequences, by the ranges of the second byte after each first byte.
uint32_t reference_length(const uint8_t *s, uint32_t n) {
  uint8_t a = s[0];
  if (a < 0x80)
    return 1;
  uint32_t len = a >= 0xC2 && a <= 0xDF   ? 2
                 : a >= 0xE0 && a <= 0xEF ? 3
                 : a >= 0xF0 && a <= 0xF4 ? 4
                                          : 0;
  if (len == 0 || n < len)
    return 0;
  uint8_t lo = a == 0xE0 ? 0xA0 : a == 0xF0 ? 0x90 : 0x80;
  uint8_t hi = a == 0xED ? 0x9F : a == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < lo || s[1] > hi)
    return 0;
  for (uint32_t i = 2; i < len; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF)
      return 0;
  return len;
}

uint32_t reference_code_point(const uint8_t *s, uint32_t len) {
  if (len == 1)
    return s[0];
  uint32_t cp = s[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (uint32_t i = 1; i < len; ++i)
    cp = cp * 64 + (s[i] - 0x80);
  return cp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  uint32_t cap = data[0] % 40 + 1; // UTF-16 units for the conversion, NUL included
  std::vector<uint8_t> bytes(data + 1, data + size);

  // The decoder at every position, with up to eight of the bytes that are left (it reads four
  // at most) in a buffer of just that size.
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint32_t n = (uint32_t)(bytes.size() - i < 8 ? bytes.size() - i : 8), cp = 0xABCDEF;
    std::vector<uint8_t> rest(bytes.begin() + (long)i, bytes.begin() + (long)(i + n));
    uint32_t len = utf8_decode(rest.data(), n, &cp);
    uint32_t want = reference_length(rest.data(), n);
    check(len == want);
    check(len ? cp == reference_code_point(rest.data(), len) : cp == 0xABCDEF);
  }

  // The text up to its first NUL as UTF-16 into cap units, against the reference.
  std::string text((const char *)bytes.data(), bytes.size());
  text = text.c_str();
  std::u16string want;
  bool well_formed = true, fits = true;
  for (size_t i = 0; i < text.size();) {
    const uint8_t *s = (const uint8_t *)text.data() + i;
    uint32_t len = reference_length(s, (uint32_t)(text.size() - i));
    uint32_t cp = len ? reference_code_point(s, len) : 0xFFFD;
    well_formed = well_formed && len;
    std::u16string c;
    if (cp >= 0x10000)
      c = {(char16_t)(0xD800 + ((cp - 0x10000) >> 10)), (char16_t)(0xDC00 + (cp & 0x3FF))};
    else
      c = {(char16_t)cp};
    if (fits && want.size() + c.size() < cap)
      want += c;
    else
      fits = false;
    i += len ? len : 1;
  }
  std::vector<uint16_t> out(cap);
  bool exact = utf8_to_utf16(text.c_str(), out.data(), cap);
  check(exact == (well_formed && fits));
  check(std::u16string(out.begin(), out.begin() + (long)want.size()) == want);
  check(out[want.size()] == 0);

  // The name as a UTF-8 member's output path: never more bytes than the buffer holds, and a
  // well-formed name within the limit in units.
  std::vector<char> path(OUTPATH_BYTES);
  if (build_output_path("C:\\TEMP\\MVSE1.tmp", text.c_str(), path.data(), true) == OUTPATH_OK) {
    uint32_t units = 0;
    for (const char *p = path.data(); *p; ++p)
      units += utf16_units_of((uint8_t)*p);
    check(strlen(path.data()) < OUTPATH_BYTES && (!well_formed || units < OUTPATH_SIZE));
    FolderWalk w;
    check(folder_walk_begin(&w, path.data()));
    while (folder_walk_next(&w)) {
    }
  }
  return 0;
}
