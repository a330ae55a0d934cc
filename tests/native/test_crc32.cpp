#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

class Crc : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    crc_build_table();
    s_clmul = g_crc_clmul;
  }
  static bool s_clmul; // what crc_build_table found on this processor
};
bool Crc::s_clmul;

// Each check runs on the table-driven path and, where the processor has it, on the folding one.
class CrcPath : public Crc, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam() && !s_clmul)
      GTEST_SKIP() << "no carry-less multiplication here";
    g_crc_clmul = GetParam();
  }
  void TearDown() override { g_crc_clmul = s_clmul; }
};
INSTANTIATE_TEST_SUITE_P(, CrcPath, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Folding" : "Tables"; });

uint32_t ours(const uint8_t *p, uint32_t n) {
  crc_start();
  crc_update(p, n);
  return crc_result();
}

TEST_P(CrcPath, KnownValues) {
  EXPECT_EQ(g_crc_table[0][1], 0x77073096u);
  EXPECT_EQ(g_crc_table[0][255], 0x2D02EF8Du);
  EXPECT_EQ(ours((const uint8_t *)"123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ours(nullptr, 0), 0u);
}

// Every length up to 1000 at every offset from an 8-byte boundary, against zlib.
TEST_P(CrcPath, MatchesZlibForAllLengthsAndAlignments) {
  std::mt19937 rng(42);
  std::vector<uint8_t> buf(1000 + 8);
  for (auto &b : buf)
    b = (uint8_t)rng();
  for (uint32_t off = 0; off < 8; off++)
    for (uint32_t n = 0; n <= 1000; n++)
      ASSERT_EQ(ours(buf.data() + off, n), crc32(0, buf.data() + off, n))
          << "offset " << off << " length " << n;
}

TEST_P(CrcPath, LargeBuffersInPiecesAsOneRun) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(3 << 20);
  for (auto &b : buf)
    b = (uint8_t)rng();
  uint32_t whole = ours(buf.data(), (uint32_t)buf.size());
  EXPECT_EQ(whole, crc32(0, buf.data(), (uInt)buf.size()));
  // The running value carries over between updates of any size.
  crc_start();
  for (size_t at = 0; at < buf.size();) {
    size_t n = 1 + rng() % 5000;
    if (n > buf.size() - at)
      n = buf.size() - at;
    crc_update(buf.data() + at, (uint32_t)n);
    at += n;
  }
  EXPECT_EQ(crc_result(), whole);
}

// The single step the decryption keys use is one byte of the same CRC.
TEST_F(Crc, StepIsOneByteOfTheRunningValue) {
  const uint8_t data[] = {0x00, 0xFF, 0x5A, 0x80, 0x01, 0x7F};
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data)
    c = crc_step(c, b);
  EXPECT_EQ(~c, crc32(0, data, sizeof(data)));
}

} // namespace
