// CRC-32 (reflected, polynomial 0xEDB88320). Where the processor multiplies without carries
// (PCLMULQDQ) and the system saves the SSE registers, 16 bytes at a time are folded into a
// 128-bit remainder that is reduced at the end; otherwise, and for the bytes that remain, a
// table-driven loop sliced by 8 takes eight bytes per step through eight tables, each the byte
// table advanced by one more zero byte.
#include "archive/crc32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <wmmintrin.h>
#define CRC_CLMUL 1
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the sliced loop reads little-endian words");

uint32_t g_crc_table[8][256];
uint32_t g_crc;
bool g_crc_clmul;

namespace {

#ifdef CRC_CLMUL
// The processor has PCLMULQDQ and SSE2, and the system has set OSXSAVE: a system that manages
// the extended register state also saves the SSE registers (Windows 95 and NT 4 do not, and a
// processor with PCLMULQDQ running them must not get SSE instructions). __get_cpuid first checks
// that the processor has cpuid at all (the ID flag of EFLAGS; a 486 may lack it).
bool clmul_usable() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return false;
  return (c & bit_PCLMUL) && (c & bit_OSXSAVE) && (d & bit_SSE2);
}

// Folds n bytes (a multiple of 16, at least 16) into the running value c and returns it: the
// 128 bits so far are multiplied forward by 128 bits and the next 16 bytes added, then reduced
// to 64 bits, to 32 (appending 32 zero bits) and by Barrett's method. The constants are x^k mod P
// (bit-reflected) for k = 128 + 64 and 128, for 64, and P with floor(x^64 / P).
__attribute__((target("sse2,pclmul"))) uint32_t crc_fold(const uint8_t *p, uint32_t n, uint32_t c) {
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_loadu_si128((const __m128i *)p), _mm_cvtsi32_si128((int)c));
  for (p += 16, n -= 16; n; p += 16, n -= 16)
    x = _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x00), _mm_clmulepi64_si128(x, k3k4, 0x11)),
        _mm_loadu_si128((const __m128i *)p));
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, t), 4));
}
#endif

} // namespace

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
#ifdef CRC_CLMUL
  g_crc_clmul = clmul_usable();
#endif
}

void crc_update(const uint8_t *p, uint32_t n) {
  const uint32_t(*t)[256] = g_crc_table;
  uint32_t c = g_crc;
#ifdef CRC_CLMUL
  if (g_crc_clmul && n >= 16) {
    c = crc_fold(p, n & ~15u, c);
    p += n & ~15u;
    n &= 15;
  }
#endif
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
