#include "archive/zcrypt.h"
#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_fixture(const std::string &name) {
  std::ifstream f(std::string(MV_SOURCE_DIR) + "/tests/fixtures/zcrypt/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint16_t u16(const std::vector<uint8_t> &b, size_t at) {
  return (uint16_t)(b[at] | b[at + 1] << 8);
}
uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
  return (uint32_t)u16(b, at) | (uint32_t)u16(b, at + 2) << 16;
}

// The first member of an archive: its local header fields and its data, encryption header
// included.
struct Member {
  uint16_t flags, method, dos_time;
  uint32_t crc, size;
  std::vector<uint8_t> data;
};

Member first_member(const std::vector<uint8_t> &zip) {
  Member m{};
  if (zip.size() < 30 || u32(zip, 0) != 0x04034B50u) {
    ADD_FAILURE() << "no local header";
    return m;
  }
  m.flags = u16(zip, 6);
  m.method = u16(zip, 8);
  m.dos_time = u16(zip, 10);
  m.crc = u32(zip, 14);
  uint32_t csize = u32(zip, 18);
  m.size = u32(zip, 22);
  size_t data = 30 + u16(zip, 26) + u16(zip, 28);
  if (data + csize > zip.size()) {
    ADD_FAILURE() << "member data past the end";
    return m;
  }
  m.data.assign(zip.begin() + data, zip.begin() + data + csize);
  return m;
}

std::vector<uint8_t> inflate_raw(const std::vector<uint8_t> &in, size_t size) {
  std::vector<uint8_t> out(size + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<uint8_t *>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The byte the 12th plain header byte must match.
uint8_t check_byte(const Member &m) {
  return (m.flags & 8) ? (uint8_t)(m.dos_time >> 8) : (uint8_t)(m.crc >> 24);
}

// Decrypts the 12-byte header and returns its last byte; the keys stay ready for the data.
uint8_t open_member(const Member &m, const char *password) {
  uint8_t header[12];
  std::copy(m.data.begin(), m.data.begin() + 12, header);
  keys_init(password);
  decrypt_piece(header, 12);
  return header[11];
}

struct Fixture {
  const char *zip, *content;
};
const Fixture kFixtures[] = {
    {"infozip-stored.zip", "noise.bin"},
    {"infozip-deflated.zip", "plain.txt"},
    {"7z-stored.zip", "noise.bin"},
    {"7z-deflated.zip", "plain.txt"},
};

class ZcryptTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { crc_build_table(); }
};

} // namespace

TEST_F(ZcryptTest, RealToolArchivesDecryptToTheirContent) {
  for (const Fixture &f : kFixtures) {
    Member m = first_member(read_fixture(f.zip));
    std::vector<uint8_t> expected = read_fixture(f.content);
    ASSERT_TRUE(m.flags & 1) << f.zip;
    ASSERT_GE(m.data.size(), 12u) << f.zip;

    // Piece sizes as the input refill may hand them over: the keys run on across pieces.
    for (uint32_t piece : {1u, 7u, 2048u}) {
      EXPECT_EQ(open_member(m, "secret"), check_byte(m)) << f.zip;
      std::vector<uint8_t> data(m.data.begin() + 12, m.data.end());
      for (size_t at = 0; at < data.size(); at += piece)
        decrypt_piece(data.data() + at, (uint32_t)std::min<size_t>(piece, data.size() - at));
      if (m.method == 8)
        data = inflate_raw(data, m.size);
      else
        ASSERT_EQ(m.method, 0) << f.zip;
      EXPECT_EQ(data, expected) << f.zip << " in pieces of " << piece;
      EXPECT_EQ(crc32(0, data.data(), (uInt)data.size()), m.crc) << f.zip;
    }
  }
}

TEST_F(ZcryptTest, WrongPasswordFailsTheCheck) {
  for (const Fixture &f : kFixtures) {
    Member m = first_member(read_fixture(f.zip));
    for (const char *password : {"Secret", "secret ", "secre", ""}) {
      EXPECT_NE(open_member(m, password), check_byte(m)) << f.zip << " / " << password;
      std::vector<uint8_t> data(m.data.begin() + 12, m.data.end());
      decrypt_piece(data.data(), (uint32_t)data.size());
      EXPECT_NE(crc32(0, data.data(), (uInt)data.size()), m.crc) << f.zip;
    }
  }
}
