// Standard reflected CRC-32 (polynomial 0xEDB88320) with one running value shared by the
// integrity check and member verification; the decryption keys use its table step.
#pragma once
#include <stdint.h>

// Built once by crc_build_table in the package initialisation; read-only after that.
extern uint32_t g_crc_table[8][256]; // [0] is the classic byte table; [1..7] serve slicing
// The running value: crc_start, crc_update and crc_result serve the integrity check at start-up
// and then each member's output in turn; nothing else writes it.
extern uint32_t g_crc;

// Set by crc_build_table when crc_update may fold with carry-less multiplication (the processor
// has it and the system saves the SSE registers); native tests clear it to check the table path.
extern bool g_crc_clmul;

void crc_build_table();
inline void crc_start() {
  g_crc = 0xFFFFFFFFu;
}
void crc_update(const uint8_t *p, uint32_t n); // advances g_crc over n bytes
inline uint32_t crc_result() {
  return ~g_crc;
}
// One table step, as the decryption keys use it.
inline uint32_t crc_step(uint32_t c, uint8_t b) {
  return g_crc_table[0][(c ^ b) & 0xFF] ^ (c >> 8);
}
