// Inflater and CRC-32 speed against zlib, in one process on the same data.
//
//   bench_inflate [file...]
//
// Each file (or, without arguments, a generated text and binary sample) is compressed with zlib
// at level 6 as a raw DEFLATE stream. Decoding speeds are in MB/s of decoded output, the best of
// several rounds:
//   ours         file mode, input refilled 2048 bytes at a time, 2048-byte output blocks
//   zlib 2048    zlib inflate fed the same way: 2048 bytes in, 2048 bytes of room out per call
//   zlib whole   zlib inflate with all input and all output room in one call
// CRC-32 speeds are over the uncompressed data. Times are the thread's CPU time, so that other
// work on the machine disturbs the figures less.
#include "archive/crc32.h"
#include "archive/inflate.h"
#include "tests/native/seams.h"

#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

double cpu_seconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto t = [](const FILETIME &f) { return ((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime; };
  return (double)(t(kernel) + t(user)) * 1e-7;
#else
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
#endif
}

struct Sample {
  std::string name;
  Bytes data, packed;
};

Bytes deflate_raw(const Bytes &in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, (uLong)in.size()) + 16);
  z.next_in = const_cast<uint8_t *>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    fprintf(stderr, "deflate failed\n");
    exit(2);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes generated_text(size_t n) {
  static const char *words[] = {"the ", "Datei ",  "setup ",       "window ",      "of ",
                                "und ", "\r\n",    "data ",        "extract ",     "Morvex ",
                                "a ",   "block ",  ", ",           "ZIP ",         "temp ",
                                "ist ", "\t",      "Verzeichnis ", "folder ",      "1998 ",
                                "(c) ", "Fehler ", "file ",        "Installation "};
  std::mt19937 rng(1);
  Bytes out;
  while (out.size() < n) {
    const char *w = words[rng() % (sizeof(words) / sizeof(*words))];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(n);
  return out;
}

Bytes generated_binary(size_t n) {
  std::mt19937 rng(2);
  Bytes out;
  while (out.size() < n) {
    uint32_t k = rng() % 4;
    if (k == 0) {
      out.insert(out.end(), 1 + rng() % 64, (uint8_t)(rng() % 3));
    } else if (k == 1) {
      for (uint32_t i = 1 + rng() % 48; i; i--)
        out.push_back((uint8_t)(rng() % 256));
    } else if (!out.empty()) {
      size_t from = out.size() - 1 - rng() % (out.size() < 30000 ? out.size() : 30000);
      for (size_t i = 3 + rng() % 40; i; i--)
        out.push_back(out[from++]);
    }
  }
  out.resize(n);
  return out;
}

// ---- Our inflater in file mode ----

const uint8_t *g_src;
size_t g_src_left;
uint8_t g_out_block[BLOCK_ALLOC];
uint32_t g_check; // zlib CRC of the output in the verifying round
bool g_verify;

uint32_t refill() {
  size_t n = g_src_left < BLOCK_SIZE ? g_src_left : BLOCK_SIZE;
  if (!n) {
    g_in_count = 0;
    return 0;
  }
  g_in_next = g_src;
  g_src += n;
  g_src_left -= n;
  g_in_count = (int32_t)n - 1;
  return (uint32_t)n;
}

void block_done() {
  if (g_verify)
    g_check = (uint32_t)crc32(g_check, g_out_block, BLOCK_SIZE);
  g_out_ptr = g_out_block;
  g_out_fill = 0;
}

void ours(const Sample &s) {
  g_src = s.packed.data();
  g_src_left = s.packed.size();
  g_in_count = 0;
  g_out_ptr = g_out_block;
  g_out_fill = 0;
  g_check = 0;
  if (inflate() != INFLATE_OK) {
    fprintf(stderr, "%s: our inflater failed\n", s.name.c_str());
    exit(1);
  }
  if (g_verify) {
    g_check = (uint32_t)crc32(g_check, g_out_block, (uInt)g_out_fill);
    if (g_check != crc32(0, s.data.data(), (uInt)s.data.size())) {
      fprintf(stderr, "%s: our output differs\n", s.name.c_str());
      exit(1);
    }
  }
}

// ---- zlib ----

Bytes g_zout;

void zlib_2048(const Sample &s) {
  z_stream z{};
  inflateInit2(&z, -15);
  const uint8_t *src = s.packed.data();
  size_t left = s.packed.size();
  uint8_t block[BLOCK_SIZE];
  uint32_t check = 0;
  int r = Z_OK;
  while (r == Z_OK) {
    if (z.avail_in == 0 && left) {
      size_t n = left < BLOCK_SIZE ? left : BLOCK_SIZE;
      z.next_in = const_cast<uint8_t *>(src);
      z.avail_in = (uInt)n;
      src += n;
      left -= n;
    }
    z.next_out = block;
    z.avail_out = BLOCK_SIZE;
    r = inflate(&z, Z_NO_FLUSH);
    if (g_verify)
      check = (uint32_t)crc32(check, block, BLOCK_SIZE - z.avail_out);
  }
  inflateEnd(&z);
  if (r != Z_STREAM_END || (g_verify && check != crc32(0, s.data.data(), (uInt)s.data.size()))) {
    fprintf(stderr, "%s: zlib (2048) failed\n", s.name.c_str());
    exit(1);
  }
}

void zlib_whole(const Sample &s) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t *>(s.packed.data());
  z.avail_in = (uInt)s.packed.size();
  z.next_out = g_zout.data();
  z.avail_out = (uInt)g_zout.size();
  int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (r != Z_STREAM_END || (g_verify && memcmp(g_zout.data(), s.data.data(), s.data.size()))) {
    fprintf(stderr, "%s: zlib (whole) failed\n", s.name.c_str());
    exit(1);
  }
}

void crc_ours(const Sample &s) {
  crc_start();
  crc_update(s.data.data(), (uint32_t)s.data.size());
  if (g_verify && crc_result() != crc32(0, s.data.data(), (uInt)s.data.size())) {
    fprintf(stderr, "%s: CRC differs\n", s.name.c_str());
    exit(1);
  }
}

volatile uint32_t g_sink;
void crc_zlib(const Sample &s) {
  g_sink = (uint32_t)crc32(0, s.data.data(), (uInt)s.data.size());
}

// MB/s of each method in several rounds. The rounds interleave the methods, so that a change
// in the machine's load affects all of them alike.
struct Speeds {
  std::vector<double> best;  // per method, the best round
  std::vector<double> ratio; // per method, the median over rounds of its speed / method 0's
};

Speeds speeds(const std::vector<Sample> &samples,
              const std::vector<void (*)(const Sample &)> &methods) {
  double total = 0;
  for (const Sample &s : samples)
    total += (double)s.data.size();
  g_verify = true;
  for (auto run : methods)
    for (const Sample &s : samples)
      run(s);
  g_verify = false;
  const int rounds = 7;
  std::vector<std::vector<double>> mbs(methods.size());
  for (int round = 0; round < rounds; round++) {
    for (size_t m = 0; m < methods.size(); m++) {
      int passes = 0;
      double start = cpu_seconds(), secs;
      do {
        for (const Sample &s : samples)
          methods[m](s);
        passes++;
        secs = cpu_seconds() - start;
      } while (secs < 0.6);
      mbs[m].push_back(total * passes / secs / 1e6);
    }
  }
  Speeds r;
  for (size_t m = 0; m < methods.size(); m++) {
    r.best.push_back(*std::max_element(mbs[m].begin(), mbs[m].end()));
    std::vector<double> q;
    for (int k = 0; k < rounds; k++)
      q.push_back(mbs[0][k] / mbs[m][k]);
    std::sort(q.begin(), q.end());
    r.ratio.push_back(q[rounds / 2]);
  }
  return r;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<Sample> samples;
  for (int i = 1; i < argc; i++) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    samples.push_back({argv[i], Bytes((std::istreambuf_iterator<char>(f)), {}), {}});
  }
  if (samples.empty()) {
    samples.push_back({"generated text", generated_text(4 << 20), {}});
    samples.push_back({"generated binary", generated_binary(4 << 20), {}});
  }
  size_t biggest = 0;
  for (Sample &s : samples) {
    s.packed = deflate_raw(s.data);
    biggest = s.data.size() > biggest ? s.data.size() : biggest;
    printf("%-40s %10zu bytes, deflated %10zu\n", s.name.c_str(), s.data.size(), s.packed.size());
  }
  g_zout.resize(biggest + 1);
  g_window = (uint8_t *)calloc(WINDOW_ALLOC, 1);
  test_input_refill = refill;
  test_output_block_handler = block_done;
  crc_build_table();

  Speeds in = speeds(samples, {ours, zlib_2048, zlib_whole});
  printf("inflate: ours %.1f MB/s, zlib 2048 %.1f MB/s, zlib whole %.1f MB/s (best rounds)\n",
         in.best[0], in.best[1], in.best[2]);
  printf("inflate ratio (median of rounds): %.2f of zlib 2048, %.2f of zlib whole\n", in.ratio[1],
         in.ratio[2]);
  Speeds crc = speeds(samples, {crc_ours, crc_zlib});
  printf("crc32: ours %.1f MB/s, zlib %.1f MB/s (best rounds), ratio %.2f\n", crc.best[0],
         crc.best[1], crc.ratio[1]);
  free(g_window);
  return 0;
}
