// Fuzz target for the inflater. Input: one byte choosing the memory-mode capacity, one byte
// choosing the file-mode piece sizes, then the raw DEFLATE stream.
//
// Each stream is decoded three times from the same window contents: in memory mode into a buffer
// of exactly the chosen capacity, by zlib (raw inflate, that window as its dictionary, same
// capacity), and in file mode with small input pieces. Memory mode must succeed exactly when zlib
// reaches the stream end, with the same bytes; file mode must agree with memory mode unless that
// ran out of room. The window is left as the last run made it, so later inputs start from
// whatever earlier ones left there, as streams in the stub do.
#include "archive/inflate.h"
#include "tests/native/seams.h"

#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t kCaps[8] = {0, 1, 100, 2047, 2048, 5000, 40000, 150000};

struct FileState {
  const uint8_t *data;
  size_t size, pos;
  uint8_t piece_code;
  unsigned refills;
  std::unique_ptr<uint8_t[]> piece;
  uint8_t block[BLOCK_ALLOC];
  std::vector<uint8_t> out;
} g_file;

uint32_t refill() {
  FileState &f = g_file;
  // Piece sizes 1..16 or up to 2048, varying with the refill number.
  size_t n = f.piece_code & 0x80 ? 2048 - (f.refills * 37 + f.piece_code) % 64
                                 : 1 + (f.refills * (f.piece_code | 1)) % 16;
  f.refills++;
  if (n > f.size - f.pos)
    n = f.size - f.pos;
  if (n == 0) {
    g_in_count = 0;
    return 0;
  }
  f.piece.reset(new uint8_t[n]);
  memcpy(f.piece.get(), f.data + f.pos, n);
  f.pos += n;
  g_in_next = f.piece.get();
  g_in_count = (int32_t)n - 1;
  return (uint32_t)n;
}

void handler() {
  FileState &f = g_file;
  if (g_out_fill != (int32_t)BLOCK_SIZE || g_out_ptr != f.block + BLOCK_SIZE)
    __builtin_trap();
  f.out.insert(f.out.end(), f.block, f.block + BLOCK_SIZE);
  g_out_ptr = f.block;
  g_out_fill = 0;
}

void fail(const char *what) {
  fprintf(stderr, "fuzz_inflate: %s\n", what);
  abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  static uint8_t *window = (uint8_t *)calloc(WINDOW_ALLOC, 1);
  g_window = window;
  const uint32_t cap = kCaps[data[0] & 7];
  const uint8_t *in = data + 2;
  const uint32_t n = (uint32_t)(size - 2);
  std::vector<uint8_t> before(window, window + WINDOW_SIZE);

  // Memory mode, with exactly sized heap buffers so that any stray access is seen.
  std::unique_ptr<uint8_t[]> src(new uint8_t[n ? n : 1]);
  memcpy(src.get(), in, n);
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap ? cap : 1]);
  uint32_t produced = 0;
  int ours = inflate_memory(src.get(), n, out.get(), cap, &produced);
  if (produced > cap || g_mem_mode)
    fail("memory mode state");

  // zlib from the same history.
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK || inflateSetDictionary(&z, before.data(), WINDOW_SIZE) != Z_OK)
    fail("zlib init");
  static std::vector<uint8_t> zout(kCaps[7] + 1);
  z.next_in = const_cast<uint8_t *>(in);
  z.avail_in = n;
  z.next_out = zout.data();
  z.avail_out = cap;
  int zr = inflate(&z, Z_FINISH);
  std::string msg = z.msg ? z.msg : "";
  uint32_t zn = cap - z.avail_out;
  inflateEnd(&z);
  if (ours == INFLATE_OK) {
    if (zr == Z_STREAM_END) {
      if (zn != produced || (produced && memcmp(zout.data(), out.get(), produced)))
        fail("output differs from zlib");
    } else if (msg != "invalid code lengths set" && msg != "invalid bit length repeat") {
      fail("decoded what zlib refuses");
    }
  } else if (zr == Z_STREAM_END) {
    fail("refused what zlib decodes");
  }

  // File mode from the same history.
  std::vector<uint8_t> after_memory(window, window + WINDOW_SIZE);
  memcpy(window, before.data(), WINDOW_SIZE);
  FileState &f = g_file;
  f.data = in;
  f.size = n;
  f.pos = 0;
  f.piece_code = data[1];
  f.refills = 0;
  f.out.clear();
  test_input_refill = refill;
  test_output_block_handler = handler;
  g_in_next = nullptr;
  g_in_count = 0;
  g_out_ptr = f.block;
  g_out_fill = 0;
  int file = inflate();
  test_input_refill = nullptr;
  test_output_block_handler = nullptr;
  if (g_out_fill < 0 || g_out_fill >= (int32_t)BLOCK_SIZE || g_out_ptr != f.block + g_out_fill)
    fail("file mode state");
  if (ours != INFLATE_OVERFLOW) {
    if (file != ours)
      fail("file mode result differs from memory mode");
    if (ours == INFLATE_OK) {
      f.out.insert(f.out.end(), f.block, f.block + g_out_fill);
      if (f.out.size() != produced || (produced && memcmp(f.out.data(), out.get(), produced)))
        fail("file mode output differs from memory mode");
      if (memcmp(after_memory.data(), window, WINDOW_SIZE) != 0)
        fail("file mode left another window");
    }
  }
  return 0;
}
