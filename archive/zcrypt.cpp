#include "archive/zcrypt.h"

#include "archive/crc32.h"

// The three keys; only the functions below change them.
static uint32_t s_keys[3];

void keys_init(const char *password) {
  s_keys[0] = 0x12345678u;
  s_keys[1] = 0x23456789u;
  s_keys[2] = 0x34567890u;
  for (; *password; ++password)
    keys_update((uint8_t)*password);
}

void keys_update(uint8_t plain) {
  s_keys[0] = crc_step(s_keys[0], plain);
  s_keys[1] = (s_keys[1] + (s_keys[0] & 0xFFu)) * 134775813u + 1u;
  s_keys[2] = crc_step(s_keys[2], (uint8_t)(s_keys[1] >> 24));
}

uint8_t keystream_byte() {
  uint32_t t = (s_keys[2] | 2u) & 0xFFFFu;
  return (uint8_t)((t * (t ^ 1u)) >> 8);
}

void decrypt_piece(uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    p[i] = decrypt_byte(p[i]);
}
