// Shared helpers of the builder tests: a fake stub, temporary folders, running programs, and
// reading packages with code of the tests' own (not the builder's).
#pragma once
#include "pack/pack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace packtest {

using mvpack::Bytes;

inline const uint8_t kSig[8] = {'Q', 'V', 'B', 0x01, 's', 'f', 'x', 0x02};

// A small PE-looking file with the parameter block signature once (at sig_pos) and the PE header
// at pe_offset. The filler pattern (steps of 7) can never spell the signature.
inline Bytes fake_stub(size_t size = 4096, size_t sig_pos = 2000, uint32_t pe_offset = 0x80) {
  Bytes b(size);
  for (size_t i = 0; i < size; i++)
    b[i] = (uint8_t)(i * 7 + 3);
  b[0] = 'M';
  b[1] = 'Z';
  b[60] = (uint8_t)pe_offset;
  b[61] = (uint8_t)(pe_offset >> 8);
  b[62] = b[63] = 0;
  memcpy(&b[pe_offset], "PE\0\0", 4);
  memcpy(&b[sig_pos], kSig, 8);
  memset(&b[sig_pos + 8], 0, std::min<size_t>(40, size - sig_pos - 8));
  return b;
}

inline uint16_t rd16(const Bytes &b, size_t p) {
  return (uint16_t)(b[p] | (b[p + 1] << 8));
}
inline uint32_t rd32(const Bytes &b, size_t p) {
  return (uint32_t)b[p] | ((uint32_t)b[p + 1] << 8) | ((uint32_t)b[p + 2] << 16) |
         ((uint32_t)b[p + 3] << 24);
}
inline void wr32(Bytes &b, size_t p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b[p + i] = (uint8_t)(v >> (8 * i));
}

inline size_t find_sig(const Bytes &b) {
  for (size_t i = 0; i + 8 <= b.size(); i++)
    if (memcmp(&b[i], kSig, 8) == 0)
      return i;
  return SIZE_MAX;
}

// The parameter block as the tests read it.
struct Params {
  size_t pos;
  uint32_t crc, archive, config, end, total, flags;
  std::string helper;
  uint16_t complete;
  uint32_t reserved;
};
inline Params params_of(const Bytes &pkg) {
  Params p{};
  p.pos = find_sig(pkg);
  if (p.pos == SIZE_MAX)
    return p;
  size_t q = p.pos;
  p.crc = rd32(pkg, q + 8);
  p.archive = rd32(pkg, q + 12);
  p.config = rd32(pkg, q + 16);
  p.end = rd32(pkg, q + 20);
  p.total = rd32(pkg, q + 24);
  p.flags = rd32(pkg, q + 28);
  p.helper.assign((const char *)&pkg[q + 32], 10);
  p.complete = rd16(pkg, q + 42);
  p.reserved = rd32(pkg, q + 44);
  return p;
}

// The integrity CRC computed with zlib directly: bytes [start, archive) with the CRC field as 0.
inline uint32_t expected_crc(const Bytes &pkg, const Params &p, bool skip_headers) {
  size_t start = skip_headers ? rd32(pkg, 60) + 248 : 0;
  Bytes region(pkg.begin(), pkg.begin() + p.archive);
  memset(&region[p.pos + 8], 0, 4);
  return (uint32_t)crc32(0, region.data() + start, (uInt)(region.size() - start));
}

inline Bytes inflate_all(const uint8_t *p, size_t n) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  zs.next_in = const_cast<uint8_t *>(p);
  zs.avail_in = (uInt)n;
  Bytes out;
  uint8_t buf[16384];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  } while (rc == Z_OK && zs.avail_in + (sizeof buf - zs.avail_out) > 0);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END)
    throw std::runtime_error("bad deflate stream");
  return out;
}

// The configuration strings as stored, split at NULs.
inline std::vector<std::string> config_strings(const Bytes &pkg) {
  Params p = params_of(pkg);
  Bytes in = inflate_all(&pkg[p.config], p.archive - p.config);
  std::vector<std::string> out;
  std::string cur;
  for (uint8_t c : in) {
    if (c == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += (char)c;
    }
  }
  return out;
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/mvpack-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline void put_file(const std::string &path, const Bytes &data) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)data.data(), (std::streamsize)data.size());
}
inline void put_file(const std::string &path, const std::string &text) {
  put_file(path, Bytes(text.begin(), text.end()));
}
inline Bytes get_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
inline Bytes pseudo_random(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = (uint8_t)(seed >> 16);
  }
  return b;
}

struct RunResult {
  int rc;
  std::string out; // stdout and stderr together
};
// Runs a shell command line.
inline RunResult run(const std::string &cmd) {
  RunResult r{-1, {}};
  FILE *f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    r.out.append(buf, n);
  int st = pclose(f);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string sh_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The names in dir, sorted, without "." and "..".
inline std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace packtest
