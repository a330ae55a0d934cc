#include "archive/zcrypt.h"

#include "archive/crc32.h"

uint32_t g_keys[3];

void keys_init(const char *password) {
  g_keys[0] = 0x12345678u;
  g_keys[1] = 0x23456789u;
  g_keys[2] = 0x34567890u;
  for (; *password; ++password)
    keys_update((uint8_t)*password);
}

void keys_update(uint8_t plain) {
  g_keys[0] = crc_step(g_keys[0], plain);
  g_keys[1] = (g_keys[1] + (g_keys[0] & 0xFFu)) * 134775813u + 1u;
  g_keys[2] = crc_step(g_keys[2], (uint8_t)(g_keys[1] >> 24));
}

uint8_t keystream_byte() {
  uint32_t t = (g_keys[2] | 2u) & 0xFFFFu;
  return (uint8_t)((t * (t ^ 1u)) >> 8);
}

void decrypt_piece(uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    p[i] = decrypt_byte(p[i]);
}
