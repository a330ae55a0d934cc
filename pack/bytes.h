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

// Reads the archive whose end record starts at eocd (bytes may follow its comment).
Archive read_archive_at(const Bytes &buf, size_t eocd);

// A member name for messages: converted from the OEM code page, quoted, control bytes escaped.
std::string printable_name(const std::string &oem);

} // namespace mvpack
