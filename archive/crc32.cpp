// CRC-32 (reflected, polynomial 0xEDB88320), table-driven and sliced by 8: eight bytes per step
// through eight tables, each the byte table advanced by one more zero byte.
#include "archive/crc32.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the sliced loop reads little-endian words");

uint32_t g_crc_table[8][256];
uint32_t g_crc;

void crc_build_table() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++)
      c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    g_crc_table[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; n++)
    for (int t = 1; t < 8; t++) {
      uint32_t c = g_crc_table[t - 1][n];
      g_crc_table[t][n] = (c >> 8) ^ g_crc_table[0][c & 0xFF];
    }
}

void crc_update(const uint8_t *p, uint32_t n) {
  const uint32_t(*t)[256] = g_crc_table;
  uint32_t c = g_crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, p + 4, 4);
    a ^= c;
    c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
        t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
  }
  for (; n; n--)
    c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  g_crc = c;
}
