// Inflater and CRC-32 speed against zlib, in one process on the same data.
//
//   bench_inflate [--rounds N SECONDS] [--set NAME] file... [--set NAME file...]...
//
// Files are grouped into sets (each --set starts one; files before the first form the set
// "files"); without arguments the sets are a generated text and a generated binary sample. Each
// file is compressed with zlib at level 6 as a raw DEFLATE stream, as one package member would
// be. For each set the decoding speeds, in MB/s of decoded output over the whole set, are:
//   ours whole   memory mode: all input in one piece, all output into one buffer
//   zlib whole   zlib inflate with all input and all output room in one call
//   ours 2048    file mode: input refilled 2048 bytes at a time, 2048-byte output blocks
//   zlib 2048    zlib inflate fed the same way: 2048 bytes in, 2048 bytes of room out per call
// The ratios are ours / zlib, the median over rounds that interleave the methods (so that a
// change in the machine's load affects all of them alike); the speeds are the best rounds.
// CRC-32 is measured over all files together, as crc_update runs here and on the table-driven path
// alone. Times are the thread's CPU time, so that other work on the machine disturbs the figures
// less. --rounds sets the number of rounds (7) and the least CPU time of each method in a round
// (0.5 s): the thread times that Wine reports advance in 10 ms steps.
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

// ---- Our inflater ----

const uint8_t *g_src;
size_t g_src_left;
uint8_t g_out_block[BLOCK_ALLOC];
uint32_t g_check; // zlib CRC of the output in the verifying round
bool g_verify;
Bytes g_whole; // output room for the whole-buffer methods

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

[[noreturn]] void failed(const Sample &s, const char *what) {
  fprintf(stderr, "%s: %s\n", s.name.c_str(), what);
  exit(1);
}

void ours_whole(const Sample &s) {
  uint32_t produced = 0;
  int r = inflate_memory(s.packed.data(), (uint32_t)s.packed.size(), g_whole.data(),
                         (uint32_t)s.data.size(), &produced);
  if (r != INFLATE_OK || produced != s.data.size() ||
      (g_verify && memcmp(g_whole.data(), s.data.data(), s.data.size())))
    failed(s, "our inflater (whole) failed");
}

void ours_2048(const Sample &s) {
  g_src = s.packed.data();
  g_src_left = s.packed.size();
  g_in_count = 0;
  g_out_ptr = g_out_block;
  g_out_fill = 0;
  g_check = 0;
  if (inflate() != INFLATE_OK)
    failed(s, "our inflater (2048) failed");
  if (g_verify) {
    g_check = (uint32_t)crc32(g_check, g_out_block, (uInt)g_out_fill);
    if (g_check != crc32(0, s.data.data(), (uInt)s.data.size()))
      failed(s, "our output (2048) differs");
  }
}

// ---- zlib ----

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
  if (r != Z_STREAM_END || (g_verify && check != crc32(0, s.data.data(), (uInt)s.data.size())))
    failed(s, "zlib (2048) failed");
}

void zlib_whole(const Sample &s) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t *>(s.packed.data());
  z.avail_in = (uInt)s.packed.size();
  z.next_out = g_whole.data();
  z.avail_out = (uInt)g_whole.size();
  int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (r != Z_STREAM_END || (g_verify && memcmp(g_whole.data(), s.data.data(), s.data.size())))
    failed(s, "zlib (whole) failed");
}

void crc_ours(const Sample &s) {
  crc_start();
  crc_update(s.data.data(), (uint32_t)s.data.size());
  if (g_verify && crc_result() != crc32(0, s.data.data(), (uInt)s.data.size()))
    failed(s, "CRC differs");
}

// The table-driven path, which processors without carry-less multiplication take.
void crc_tables(const Sample &s) {
  bool clmul = g_crc_clmul;
  g_crc_clmul = false;
  crc_ours(s);
  g_crc_clmul = clmul;
}

volatile uint32_t g_sink;
void crc_zlib(const Sample &s) {
  g_sink = (uint32_t)crc32(0, s.data.data(), (uInt)s.data.size());
}

// ---- Measuring ----

using Method = void (*)(const Sample &);

int g_rounds = 7;
double g_round_seconds = 0.5;

// MB/s of each method, each round running every method once, in turn.
std::vector<std::vector<double>> rounds_of(const std::vector<Sample> &samples,
                                           const std::vector<Method> &methods) {
  double total = 0;
  for (const Sample &s : samples)
    total += (double)s.data.size();
  g_verify = true;
  for (Method run : methods)
    for (const Sample &s : samples)
      run(s);
  g_verify = false;
  const int rounds = g_rounds;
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
      } while (secs < g_round_seconds);
      mbs[m].push_back(total * passes / secs / 1e6);
    }
  }
  return mbs;
}

double best(const std::vector<double> &v) {
  return *std::max_element(v.begin(), v.end());
}

// The median over rounds of a's speed / b's.
double ratio(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> q;
  for (size_t k = 0; k < a.size(); k++)
    q.push_back(a[k] / b[k]);
  std::sort(q.begin(), q.end());
  return q[q.size() / 2];
}

struct Set {
  std::string name;
  std::vector<Sample> samples;
};

} // namespace

int main(int argc, char **argv) {
  std::vector<Set> sets;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--rounds") && i + 2 < argc) {
      g_rounds = atoi(argv[++i]);
      g_round_seconds = atof(argv[++i]);
      if (g_rounds < 1 || g_round_seconds <= 0) {
        fprintf(stderr, "--rounds N SECONDS: N at least 1, SECONDS above 0\n");
        return 2;
      }
      continue;
    }
    if (!strcmp(argv[i], "--set") && i + 1 < argc) {
      sets.push_back({argv[++i], {}});
      continue;
    }
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    if (sets.empty())
      sets.push_back({"files", {}});
    sets.back().samples.push_back({argv[i], Bytes((std::istreambuf_iterator<char>(f)), {}), {}});
  }
  if (sets.empty()) {
    sets.push_back({"generated text", {{"text", generated_text(4 << 20), {}}}});
    sets.push_back({"generated binary", {{"binary", generated_binary(4 << 20), {}}}});
  }
  size_t biggest = 0;
  std::vector<Sample> all;
  for (Set &set : sets) {
    size_t bytes = 0, packed = 0;
    for (Sample &s : set.samples) {
      s.packed = deflate_raw(s.data);
      biggest = s.data.size() > biggest ? s.data.size() : biggest;
      bytes += s.data.size();
      packed += s.packed.size();
      all.push_back(s);
    }
    printf("set %-10s %3zu files, %9zu bytes, deflated %9zu\n", set.name.c_str(),
           set.samples.size(), bytes, packed);
  }
  g_whole.resize(biggest + 1);
  g_window = (uint8_t *)calloc(WINDOW_ALLOC, 1);
  test_input_refill = refill;
  test_output_block_handler = block_done;
  crc_build_table();

  for (const Set &set : sets) {
    auto mbs = rounds_of(set.samples, {ours_whole, zlib_whole, ours_2048, zlib_2048});
    printf("%-10s whole: ours %6.1f, zlib %6.1f MB/s, ours/zlib %.2f | 2048: ours %6.1f, zlib "
           "%6.1f MB/s, ours/zlib %.2f\n",
           set.name.c_str(), best(mbs[0]), best(mbs[1]), ratio(mbs[0], mbs[1]), best(mbs[2]),
           best(mbs[3]), ratio(mbs[2], mbs[3]));
  }
  auto crc = rounds_of(all, {crc_ours, crc_zlib, crc_tables});
  printf("crc32      ours %6.1f, zlib %6.1f MB/s, ours/zlib %.2f (%s) | tables alone %6.1f MB/s, "
         "ours/zlib %.2f\n",
         best(crc[0]), best(crc[1]), ratio(crc[0], crc[1]),
         g_crc_clmul ? "carry-less multiplication" : "tables", best(crc[2]), ratio(crc[2], crc[1]));
  free(g_window);
  return 0;
}
