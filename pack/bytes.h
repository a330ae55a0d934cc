// Little-endian field access and record signatures, shared by the builder's sources.
#pragma once
#include "pack/pack.h"

namespace mvpack {

enum : uint32_t {
  SIG_LOCAL = 0x04034b50,
  SIG_CENTRAL = 0x02014b50,
  SIG_END = 0x06054b50,
  SIG_PK00 = 0x30304b50,
  SIG_SPAN = 0x08074b50,
  SIG_ZIP64_LOCATOR = 0x07064b50,
};

inline void put16(Bytes &b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b.push_back((uint8_t)(v >> (8 * i)));
}
inline uint16_t get16(const uint8_t *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void set16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void set32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = (uint8_t)(v >> (8 * i));
}

// Decodes one UTF-8 sequence at s[i] strictly, with the extractor's decoder (utf8_decode): no
// overlong forms, no surrogates, nothing above U+10FFFF, no broken sequences. Returns the length
// (0 when malformed) and the code point.
size_t utf8_at(const std::string &s, size_t i, uint32_t *cp);
// Appends code point cp (at most U+10FFFF) in UTF-8.
void put_utf8(std::string &out, uint32_t cp);

// The shared fields of a header (HeaderFields, pack.h) at p, the "version needed" field: 4 bytes
// into a local header, 6 into a central directory entry. Reads 22 bytes.
HeaderFields get_header_fields(const uint8_t *p);
void put_header_fields(Bytes &out, const HeaderFields &h);
// A local header with its name and extra field (30 + name + extra bytes).
void put_local_header(Bytes &out, const HeaderFields &h, const std::string &name,
                      const Bytes &extra);
// A central directory entry; made by MS-DOS, version 2.0; disk 0, internal attributes 0.
void put_central_header(Bytes &out, const HeaderFields &h, const std::string &name,
                        const Bytes &extra, const std::string &comment, uint32_t external_attr,
                        uint32_t local_offset);
// The end record of a single-disk archive.
void put_end_record(Bytes &out, size_t entries, uint32_t cd_size, uint32_t cd_offset,
                    const std::string &comment);
// Offsets of local header fields that are known only after a member's data.
enum : size_t { LH_VERSION = 4, LH_FLAGS = 6, LH_METHOD = 8, LH_CRC = 14, LH_CSIZE = 18 };

// Reads the archive whose end record starts at eocd (bytes may follow its comment).
Archive read_archive_at(const Bytes &buf, size_t eocd);

// A member name for messages: converted from the OEM code page, quoted, control bytes escaped.
std::string printable_name(const std::string &oem);

} // namespace mvpack
