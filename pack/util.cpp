// Helpers of the builder: CRC-32, raw DEFLATE, DOS time stamps, code pages, the traditional
// cipher.
#include "pack/pack.h"
#include "pack/bytes.h"
#include "archive/utf8.h"

#include <cstdio>
#include <ctime>
#include <zlib.h>

namespace mvpack {

uint32_t crc32_of(const uint8_t *p, size_t n, uint32_t crc) {
  // zlib takes uInt lengths; feed it in slices so sizes beyond 4 GiB cannot wrap.
  uLong c = crc;
  while (n > 0) {
    uInt piece = n > 0x40000000u ? 0x40000000u : (uInt)n;
    c = ::crc32(c, p, piece);
    p += piece;
    n -= piece;
  }
  return (uint32_t)c;
}

Bytes deflate_raw(const uint8_t *p, size_t n, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("cannot start the compressor");
  Bytes out(deflateBound(&zs, (uLong)n) + 16);
  zs.next_in = const_cast<Bytef *>(p);
  zs.avail_in = (uInt)n;
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  int rc = deflate(&zs, Z_FINISH);
  size_t len = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END)
    throw Error("compression failed");
  out.resize(len);
  return out;
}

Bytes inflate_raw(const uint8_t *p, size_t n, size_t max_out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK)
    throw Error("cannot start the decompressor");
  Bytes out(max_out + 1);
  zs.next_in = const_cast<Bytef *>(p);
  zs.avail_in = (uInt)n;
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  int rc = inflate(&zs, Z_FINISH);
  size_t len = zs.total_out;
  inflateEnd(&zs);
  if (len > max_out)
    throw Error("inflates to more than " + std::to_string(max_out) + " bytes");
  if (rc != Z_STREAM_END)
    throw Error("damaged or incomplete DEFLATE stream");
  out.resize(len);
  return out;
}

DosDateTime dos_time(int year, int month, int day, int hour, int minute, int second) {
  DosDateTime d;
  if (year < 1980)
    return d;
  if (year > 2107) {
    year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  }
  d.time = (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
  d.date = (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
  return d;
}

DosDateTime dos_time_from_unix(int64_t t) {
  // DOS times have 2-second steps; round odd seconds up so an extracted file is never older
  // than its source.
  t = (t + 1) & ~(int64_t)1;
  time_t tt = (time_t)t;
  struct tm lt {};
#ifdef _WIN32
  if (localtime_s(&lt, &tt) != 0)
    return DosDateTime{};
#else
  if (!localtime_r(&tt, &lt))
    return DosDateTime{};
#endif
  return dos_time(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// ---- UTF-8 -------------------------------------------------------------------------------------

// The extractor's own decoder judges every UTF-8 name, so the builder refuses exactly what the
// extractor would.
size_t utf8_at(const std::string &s, size_t i, uint32_t *cp) {
  size_t left = s.size() - i;
  return utf8_decode((const uint8_t *)s.data() + i, left < 4 ? (uint32_t)left : 4, cp);
}

void put_utf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    out += (char)(0xC0 | (cp >> 6));
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += (char)(0xE0 | (cp >> 12));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  } else {
    out += (char)(0xF0 | (cp >> 18));
    out += (char)(0x80 | ((cp >> 12) & 0x3F));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  }
}

// ---- code pages --------------------------------------------------------------------------------

namespace {

// Unicode code points of bytes 0x80..0xFF; 0 = no character.
const uint16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

const uint16_t kCp1252[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

// Decodes the UTF-8 sequence at s[i]; advances i. Throws on malformed input.
uint32_t next_utf8(const std::string &s, size_t &i) {
  uint32_t cp = 0;
  size_t len = utf8_at(s, i, &cp);
  if (len == 0) {
    char buf[64];
    snprintf(buf, sizeof buf, "malformed UTF-8 (byte 0x%02X at position %zu)", (uint8_t)s[i], i);
    throw Error(buf);
  }
  i += len;
  return cp;
}

std::string from_utf8(const std::string &s, const uint16_t *table, const char *cpname) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    uint32_t cp = next_utf8(s, i);
    if (cp < 0x80) {
      out += (char)cp;
      continue;
    }
    int found = -1;
    for (int k = 0; k < 128; k++)
      if (table[k] == cp) {
        found = k;
        break;
      }
    if (found < 0) {
      char buf[96];
      snprintf(buf, sizeof buf, "the character U+%04X (\"%s\") has no place in code page %s",
               (unsigned)cp, s.substr(at, i - at).c_str(), cpname);
      throw Error(buf);
    }
    out += (char)(0x80 + found);
  }
  return out;
}

std::string to_utf8(const std::string &s, const uint16_t *table) {
  std::string out;
  for (char ch : s) {
    uint8_t b = (uint8_t)ch;
    if (b < 0x80)
      out += ch;
    else
      put_utf8(out, table[b - 0x80] ? table[b - 0x80] : 0xFFFD);
  }
  return out;
}

// The OEM byte of cp when it has one in code page 850 and the stub's conversion to the ANSI code
// page 1252 keeps it; 0 otherwise.
uint8_t stable_oem_byte(uint32_t cp) {
  if (cp < 0x80)
    return (uint8_t)cp;
  bool in_ansi = false;
  for (int k = 0; k < 128 && !in_ansi; k++)
    in_ansi = kCp1252[k] == cp;
  for (int k = 0; in_ansi && k < 128; k++)
    if (kCp850[k] == cp)
      return (uint8_t)(0x80 + k);
  return 0;
}

} // namespace

StoredName store_name(const std::string &utf8, bool oem_only) {
  StoredName out;
  std::string oem;
  for (size_t i = 0; i < utf8.size();) {
    size_t at = i;
    uint32_t cp = next_utf8(utf8, i);
    uint8_t b = stable_oem_byte(cp);
    if (b == 0) {
      if (oem_only) {
        utf8_to_cp850(utf8.substr(at, i - at)); // names a character that 850 lacks
        char buf[128];
        snprintf(buf, sizeof buf,
                 "the character U+%04X (\"%s\") would change on its way from code page 850 to "
                 "the ANSI code page 1252",
                 (unsigned)cp, utf8.substr(at, i - at).c_str());
        throw Error(buf);
      }
      out.bytes = utf8;
      out.utf8 = true;
      return out;
    }
    oem += (char)b;
  }
  out.bytes = oem;
  return out;
}

bool is_utf8(const std::string &s) {
  try {
    for (size_t i = 0; i < s.size();)
      next_utf8(s, i);
  } catch (const Error &) {
    return false;
  }
  return true;
}

std::string utf8_to_cp850(const std::string &s) {
  return from_utf8(s, kCp850, "850");
}
std::string utf8_to_cp1252(const std::string &s) {
  return from_utf8(s, kCp1252, "1252");
}
std::string cp850_to_utf8(const std::string &s) {
  return to_utf8(s, kCp850);
}
std::string cp1252_to_utf8(const std::string &s) {
  return to_utf8(s, kCp1252);
}

// ---- cipher ------------------------------------------------------------------------------------

namespace {
uint32_t crc_step(uint32_t c, uint8_t b) {
  struct Table {
    uint32_t v[256];
    Table() {
      for (uint32_t n = 0; n < 256; n++) {
        uint32_t x = n;
        for (int k = 0; k < 8; k++)
          x = (x & 1) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
        v[n] = x;
      }
    }
  };
  static const Table table;
  return table.v[(c ^ b) & 0xFF] ^ (c >> 8);
}
} // namespace

ZipCipher::ZipCipher(const std::string &password)
    : k0(0x12345678u), k1(0x23456789u), k2(0x34567890u) {
  for (char c : password)
    update((uint8_t)c);
}

void ZipCipher::update(uint8_t plain) {
  k0 = crc_step(k0, plain);
  k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
  k2 = crc_step(k2, (uint8_t)(k1 >> 24));
}

uint8_t ZipCipher::stream_byte() const {
  uint32_t t = (k2 | 2) & 0xFFFF;
  return (uint8_t)((t * (t ^ 1)) >> 8);
}

uint8_t ZipCipher::encrypt(uint8_t plain) {
  uint8_t c = (uint8_t)(plain ^ stream_byte());
  update(plain);
  return c;
}

uint8_t ZipCipher::decrypt(uint8_t cipher) {
  uint8_t p = (uint8_t)(cipher ^ stream_byte());
  update(p);
  return p;
}

} // namespace mvpack
