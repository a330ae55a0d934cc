// Traditional ZIP encryption: the three-key stream cipher with a 12-byte encryption header.
#pragma once
#include <stdint.h>

// Sets the keys from a NUL-terminated password. Needs the CRC table (crc_build_table).
void keys_init(const char *password);
// Advances the keys with one plain byte.
void keys_update(uint8_t plain);
// The next keystream byte for the current keys.
uint8_t keystream_byte();
// Decrypts one byte and advances the keys with the plain result.
inline uint8_t decrypt_byte(uint8_t c) {
  uint8_t p = (uint8_t)(c ^ keystream_byte());
  keys_update(p);
  return p;
}
// Decrypts n bytes in place.
void decrypt_piece(uint8_t *p, uint32_t n);
