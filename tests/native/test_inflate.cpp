#include "archive/inflate.h"
#include "stub/seams.h"
#include "tests/native/seams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// ---- Writing DEFLATE streams by hand ----

// Bit writer in DEFLATE order: values go out lowest bit first, Huffman codes highest bit first.
struct Writer {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  void bits(uint32_t v, int count) {
    for (int i = 0; i < count; i++) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back((uint8_t)acc);
        acc = 0;
        n = 0;
      }
    }
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; i--)
      bits(c >> i, 1);
  }
  void align() {
    if (n)
      bits(0, 8 - n);
  }
  size_t bit_count() const { return out.size() * 8 + n; }
  Bytes bytes() const {
    Bytes b = out;
    if (n)
      b.push_back((uint8_t)acc);
    return b;
  }
};

// A prefix code given by its lengths, with canonical codes as RFC 1951 assigns them.
struct Code {
  std::vector<int> len;
  std::vector<uint32_t> code;
  explicit Code(std::vector<int> lengths) : len(std::move(lengths)), code(len.size()) {
    int count[16] = {}, next[16] = {};
    for (int l : len)
      count[l]++;
    count[0] = 0;
    for (int b = 1, c = 0; b < 16; b++) {
      c = (c + count[b - 1]) << 1;
      next[b] = c;
    }
    for (size_t s = 0; s < len.size(); s++)
      if (len[s])
        code[s] = next[len[s]]++;
  }
  void put(Writer &w, int sym) const {
    ASSERT_LT((size_t)sym, len.size());
    ASSERT_NE(len[sym], 0) << "symbol " << sym << " has no code";
    w.code(code[sym], len[sym]);
  }
};

Code fixed_litlen() {
  std::vector<int> l(288);
  for (int i = 0; i < 288; i++)
    l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return Code(l);
}
Code fixed_dist() {
  return Code(std::vector<int>(32, 5));
}

const int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int kClenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A match of length len (3..258) at distance dist (1..32768) in the given codes.
void put_match(Writer &w, const Code &lit, const Code &dst, int len, int dist) {
  int ls = 28;
  while (kLenBase[ls] > len)
    ls--;
  lit.put(w, 257 + ls);
  w.bits(len - kLenBase[ls], kLenExtra[ls]);
  int ds = 29;
  while (kDistBase[ds] > dist)
    ds--;
  dst.put(w, ds);
  w.bits(dist - kDistBase[ds], kDistExtra[ds]);
}

// A code-length symbol with its repeat bits (16: 2 bits, 17: 3 bits, 18: 7 bits).
struct ClenOp {
  int sym, extra;
};

std::vector<ClenOp> plain_ops(const std::vector<int> &lengths) {
  std::vector<ClenOp> ops;
  for (int l : lengths)
    ops.push_back({l, 0});
  return ops;
}

// A complete code over all 19 code-length symbols: 0..12 get 4 bits, 13..18 get 5 bits.
std::vector<int> default_clen() {
  std::vector<int> c(19, 4);
  for (int i = 13; i < 19; i++)
    c[i] = 5;
  return c;
}

// Dynamic block header: HLIT = nlit - 257, HDIST = ndist - 1, the code-length code clen (indexed
// by symbol, written in the transmission order, trimmed but at least 4) and the length sequence.
void dynamic_header(Writer &w, int nlit, int ndist, const std::vector<int> &clen,
                    const std::vector<ClenOp> &ops) {
  w.bits(nlit - 257, 5);
  w.bits(ndist - 1, 5);
  int hclen = 19;
  while (hclen > 4 && clen[kClenOrder[hclen - 1]] == 0)
    hclen--;
  w.bits(hclen - 4, 4);
  for (int i = 0; i < hclen; i++)
    w.bits(clen[kClenOrder[i]], 3);
  Code cc(clen);
  for (const ClenOp &op : ops) {
    cc.put(w, op.sym);
    if (op.sym == 16)
      w.bits(op.extra, 2);
    else if (op.sym == 17)
      w.bits(op.extra, 3);
    else if (op.sym == 18)
      w.bits(op.extra, 7);
  }
}

// Header of a dynamic block with the given literal/length and distance lengths, spelled out one
// length at a time.
void dynamic_block(Writer &w, bool last, const std::vector<int> &lit,
                   const std::vector<int> &dist) {
  w.bits(last, 1);
  w.bits(2, 2);
  std::vector<int> all = lit;
  all.insert(all.end(), dist.begin(), dist.end());
  dynamic_header(w, (int)lit.size(), (int)dist.size(), default_clen(), plain_ops(all));
}

void stored_block(Writer &w, bool last, const Bytes &data) {
  w.bits(last, 1);
  w.bits(0, 2);
  w.align();
  w.bits((uint32_t)data.size(), 16);
  w.bits(~(uint32_t)data.size() & 0xFFFF, 16);
  for (uint8_t b : data)
    w.bits(b, 8);
}

// Literal/length lengths: the given symbols get the given lengths, the rest 0.
std::vector<int> lengths(int n, std::initializer_list<std::pair<int, int>> set) {
  std::vector<int> l(n, 0);
  for (auto [sym, len] : set)
    l[sym] = len;
  return l;
}

// ---- Running the inflater ----

struct Result {
  int code;
  Bytes out;
};

// Memory mode into a buffer of exactly cap bytes (heap, so that ASan sees any write past it).
Result run_memory(const Bytes &in, uint32_t cap) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
  if (!in.empty())
    memcpy(src.get(), in.data(), in.size());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[cap + 1]);
  uint32_t produced = 12345;
  int r = inflate_memory(src.get(), (uint32_t)in.size(), dst.get(), cap, &produced);
  EXPECT_LE(produced, cap);
  Result res{r, Bytes(dst.get(), dst.get() + (produced <= cap ? produced : cap))};
  return res;
}

// File mode: input arrives through the refill in pieces of the given sizes (cycled), each in a
// heap buffer of its exact size; full output blocks go through the handler.
struct FileRun {
  static FileRun *cur;
  Bytes input;
  std::vector<size_t> pieces;
  size_t pos = 0, piece_index = 0;
  std::unique_ptr<uint8_t[]> piece;
  Bytes block = Bytes(BLOCK_ALLOC);
  Bytes out;
  int handler_calls = 0, refills = 0, empty_refills = 0;
  size_t max_out = 64 << 20; // a decoder that never stops fails here instead of hanging

  static uint32_t refill() {
    FileRun &f = *cur;
    f.refills++;
    size_t n = f.pieces[f.piece_index++ % f.pieces.size()];
    if (n > f.input.size() - f.pos)
      n = f.input.size() - f.pos;
    f.piece.reset(new uint8_t[n ? n : 1]);
    if (n == 0) {
      f.empty_refills++;
      g_in_count = 0;
      return 0;
    }
    memcpy(f.piece.get(), f.input.data() + f.pos, n);
    f.pos += n;
    g_in_next = f.piece.get();
    g_in_count = (int32_t)n - 1;
    return (uint32_t)n;
  }
  static void handler() {
    FileRun &f = *cur;
    f.handler_calls++;
    if (f.out.size() > f.max_out)
      fatal_error("runaway output");
    EXPECT_EQ(g_out_fill, (int32_t)BLOCK_SIZE);
    EXPECT_EQ(g_out_ptr, f.block.data() + BLOCK_SIZE);
    f.out.insert(f.out.end(), f.block.begin(), f.block.begin() + BLOCK_SIZE);
    g_out_ptr = f.block.data();
    g_out_fill = 0;
  }
  int run() {
    cur = this;
    test_input_refill = refill;
    test_output_block_handler = handler;
    g_in_next = nullptr;
    g_in_count = 0;
    g_out_ptr = block.data();
    g_out_fill = 0;
    g_mem_mode = false;
    int r = inflate();
    // The input position and the byte slot are as byte_fetch left them: the slot holds the last
    // byte taken from the input.
    EXPECT_GE(g_in_count, 0);
    size_t taken = pos - (size_t)g_in_count;
    if (taken)
      EXPECT_EQ(g_byte_slot, input[taken - 1]);
    EXPECT_GE(g_out_fill, 0);
    EXPECT_LT(g_out_fill, (int32_t)BLOCK_SIZE);
    EXPECT_EQ(g_out_ptr, block.data() + g_out_fill);
    if (r == INFLATE_OK)
      out.insert(out.end(), block.begin(), block.begin() + g_out_fill);
    test_input_refill = nullptr;
    test_output_block_handler = nullptr;
    return r;
  }
};
FileRun *FileRun::cur = nullptr;

Result run_file(const Bytes &in, std::vector<size_t> pieces) {
  FileRun f;
  f.input = in;
  f.pieces = std::move(pieces);
  int r = f.run();
  return {r, f.out};
}

// zlib's raw inflate as the reference. A distance reaching before the start of the stream copies
// the window's old contents in our inflater; zlib does the same when it is given that window as
// its dictionary.
struct ZResult {
  int code;
  std::string msg;
  Bytes out;
};

ZResult zlib_inflate(const Bytes &in, uint32_t cap, const uint8_t *dictionary) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  if (dictionary)
    EXPECT_EQ(inflateSetDictionary(&z, dictionary, WINDOW_SIZE), Z_OK);
  static Bytes out;
  if (out.size() < cap + 1)
    out.resize(cap + 1);
  z.next_in = const_cast<uint8_t *>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = cap;
  int r = inflate(&z, Z_FINISH);
  ZResult res{r, z.msg ? z.msg : "", Bytes(out.begin(), out.begin() + (cap - z.avail_out))};
  inflateEnd(&z);
  return res;
}

Bytes zlib_deflate(const Bytes &in, int level, int strategy, int window_bits = -15,
                   int mem_level = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy), Z_OK);
  Bytes out(deflateBound(&z, (uLong)in.size()) + 16);
  z.next_in = const_cast<uint8_t *>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The correspondence with zlib: our result 0 exactly when zlib reaches the stream end, with the
// same bytes. Two constructs that zlib refuses are valid here: a code-length code of one code of
// length 1, and a code-length sequence that opens with a repeat (of length 0); when zlib names
// one of those, our success cannot be compared.
void expect_like_zlib(const Bytes &in, uint32_t cap, const char *what) {
  Bytes window(g_window, g_window + WINDOW_SIZE);
  ZResult z = zlib_inflate(in, cap, window.data());
  Result ours = run_memory(in, cap);
  if (ours.code == INFLATE_OK) {
    if (z.code != Z_STREAM_END) {
      EXPECT_TRUE(z.msg == "invalid code lengths set" || z.msg == "invalid bit length repeat")
          << what << ": we decoded " << ours.out.size() << " bytes, zlib said " << z.code << " "
          << z.msg;
      return;
    }
    EXPECT_TRUE(ours.out == z.out)
        << what << ": output differs (" << ours.out.size() << " vs " << z.out.size() << " bytes)";
  } else {
    EXPECT_NE(z.code, Z_STREAM_END)
        << what << ": zlib decoded " << z.out.size() << " bytes, we returned " << ours.code;
  }
}

// ---- Random data and random streams ----

using Rng = std::mt19937;

uint32_t pick(Rng &rng, uint32_t n) {
  return (uint32_t)(rng() % n);
}

Bytes text_like(Rng &rng, size_t n) {
  static const char *words[] = {"the ",   "Datei ", "setup ", "window ",  "of ",     "und ",
                                "\r\n",   "data ",  "0x1F ",  "extract ", "Morvex ", "a ",
                                "block ", ", ",     "ZIP ",   "temp ",    "ist ",    "\t"};
  Bytes out;
  while (out.size() < n) {
    const char *w = words[pick(rng, sizeof(words) / sizeof(*words))];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(n);
  return out;
}

Bytes binary_like(Rng &rng, size_t n) {
  Bytes out;
  while (out.size() < n) {
    switch (pick(rng, 4)) {
    case 0: // a run
      out.insert(out.end(), 1 + pick(rng, 300), (uint8_t)pick(rng, 3));
      break;
    case 1: // noise
      for (uint32_t i = 1 + pick(rng, 64); i; i--)
        out.push_back((uint8_t)rng());
      break;
    default: // a repeat from far back
      if (!out.empty()) {
        size_t from = pick(rng, (uint32_t)out.size());
        size_t len = 1 + pick(rng, 500);
        for (size_t i = 0; i < len; i++)
          out.push_back(out[from + i]);
      }
    }
  }
  out.resize(n);
  return out;
}

// A random complete prefix code for the given symbols with lengths up to maxlen: leaves of a
// binary tree split at random, deep ones preferred now and then. One symbol gets length 1.
void random_code(Rng &rng, std::vector<int> &len, const std::vector<int> &symbols, int maxlen) {
  if (symbols.size() == 1) {
    len[symbols[0]] = 1;
    return;
  }
  std::vector<int> leaves{0};
  while (leaves.size() < symbols.size()) {
    size_t i;
    do {
      if (pick(rng, 3) == 0) {
        i = 0;
        for (size_t k = 1; k < leaves.size(); k++)
          if (leaves[k] > leaves[i] && leaves[k] < maxlen)
            i = k;
      } else {
        i = pick(rng, (uint32_t)leaves.size());
      }
    } while (leaves[i] >= maxlen);
    int d = leaves[i] + 1;
    leaves[i] = d;
    leaves.push_back(d);
  }
  std::vector<int> sym = symbols;
  std::shuffle(sym.begin(), sym.end(), rng);
  for (size_t k = 0; k < sym.size(); k++)
    len[sym[k]] = leaves[k];
}

std::vector<int> random_subset(Rng &rng, int from, int to, size_t count) {
  std::vector<int> all;
  for (int s = from; s < to; s++)
    all.push_back(s);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(count < all.size() ? count : all.size());
  return all;
}

// Run-length coding of a length sequence with randomly chosen repeat codes; never a repeat of the
// previous length at the very start.
std::vector<ClenOp> random_ops(Rng &rng, const std::vector<int> &all) {
  std::vector<ClenOp> ops;
  for (size_t i = 0; i < all.size();) {
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == all[i])
      run++;
    if (all[i] == 0 && run >= 3 && pick(rng, 4)) {
      size_t n = run > 138 ? 138 : run;
      n = 3 + pick(rng, (uint32_t)(n - 2));
      if (n <= 10 && pick(rng, 2))
        ops.push_back({17, (int)n - 3});
      else if (n >= 11)
        ops.push_back({18, (int)n - 11});
      else
        ops.push_back({17, (int)n - 3});
      i += n;
    } else if (i > 0 && run >= 3 && all[i - 1] == all[i] && pick(rng, 4)) {
      size_t n = 3 + pick(rng, (uint32_t)((run > 6 ? 6 : run) - 2));
      ops.push_back({16, (int)n - 3});
      i += n;
    } else {
      ops.push_back({all[i], 0});
      i++;
    }
  }
  return ops;
}

// A random valid stream: stored, fixed and dynamic blocks with random code shapes (down to 15-bit
// codes, single codes of length 1, no distance codes), random literals and matches, distances
// that reach before the start of the stream included.
Bytes random_stream(Rng &rng, bool big) {
  Writer w;
  int blocks = 1 + (int)pick(rng, 4);
  for (int b = 0; b < blocks; b++) {
    bool last = b == blocks - 1;
    uint32_t type = pick(rng, 3);
    if (type == 0) {
      size_t n = big && pick(rng, 2) ? pick(rng, 65536) : pick(rng, 300);
      Bytes data(n);
      for (auto &c : data)
        c = (uint8_t)rng();
      stored_block(w, last, data);
      continue;
    }
    std::vector<int> lit_len(288, 0), dist_len(32, 0);
    bool dynamic = type == 2;
    if (dynamic) {
      std::vector<int> syms;
      if (pick(rng, 8) == 0) {
        syms = {256};
      } else {
        syms = random_subset(rng, 0, 256, 1 + pick(rng, 256));
        auto lens = random_subset(rng, 257, 286, pick(rng, 30));
        syms.insert(syms.end(), lens.begin(), lens.end());
        syms.push_back(256);
      }
      random_code(rng, lit_len, syms, 15);
      bool has_lengths = false;
      for (int s = 257; s < 286; s++)
        has_lengths |= lit_len[s] != 0;
      if (has_lengths) {
        random_code(rng, dist_len, random_subset(rng, 0, 30, 1 + pick(rng, 30)), 15);
      }
    } else {
      lit_len = fixed_litlen().len;
      dist_len = fixed_dist().len;
    }
    int nlit = 286, ndist = 30;
    if (dynamic) {
      nlit = 257;
      for (int s = 257; s < 286; s++)
        if (lit_len[s])
          nlit = s + 1;
      nlit += (int)pick(rng, 286 - nlit + 1);
      ndist = 1;
      for (int s = 0; s < 30; s++)
        if (dist_len[s])
          ndist = s + 1;
      ndist += (int)pick(rng, 30 - ndist + 1);
    }
    Code lit(std::vector<int>(lit_len.begin(), lit_len.begin() + (dynamic ? nlit : 288)));
    Code dst(std::vector<int>(dist_len.begin(), dist_len.begin() + (dynamic ? ndist : 32)));
    w.bits(last, 1);
    w.bits(dynamic ? 2 : 1, 2);
    if (dynamic) {
      std::vector<int> all(lit_len.begin(), lit_len.begin() + nlit);
      all.insert(all.end(), dist_len.begin(), dist_len.begin() + ndist);
      std::vector<ClenOp> ops = random_ops(rng, all);
      std::vector<int> used;
      for (int s = 0; s < 19; s++)
        for (const ClenOp &op : ops)
          if (op.sym == s) {
            used.push_back(s);
            break;
          }
      if (used.size() == 1) // zlib refuses a code-length code of one code
        used.push_back(used[0] == 0 ? 1 : 0);
      std::vector<int> clen(19, 0);
      random_code(rng, clen, used, 7);
      dynamic_header(w, nlit, ndist, clen, ops);
    }
    std::vector<int> lits, lens, dists;
    for (int s = 0; s < 256; s++)
      if (lit.len[s])
        lits.push_back(s);
    for (int s = 257; s < 286 && s < (int)lit.len.size(); s++)
      if (lit.len[s])
        lens.push_back(s);
    for (int s = 0; s < 30 && s < (int)dst.len.size(); s++)
      if (dst.len[s])
        dists.push_back(s);
    uint32_t symbols = big ? pick(rng, 3000) : pick(rng, 200);
    for (uint32_t i = 0; i < symbols; i++) {
      if (!lens.empty() && !dists.empty() && (lits.empty() || pick(rng, 3) == 0)) {
        int ls = lens[pick(rng, (uint32_t)lens.size())] - 257;
        lit.put(w, 257 + ls);
        w.bits(pick(rng, 1u << kLenExtra[ls]), kLenExtra[ls]);
        int ds = dists[pick(rng, (uint32_t)dists.size())];
        if (pick(rng, 2)) // mostly near matches
          ds = dists[0] < 8 ? dists[0] : ds;
        dst.put(w, ds);
        w.bits(pick(rng, 1u << kDistExtra[ds]), kDistExtra[ds]);
      } else if (!lits.empty()) {
        lit.put(w, lits[pick(rng, (uint32_t)lits.size())]);
      }
    }
    lit.put(w, 256);
  }
  return w.bytes();
}

void mutate(Rng &rng, Bytes &s) {
  for (uint32_t m = 1 + pick(rng, 3); m; m--) {
    if (s.empty())
      return;
    size_t at = pick(rng, (uint32_t)s.size());
    switch (pick(rng, 5)) {
    case 0:
    case 1:
      s[at] ^= (uint8_t)(1u << pick(rng, 8));
      break;
    case 2:
      s[at] = (uint8_t)rng();
      break;
    case 3:
      s.resize(at);
      break;
    default:
      s.erase(s.begin() + at);
    }
  }
}

// ---- Fixture ----

class Inflate : public ::testing::Test {
protected:
  void SetUp() override {
    g_window = (uint8_t *)calloc(WINDOW_ALLOC, 1);
    test_input_refill = nullptr;
    test_output_block_handler = nullptr;
    test_alloc_fail_after = 0;
  }
  void TearDown() override {
    free(g_window);
    g_window = nullptr;
    test_input_refill = nullptr;
    test_output_block_handler = nullptr;
    test_alloc_fail_after = 0;
  }
};

// Streams used by several tests.

// Fixed block: "ab", then "ab" repeated by a match of length 6 at distance 2, end of block.
Bytes fixed_abab() {
  Writer w;
  Code lit = fixed_litlen(), dst = fixed_dist();
  w.bits(1, 1);
  w.bits(1, 2);
  lit.put(w, 'a');
  lit.put(w, 'b');
  put_match(w, lit, dst, 6, 2);
  lit.put(w, 256);
  return w.bytes();
}

// Dynamic block whose end-of-block code (1 bit) ends exactly in the last bit of the last byte,
// while the root table is 10 bits wide: the final lookup reaches past the input.
Bytes eob_in_last_byte(std::string *expected) {
  std::vector<int> lit = lengths(257, {{256, 1},
                                       {'a', 2},
                                       {'b', 3},
                                       {'c', 4},
                                       {'d', 5},
                                       {'e', 6},
                                       {'f', 7},
                                       {'g', 8},
                                       {'h', 9},
                                       {'i', 9}});
  Code code(lit);
  Writer w;
  dynamic_block(w, true, lit, {0});
  std::string text = "ihgfedcba";
  for (char c : text)
    code.put(w, c);
  while ((w.bit_count() + 1) % 8) {
    code.put(w, 'b');
    text += 'b';
  }
  code.put(w, 256);
  EXPECT_EQ(w.n, 0);
  *expected = text;
  return w.bytes();
}

// ---- Block types and the decoding rules ----

struct Case {
  const char *name;
  std::function<Bytes()> stream;
  int result;
  std::string output; // when the result is 0
};

TEST_F(Inflate, HandmadeStreams) {
  const Code flit = fixed_litlen(), fdst = fixed_dist();
  std::vector<Case> cases = {
      {"stored",
       [] {
         Writer w;
         stored_block(w, true, bytes_of("stored!"));
         return w.bytes();
       },
       0, "stored!"},
      {"stored LEN 0 between blocks",
       [&] {
         Writer w;
         stored_block(w, false, {});
         stored_block(w, false, bytes_of("x"));
         w.bits(1, 1);
         w.bits(1, 2);
         flit.put(w, 'y');
         flit.put(w, 256);
         return w.bytes();
       },
       0, "xy"},
      {"stored LEN not matching NLEN",
       [] {
         Writer w;
         w.bits(1, 3);
         w.align();
         w.bits(3, 16);
         w.bits(0xFFFB, 16);
         w.bits(0x616161, 24);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"fixed with match", fixed_abab, 0, "abababab"},
      {"block type 3",
       [] {
         Writer w;
         w.bits(7, 3);
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_BLOCK, ""},
      {"fixed literal/length 286",
       [&] {
         Writer w;
         w.bits(3, 3);
         flit.put(w, 'a');
         flit.put(w, 286);
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"fixed literal/length 287",
       [&] {
         Writer w;
         w.bits(3, 3);
         flit.put(w, 287);
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"fixed distance code 30",
       [&] {
         Writer w;
         w.bits(3, 3);
         flit.put(w, 'a');
         flit.put(w, 257);
         fdst.put(w, 30);
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"distance before the start copies zeros",
       [&] {
         Writer w;
         w.bits(3, 3);
         flit.put(w, 'x');
         put_match(w, flit, fdst, 3, 5);
         flit.put(w, 'y');
         flit.put(w, 256);
         return w.bytes();
       },
       0, std::string("x\0\0\0y", 5)},
      {"dynamic, no distance codes, literals only",
       [] {
         auto lit = lengths(257, {{'o', 1}, {'k', 2}, {256, 2}});
         Code c(lit);
         Writer w;
         dynamic_block(w, true, lit, {0});
         c.put(w, 'o');
         c.put(w, 'k');
         c.put(w, 256);
         return w.bytes();
       },
       0, "ok"},
      {"dynamic, no distance codes, a length code",
       [] {
         auto lit = lengths(258, {{'o', 1}, {257, 2}, {256, 2}});
         Code c(lit);
         Writer w;
         dynamic_block(w, true, lit, {0});
         c.put(w, 'o');
         c.put(w, 257);
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"distance set of one code of length 1",
       [] {
         auto lit = lengths(260, {{'z', 1}, {259, 2}, {256, 2}}); // 259: length 5
         Code c(lit), d(std::vector<int>{0, 0, 1});               // code 2: distance 3
         Writer w;
         dynamic_block(w, true, lit, d.len);
         c.put(w, 'z');
         c.put(w, 'z');
         c.put(w, 'z');
         c.put(w, 259);
         d.put(w, 2);
         c.put(w, 256);
         return w.bytes();
       },
       0, "zzzzzzzz"},
      {"distance set of one code of length 1, other half",
       [] {
         auto lit = lengths(260, {{'z', 1}, {259, 2}, {256, 2}});
         Code c(lit);
         Writer w;
         dynamic_block(w, true, lit, {0, 0, 1});
         c.put(w, 'z');
         c.put(w, 259);
         w.bits(1, 1); // the code that the set does not have
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"distance lengths 1 and 2: incomplete",
       [] {
         auto lit = lengths(258, {{'z', 1}, {257, 2}, {256, 2}});
         Code c(lit);
         Writer w;
         dynamic_block(w, true, lit, {1, 2});
         c.put(w, 256);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"literal/length set incomplete",
       [] {
         auto lit = lengths(257, {{'a', 1}, {256, 2}});
         Writer w;
         dynamic_block(w, true, lit, {0});
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"literal/length set of one code of length 1",
       [] {
         Writer w;
         dynamic_block(w, true, lengths(257, {{256, 1}}), {0});
         w.bits(0, 1);
         return w.bytes();
       },
       0, ""},
      {"three codes of length 1: over-subscribed",
       [] {
         Writer w;
         dynamic_block(w, true, lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), {0});
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_BLOCK, ""},
      {"code-length code over-subscribed",
       [] {
         Writer w;
         w.bits(5, 3);
         w.bits(0, 5);
         w.bits(0, 5);
         w.bits(0, 4);
         w.bits(1, 3); // 16, 17, 18 get length 1, 0 gets 0
         w.bits(1, 3);
         w.bits(1, 3);
         w.bits(0, 3);
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_BLOCK, ""},
      {"code-length code all zero",
       [] {
         Writer w;
         w.bits(5, 3);
         w.bits(0, 14);
         w.bits(0, 12);
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"code-length code of one code, other half",
       [] {
         Writer w;
         w.bits(5, 3);
         w.bits(0, 5);
         w.bits(0, 5);
         w.bits(0, 4);
         w.bits(0, 9);
         w.bits(1, 3); // only symbol 0, length 1
         w.bits(0, 1);
         w.bits(1, 1); // the missing code
         w.bits(0, 16);
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"sequence opening with a repeat repeats length 0",
       [] {
         // 16 (x3) and 17 (x10) give 13 zeros, then 'm' and 'n' and the end of block get 2, 2, 1.
         std::vector<ClenOp> ops = {{16, 0}, {17, 7}};
         for (int s = 13; s < 257; s++)
           ops.push_back({s == 'm' || s == 'n' ? 2 : s == 256 ? 1 : 0, 0});
         ops.push_back({0, 0}); // one distance length
         Writer w;
         w.bits(5, 3);
         dynamic_header(w, 257, 1, default_clen(), ops);
         Code c(lengths(257, {{'m', 2}, {'n', 2}, {256, 1}}));
         c.put(w, 'm');
         c.put(w, 'n');
         c.put(w, 256);
         return w.bytes();
       },
       0, "mn"},
      {"zero run past the announced lengths",
       [] {
         // 255 zeros, lengths 1 for 255 and 256, then three zeros where one distance length is
         // left. The stream would decode if the run were cut short.
         std::vector<ClenOp> ops = {{18, 127}, {18, 106}, {1, 0}, {1, 0}, {17, 0}};
         Writer w;
         w.bits(5, 3);
         dynamic_header(w, 257, 1, default_clen(), ops);
         w.bits(0, 1); // 255
         w.bits(1, 1); // end of block
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
      {"repeat crossing into the distance lengths",
       [] {
         // Lengths 255 and 256 are 1; a run of 16 gives 256 and the one distance length 1 too.
         std::vector<ClenOp> ops = {{18, 127}, {18, 106}, {1, 0}, {16, 0}};
         Writer w;
         w.bits(5, 3);
         dynamic_header(w, 257, 2, default_clen(), ops);
         // Lengths: 0..254 zero, 255: 1, 256: 1, distance 0: 1, distance 1: 1.
         Code c(lengths(257, {{255, 1}, {256, 1}}));
         c.put(w, 255);
         c.put(w, 256);
         return w.bytes();
       },
       0, "\xff"},
      {"repeat one past the last length",
       [] {
         // 255 zeros, length 1 for 255, then four repeats of it where three lengths are left.
         std::vector<ClenOp> ops = {{18, 127}, {18, 106}, {1, 0}, {16, 1}};
         Writer w;
         w.bits(5, 3);
         dynamic_header(w, 257, 2, default_clen(), ops);
         w.bits(0, 1); // 255
         w.bits(1, 1); // end of block
         return w.bytes();
       },
       INFLATE_BAD_DATA, ""},
  };
  for (int hlit : {30, 31}) // 287 and 288 literal/length lengths
    cases.push_back({hlit == 30 ? "HLIT 30" : "HLIT 31",
                     [hlit] {
                       Writer w;
                       w.bits(5, 3);
                       w.bits(hlit, 5);
                       w.bits(0, 5);
                       w.bits(15, 4);
                       w.bits(0, 16);
                       w.bits(0, 16);
                       w.bits(0, 32);
                       return w.bytes();
                     },
                     INFLATE_BAD_DATA, ""});
  for (int hdist : {30, 31})
    cases.push_back({hdist == 30 ? "HDIST 30" : "HDIST 31",
                     [hdist] {
                       Writer w;
                       w.bits(5, 3);
                       w.bits(0, 5);
                       w.bits(hdist, 5);
                       w.bits(15, 4);
                       w.bits(0, 16);
                       w.bits(0, 16);
                       w.bits(0, 32);
                       return w.bytes();
                     },
                     INFLATE_BAD_DATA, ""});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s = c.stream();
    memset(g_window, 0, WINDOW_ALLOC);
    Result m = run_memory(s, 1000);
    EXPECT_EQ(m.code, c.result);
    if (c.result == INFLATE_OK)
      EXPECT_EQ(std::string(m.out.begin(), m.out.end()), c.output);
    else
      EXPECT_TRUE(m.out.empty()); // nothing of the window is flushed after an error
    memset(g_window, 0, WINDOW_ALLOC);
    Result f = run_file(s, {1, 5, 2});
    EXPECT_EQ(f.code, c.result);
    if (c.result == INFLATE_OK)
      EXPECT_EQ(std::string(f.out.begin(), f.out.end()), c.output);
  }
}

TEST_F(Inflate, ErrorAfterCompleteBlockFlushesNothing) {
  Writer w;
  Code lit = fixed_litlen();
  w.bits(0, 1);
  w.bits(1, 2);
  lit.put(w, 'o');
  lit.put(w, 'k');
  lit.put(w, 256);
  w.bits(7, 3); // last block, type 3
  w.bits(0, 16);
  Result r = run_memory(w.bytes(), 100);
  EXPECT_EQ(r.code, INFLATE_BAD_BLOCK);
  EXPECT_TRUE(r.out.empty());
  // The earlier block reached the window nevertheless.
  EXPECT_EQ(g_window[0], 'o');
  EXPECT_EQ(g_window[1], 'k');
}

// Codes that go through sub-tables: 15-bit literal codes with a 10-bit root, 15-bit distance
// codes with a 6-bit root (two levels of sub-tables).
TEST_F(Inflate, LongCodesThroughSubTables) {
  // Literals 'A'..'M' get lengths 1..13; 'N', 'O', the end of block and length 3 (257) get 15.
  // Distance codes 0..13 get lengths 1..14, codes 14 and 15 get 15. Both sets are complete.
  std::vector<int> lit(286, 0), dist(30, 0);
  for (int i = 0; i < 13; i++)
    lit['A' + i] = i + 1;
  lit['N'] = lit['O'] = lit[256] = lit[257] = 15;
  for (int i = 0; i < 14; i++)
    dist[i] = i + 1;
  dist[14] = dist[15] = 15;
  Code c(lit), d(dist);
  Writer w;
  dynamic_block(w, true, lit, dist);
  std::string expect;
  for (int i = 0; i < 15; i++) {
    c.put(w, 'A' + i);
    expect += (char)('A' + i);
  }
  for (int i = 0; i < 300; i++) {
    c.put(w, 'N');
    expect += 'N';
  }
  c.put(w, 257); // length 3
  d.put(w, 15);  // 193 + 6 extra bits
  w.bits(7, 6);  // distance 200
  for (int k = 0; k < 3; k++)
    expect += expect[expect.size() - 200];
  c.put(w, 257);
  d.put(w, 0); // distance 1
  expect += std::string(3, expect.back());
  c.put(w, 256);
  Result m = run_memory(w.bytes(), 4096);
  ASSERT_EQ(m.code, INFLATE_OK);
  EXPECT_EQ(std::string(m.out.begin(), m.out.end()), expect);
  expect_like_zlib(w.bytes(), 4096, "sub-tables");
}

// The costliest symbol: a 15-bit length code with 5 extra bits and a 15-bit distance code with 13,
// again and again, so that with pieces of every size from 1 to 64 bytes such a symbol meets each
// piece's end at every offset. Pieces are exact heap buffers: a decoder that reads ahead past a
// piece's end is seen by AddressSanitizer; the output equals memory mode's.
TEST_F(Inflate, CostliestSymbolsAtEveryPieceEnd) {
  // Literals 'A'..'M' get lengths 1..13; 'N', the end of block, 257 and 284 get 15. Distance
  // codes 0..13 get lengths 1..14, codes 28 and 29 get 15.
  std::vector<int> lit(286, 0), dist(30, 0);
  for (int i = 0; i < 13; i++)
    lit['A' + i] = i + 1;
  lit['N'] = lit[256] = lit[257] = lit[284] = 15;
  for (int i = 0; i < 14; i++)
    dist[i] = i + 1;
  dist[28] = dist[29] = 15;
  Code c(lit), d(dist);
  Writer w;
  dynamic_block(w, true, lit, dist);
  c.put(w, 'M');
  for (int i = 0; i < 300; i++) {
    for (int k = 0; k < i % 8; k++)
      c.put(w, 'A'); // 1 bit: the symbols start at every bit offset
    c.put(w, 284);
    w.bits(30 - i % 7, 5); // length 227 + 24..30
    d.put(w, 29);
    w.bits(8191 - i % 5, 13); // distance 24577 + 8187..8191
  }
  c.put(w, 256);
  const Bytes s = w.bytes();
  const Bytes window(g_window, g_window + WINDOW_SIZE);
  Result m = run_memory(s, 1 << 20);
  ASSERT_EQ(m.code, INFLATE_OK);
  ASSERT_GT(m.out.size(), 300u * 250);
  for (size_t piece = 1; piece <= 64; piece++) {
    memcpy(g_window, window.data(), WINDOW_SIZE);
    Result f = run_file(s, {piece});
    EXPECT_EQ(f.code, INFLATE_OK) << "pieces of " << piece;
    EXPECT_TRUE(f.out == m.out) << "pieces of " << piece;
  }
}

// Matches of every shape the decoder treats apart, at window positions that put their source
// before the match, in the window's end, across the window's end and on from its start, or
// overlapping the match: short distances, and distances near 32768 whose source in the window's
// end reaches the match itself. The window starts full of known bytes, and the stream runs past
// the window's end twice; zlib, given the same window, must decode the same, in memory mode and
// in file mode with pieces that move where the general path takes over.
TEST_F(Inflate, MatchesOfEveryShapeLikeZlib) {
  Rng rng(99);
  for (uint32_t i = 0; i < WINDOW_SIZE; i++)
    g_window[i] = (uint8_t)rng();
  const Code lit = fixed_litlen(), dst = fixed_dist();
  Writer w;
  w.bits(1, 1);
  w.bits(1, 2);
  uint32_t pos = 0; // window position of the next output byte
  auto match = [&](int len, int dist) {
    if (dist < 1 || dist > (int)WINDOW_SIZE)
      return;
    put_match(w, lit, dst, len, dist);
    pos = (pos + len) % WINDOW_SIZE;
  };
  while (w.bit_count() < 8 * 60000) {
    for (int len : {3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 33, 100, 257, 258}) {
      for (int dist : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 1000})
        match(len, dist);
      match(len, (int)WINDOW_SIZE); // right after a match: the bytes after it must be history
      for (int near : {-1, 0, 1})
        match(len, len + near);
      match(len, (int)pos);                   // from the window's start
      match(len, (int)pos + len);             // ending exactly at the window's end
      match(len, (int)pos + 1);               // across the window's end after one byte
      match(len, (int)pos + len - 1);         // across it before the last byte
      match(len, (int)WINDOW_SIZE);           // the bytes about to be overwritten
      match(len, (int)WINDOW_SIZE - len + 1); // from the window's end, reaching the match
      lit.put(w, 'a' + len % 26);             // shift the positions a little
      pos = (pos + 1) % WINDOW_SIZE;
    }
  }
  lit.put(w, 256);
  const Bytes s = w.bytes();

  const Bytes window(g_window, g_window + WINDOW_SIZE);
  ZResult z = zlib_inflate(s, 4 << 20, window.data());
  ASSERT_EQ(z.code, Z_STREAM_END) << z.msg;
  ASSERT_GT(z.out.size(), 2 * WINDOW_SIZE);
  Result m = run_memory(s, (uint32_t)z.out.size());
  EXPECT_EQ(m.code, INFLATE_OK);
  EXPECT_TRUE(m.out == z.out);
  for (std::vector<size_t> pieces : {std::vector<size_t>{2048}, {61}, {7, 300}}) {
    memcpy(g_window, window.data(), WINDOW_SIZE);
    Result f = run_file(s, pieces);
    EXPECT_EQ(f.code, INFLATE_OK) << "pieces of " << pieces[0];
    EXPECT_TRUE(f.out == z.out) << "pieces of " << pieces[0];
  }
}

// ---- End of input ----

TEST_F(Inflate, EndOfBlockInLastByteDecodes) {
  std::string expected;
  Bytes s = eob_in_last_byte(&expected);
  Result m = run_memory(s, 100);
  EXPECT_EQ(m.code, INFLATE_OK);
  EXPECT_EQ(std::string(m.out.begin(), m.out.end()), expected);
  Result f = run_file(s, {2048});
  EXPECT_EQ(f.code, INFLATE_OK);
  EXPECT_EQ(std::string(f.out.begin(), f.out.end()), expected);
}

// Every proper prefix of a valid stream fails, in both modes, and file mode does not produce more
// than the whole stream would.
TEST_F(Inflate, TruncatedStreamsFail) {
  Rng rng(7);
  std::string expected;
  std::vector<Bytes> streams = {eob_in_last_byte(&expected), fixed_abab()};
  Bytes data = text_like(rng, 40000);
  for (int level : {0, 1, 9})
    streams.push_back(zlib_deflate(data, level, Z_DEFAULT_STRATEGY));
  streams.push_back(zlib_deflate(data, 6, Z_FIXED));
  for (const Bytes &s : streams) {
    memset(g_window, 0, WINDOW_ALLOC);
    Result whole = run_memory(s, 50000);
    ASSERT_EQ(whole.code, INFLATE_OK);
    size_t step = s.size() > 300 ? 37 : 1;
    for (size_t n = 0; n < s.size(); n += step) {
      Bytes cut(s.begin(), s.begin() + n);
      SCOPED_TRACE(n);
      EXPECT_NE(run_memory(cut, 50000).code, INFLATE_OK);
      Result f = run_file(cut, {2048});
      EXPECT_NE(f.code, INFLATE_OK);
      EXPECT_LE(f.out.size(), whole.out.size());
    }
    Bytes cut(s.begin(), s.end() - 1);
    EXPECT_NE(run_memory(cut, 50000).code, INFLATE_OK);
  }
}

// Input that ends inside a fixed block of all-ones bytes would decode literal 255 forever if the
// last byte were repeated without limit.
TEST_F(Inflate, RepeatedLastByteDoesNotDecodeForever) {
  Bytes s = {0x03 | 0xF8, 0xFF, 0xFF}; // last block, fixed, then ones
  FileRun f;
  f.input = s;
  f.pieces = {2048};
  EXPECT_EQ(f.run(), INFLATE_BAD_DATA);
  EXPECT_EQ(f.handler_calls, 0);
  EXPECT_GE(f.empty_refills, 1);
  Result m = run_memory(s, 1 << 20);
  EXPECT_EQ(m.code, INFLATE_BAD_DATA);
}

// ---- Output: window, blocks, memory mode ----

TEST_F(Inflate, WindowOf32768BytesFlushesIntoWholeBlocks) {
  Rng rng(3);
  Bytes data = binary_like(rng, WINDOW_SIZE);
  Bytes s = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
  FileRun f;
  f.input = s;
  f.pieces = {2048};
  ASSERT_EQ(f.run(), INFLATE_OK);
  EXPECT_EQ(f.handler_calls, 16);
  EXPECT_EQ(g_out_fill, 0);
  EXPECT_TRUE(f.out == data);
}

TEST_F(Inflate, FileModeMatchesMemoryModeForAnyPieceSize) {
  Rng rng(11);
  Bytes data = binary_like(rng, 100000);
  Bytes s = zlib_deflate(data, 9, Z_DEFAULT_STRATEGY);
  Bytes stored = zlib_deflate(data, 0, Z_DEFAULT_STRATEGY);
  for (const Bytes *stream : {&s, &stored}) {
    for (std::vector<size_t> pieces :
         std::vector<std::vector<size_t>>{{1}, {2}, {3, 1, 7}, {2048}, {2047, 1}, {1 << 20}}) {
      FileRun f;
      f.input = *stream;
      f.pieces = pieces;
      ASSERT_EQ(f.run(), INFLATE_OK);
      EXPECT_TRUE(f.out == data) << "first piece " << pieces[0];
      EXPECT_EQ(f.handler_calls, (int)(data.size() / BLOCK_SIZE));
    }
  }
}

TEST_F(Inflate, MemoryModeStopsAtCapacity) {
  Rng rng(5);
  Bytes data = text_like(rng, 5000);
  Bytes s = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
  for (uint32_t cap : {0u, 1u, 2047u, 2048u, 2049u, 4999u, 5000u, 5001u}) {
    SCOPED_TRACE(cap);
    Result r = run_memory(s, cap);
    if (cap < data.size()) {
      EXPECT_EQ(r.code, INFLATE_OVERFLOW);
      EXPECT_EQ(r.out.size(), cap);
    } else {
      EXPECT_EQ(r.code, INFLATE_OK);
      EXPECT_EQ(r.out.size(), data.size());
    }
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
  }
  EXPECT_FALSE(g_mem_mode);
  EXPECT_EQ(g_in_next, nullptr);
  EXPECT_EQ(g_out_limit, nullptr);
}

TEST_F(Inflate, MemoryModeNeverCallsTheFileHooks) {
  static int calls;
  calls = 0;
  test_input_refill = [] {
    calls++;
    return 0u;
  };
  test_output_block_handler = [] { calls++; };
  Rng rng(9);
  Bytes data = binary_like(rng, 70000);
  Result r = run_memory(zlib_deflate(data, 1, Z_DEFAULT_STRATEGY), 70000);
  EXPECT_EQ(r.code, INFLATE_OK);
  EXPECT_TRUE(r.out == data);
  Bytes cut = zlib_deflate(data, 1, Z_DEFAULT_STRATEGY);
  cut.resize(cut.size() / 2);
  EXPECT_NE(run_memory(cut, 70000).code, INFLATE_OK);
  EXPECT_EQ(calls, 0);
}

// The window is not cleared between streams: a distance reaching before the start of the second
// stream copies what the first one left there.
TEST_F(Inflate, WindowCarriesOverBetweenStreams) {
  Bytes first(WINDOW_SIZE);
  for (size_t i = 0; i < first.size(); i++)
    first[i] = (uint8_t)(i * 7 + (i >> 8));
  Writer a;
  stored_block(a, false, Bytes(first.begin(), first.begin() + 20000));
  stored_block(a, true, Bytes(first.begin() + 20000, first.end()));
  ASSERT_EQ(run_memory(a.bytes(), WINDOW_SIZE).code, INFLATE_OK);

  Writer b;
  Code lit = fixed_litlen(), dst = fixed_dist();
  b.bits(3, 3);
  lit.put(b, 'q');
  put_match(b, lit, dst, 10, 101); // 100 bytes before the start, then 'q' itself
  lit.put(b, 256);
  Bytes second = b.bytes();
  Bytes before(g_window, g_window + WINDOW_SIZE);
  Result r = run_memory(second, 100);
  ASSERT_EQ(r.code, INFLATE_OK);
  Bytes expect = {'q'};
  for (int i = 0; i < 10; i++)
    expect.push_back(first[WINDOW_SIZE - 100 + i]);
  EXPECT_TRUE(r.out == expect);

  // A copy whose source runs over the end of the window and on from its start.
  Writer c;
  c.bits(3, 3);
  for (char ch : std::string("0123456789"))
    lit.put(c, ch);
  put_match(c, lit, dst, 40, 15); // from 5 before the start: 5 old bytes, then "0123456789"...
  lit.put(c, 256);
  memcpy(g_window, before.data(), WINDOW_SIZE);
  r = run_memory(c.bytes(), 100);
  ASSERT_EQ(r.code, INFLATE_OK);
  expect.assign({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  expect.insert(expect.end(), first.end() - 5, first.end());
  for (int i = 0; i < 35; i++)
    expect.push_back(expect[expect.size() - 15]);
  EXPECT_TRUE(r.out == expect);
}

// ---- The input side ----

TEST_F(Inflate, ByteFetch) {
  const uint8_t data[] = {0x11, 0x22};
  g_mem_mode = true;
  g_in_next = data;
  g_in_count = 2;
  EXPECT_EQ(byte_fetch(), 8);
  EXPECT_EQ(g_byte_slot, 0x11);
  EXPECT_EQ(byte_fetch(), 8);
  EXPECT_EQ(g_byte_slot, 0x22);
  EXPECT_EQ(byte_fetch(), 0); // end: the slot keeps the last byte
  EXPECT_EQ(g_byte_slot, 0x22);
  EXPECT_EQ(g_in_count, 0);
  g_mem_mode = false;

  FileRun f; // refills of 3 bytes: "abc", "de"
  FileRun::cur = &f;
  f.input = bytes_of("abcde");
  f.pieces = {3};
  test_input_refill = FileRun::refill;
  g_in_count = 0;
  std::string got;
  while (byte_fetch() == 8)
    got += (char)g_byte_slot;
  EXPECT_EQ(got, "abcde");
  EXPECT_EQ(f.refills, 3);
  EXPECT_EQ(g_in_count, 0);
}

// ---- Running out of memory ----

TEST_F(Inflate, OutOfMemoryIsFatalAndLeaksNothing) {
  // A dynamic block: one allocation for each of its three code sets.
  Rng rng(21);
  Bytes data = text_like(rng, 3000);
  Bytes dyn = zlib_deflate(data, 9, Z_DEFAULT_STRATEGY);
  int allocations = 0;
  for (int fail_at = 1;; fail_at++) {
    test_alloc_fail_after = fail_at;
    bool fatal = false;
    try {
      Result r = run_memory(dyn, 4000);
      EXPECT_EQ(r.code, INFLATE_OK);
      EXPECT_TRUE(r.out == data);
    } catch (const FatalError &e) {
      fatal = true;
      EXPECT_STREQ(e.what(), "Nicht gen\xfcgend Speicher");
      EXPECT_FALSE(g_mem_mode);
    }
    test_alloc_fail_after = 0;
    if (!fatal) {
      allocations = fail_at - 1;
      break;
    }
    // The next stream runs normally.
    Result again = run_memory(fixed_abab(), 100);
    EXPECT_EQ(again.code, INFLATE_OK);
  }
  EXPECT_GE(allocations, 3);
}

// A fatal error from the output-block handler unwinds out of a block; its tables go with the
// next stream (LeakSanitizer checks).
TEST_F(Inflate, UnwindFromHandlerLeavesNoTables) {
  Rng rng(4);
  Bytes data = text_like(rng, 100000); // the window fills inside a block
  Bytes s = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
  FileRun f;
  f.input = s;
  f.pieces = {2048};
  FileRun::cur = &f;
  test_input_refill = FileRun::refill;
  test_output_block_handler = [] { fatal_error("cancelled"); };
  g_in_count = 0;
  g_out_ptr = f.block.data();
  g_out_fill = 0;
  g_mem_mode = false;
  EXPECT_THROW(inflate(), FatalError);
  test_output_block_handler = nullptr;
  Result r = run_memory(s, 100000);
  EXPECT_EQ(r.code, INFLATE_OK);
  EXPECT_TRUE(r.out == data);
}

// ---- Against zlib ----

std::vector<std::pair<std::string, Bytes>> corpus() {
  Rng rng(1);
  std::vector<std::pair<std::string, Bytes>> c = {
      {"text", text_like(rng, 200000)}, {"binary", binary_like(rng, 200000)},
      {"zeros", Bytes(100000, 0)},      {"empty", Bytes()},
      {"one byte", Bytes(1, 'x')},
  };
  Bytes noise(70000);
  for (auto &b : noise)
    b = (uint8_t)rng();
  c.push_back({"noise", noise});
  for (const char *path :
       {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
        "/usr/bin/cmake", "/usr/share/dict/words"}) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
      continue;
    Bytes b((std::istreambuf_iterator<char>(f)), {});
    if (b.size() > 1000000)
      b.resize(1000000);
    c.push_back({path, b});
  }
  return c;
}

TEST_F(Inflate, DecodesWhatZlibEncodes) {
  struct Setting {
    int level, strategy, window_bits, mem_level;
  };
  const Setting settings[] = {
      {0, Z_DEFAULT_STRATEGY, -15, 8},
      {1, Z_DEFAULT_STRATEGY, -15, 8},
      {6, Z_DEFAULT_STRATEGY, -15, 8},
      {9, Z_DEFAULT_STRATEGY, -15, 9},
      {6, Z_FILTERED, -15, 8},
      {6, Z_HUFFMAN_ONLY, -15, 8},
      {6, Z_RLE, -15, 8},
      {6, Z_FIXED, -15, 8},
      {9, Z_DEFAULT_STRATEGY, -9, 1},
  };
  for (const auto &[name, data] : corpus()) {
    for (const Setting &st : settings) {
      SCOPED_TRACE(name + " level " + std::to_string(st.level) + " strategy " +
                   std::to_string(st.strategy) + " bits " + std::to_string(st.window_bits));
      Bytes s = zlib_deflate(data, st.level, st.strategy, st.window_bits, st.mem_level);
      Result m = run_memory(s, (uint32_t)data.size());
      EXPECT_EQ(m.code, INFLATE_OK);
      EXPECT_TRUE(m.out == data);
      Result f = run_file(s, {2048});
      EXPECT_EQ(f.code, INFLATE_OK);
      EXPECT_TRUE(f.out == data);
    }
  }
}

TEST_F(Inflate, RandomStreamsLikeZlib) {
  Rng rng(12345);
  for (int i = 0; i < 3000; i++) {
    bool big = i % 50 == 0;
    Bytes s = random_stream(rng, big);
    std::string what = "stream " + std::to_string(i);
    // Valid as written: zlib must decode it too.
    Bytes window(g_window, g_window + WINDOW_SIZE);
    ZResult z = zlib_inflate(s, 4 << 20, window.data());
    ASSERT_EQ(z.code, Z_STREAM_END) << what << ": generator made an invalid stream: " << z.msg;
    // A buffer of exactly the output's size suffices.
    expect_like_zlib(s, (uint32_t)z.out.size(), what.c_str());
    // File mode from the same window gives the same.
    memcpy(g_window, window.data(), WINDOW_SIZE);
    Result f = run_file(s, {1 + pick(rng, 3000), 1 + pick(rng, 40)});
    EXPECT_EQ(f.code, INFLATE_OK) << what;
    EXPECT_TRUE(f.out == z.out) << what;
    if (HasFailure())
      break;
  }
}

TEST_F(Inflate, DamagedStreamsLikeZlib) {
  Rng rng(777);
  Bytes text = text_like(rng, 20000);
  for (int i = 0; i < 4000; i++) {
    Bytes s;
    switch (i % 4) {
    case 0:
    case 1:
      s = random_stream(rng, false);
      break;
    case 2: {
      Bytes slice(text.begin() + pick(rng, 10000), text.begin() + 10000 + pick(rng, 10000));
      s = zlib_deflate(slice, 1 + (int)pick(rng, 9), (int)pick(rng, 5));
      break;
    }
    default:
      s.resize(pick(rng, 200));
      for (auto &b : s)
        b = (uint8_t)rng();
    }
    if (i % 4 != 3)
      mutate(rng, s);
    std::string what = "damaged stream " + std::to_string(i);
    expect_like_zlib(s, 1 << 20, what.c_str());
    // File mode agrees with memory mode.
    Bytes window(g_window, g_window + WINDOW_SIZE);
    Result m = run_memory(s, 1 << 20);
    memcpy(g_window, window.data(), WINDOW_SIZE);
    Result f = run_file(s, {1 + pick(rng, 100)});
    if (m.code != INFLATE_OVERFLOW) {
      EXPECT_EQ(f.code, m.code) << what;
      if (m.code == INFLATE_OK)
        EXPECT_TRUE(f.out == m.out) << what;
    }
    if (HasFailure())
      break;
  }
}

} // namespace
