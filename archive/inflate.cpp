// Raw DEFLATE decoder (RFC 1951).
//
// Input comes through byte_fetch (memory: the caller's bytes; file: input_refill pieces), output is
// staged in the 32 KB window and leaves it only through flush_window, in pieces that fill the
// 2048-byte output block. Codes are decoded with multi-level lookup tables: a root table indexed by
// the next w bits and sub-tables reached through link entries for longer codes, all tables of a
// code set in one allocation.
#include "archive/inflate.h"

#include "stub/seams.h"
#include "stub/texts.h"

// The decoding loop needs every register that 32-bit x86 has; without a frame pointer GCC keeps
// its state out of memory (measured about 5 % faster, and smaller). The fast loop is compiled for
// speed rather than size (GCC; measured 30 % faster than -Os for 140 bytes). Block copies are
// string moves on 32-bit x86 and the library's memcpy elsewhere.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("omit-frame-pointer")
#define FOR_SPEED __attribute__((optimize("O2")))
#else
#define FOR_SPEED
#endif

const uint8_t *g_in_next;
int32_t g_in_count;
uint8_t *g_out_ptr;
int32_t g_out_fill;
bool g_mem_mode;
uint8_t *g_out_limit;
uint8_t *g_window;
uint16_t g_byte_slot;

namespace {

// One lookup-table entry, 32 bits. op: 0..13 extra bits of a length or distance (value = base),
// OP_EOB end of block, OP_LIT literal (value = byte), 16 + n link to an n-bit sub-table (value =
// where the sub-table starts, counted in entries from the root table's first), OP_BAD no code.
// bits: code bits this entry consumes at its level; for a length or distance, with its extra bits
// (so that one shift takes both).
struct Entry {
  uint8_t op;
  uint8_t bits;
  uint16_t value;
};
static_assert(sizeof(Entry) == 4, "an entry is one 32-bit load");

enum : uint32_t {
  OP_EOB = 15,
  OP_LIT = 16,
  OP_BAD = 99,
  MAX_LEVELS = 16,
};

// Lengths for symbols 257..287; 286 and 287 have no meaning and decode as invalid.
const uint16_t k_len_base[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                 17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t k_len_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t k_dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t k_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t k_clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bit reader: s_acc holds s_bits unread bits, the next one in bit 0. s_phantom counts the bytes
// added after the input ran out (repeats of the last byte); once any of their bits is consumed the
// stream has read past its end.
uint32_t s_acc;
uint32_t s_bits;
uint32_t s_phantom;
uint32_t s_pos; // window position, 0..32767

// The tables of the block being decoded: code-length, literal/length, distance.
Entry *s_tables[3];

__attribute__((always_inline)) inline uint32_t mask(uint32_t n) {
  return (1u << n) - 1;
}

// Forward copy, byte by byte in effect: where d is less than 8 or 4 bytes ahead of s, the bytes
// just written are read again, so a short distance repeats them.
void copy_forward(uint8_t *d, const uint8_t *s, uint32_t n) {
  uintptr_t gap = (uintptr_t)d - (uintptr_t)s;
  if (gap >= 4) {
    for (; gap >= 8 && n >= 8; n -= 8, d += 8, s += 8) {
      uint32_t w0, w1;
      __builtin_memcpy(&w0, s, 4);
      __builtin_memcpy(&w1, s + 4, 4);
      __builtin_memcpy(d, &w0, 4);
      __builtin_memcpy(d + 4, &w1, 4);
    }
    if (n >= 4) {
      uint32_t w;
      __builtin_memcpy(&w, s, 4);
      __builtin_memcpy(d, &w, 4);
      n -= 4, d += 4, s += 4;
    }
  }
  for (; n; n--)
    *d++ = *s++;
}

// Copies n bytes between places that do not overlap: the window and the output, the input and
// the window. Every byte of the output passes through here once. On 32-bit x86 the copy is
// two string moves, by 4 bytes and then the rest: GCC, tuned for the 386, expands a copy of
// unknown length into a loop of single-byte moves, which took a sixth of the whole run.
void copy_block(uint8_t *d, const uint8_t *s, uint32_t n) {
#if defined(__GNUC__) && defined(__i386__)
  uint32_t words = n >> 2, rest = n & 3;
  __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(rest) : : "memory");
#else
  __builtin_memcpy(d, s, n);
#endif
}

// Moves the first n bytes of the window to the output. Returns INFLATE_OVERFLOW when memory-mode
// output would pass g_out_limit (what fits is written).
int flush_window(uint32_t n) {
  const uint8_t *src = g_window;
  while (n) {
    uint32_t piece = g_out_fill < (int32_t)BLOCK_SIZE ? BLOCK_SIZE - g_out_fill : 0;
    if (piece > n)
      piece = n;
    if (g_mem_mode) {
      uintptr_t lim = (uintptr_t)g_out_limit, at = (uintptr_t)g_out_ptr;
      uintptr_t room = lim > at ? lim - at : 0;
      if (piece > room) {
        copy_block(g_out_ptr, src, (uint32_t)room);
        g_out_ptr += room;
        return INFLATE_OVERFLOW;
      }
    }
    copy_block(g_out_ptr, src, piece);
    g_out_ptr += piece;
    g_out_fill += piece;
    src += piece;
    n -= piece;
    if (g_out_fill >= (int32_t)BLOCK_SIZE) {
      if (g_mem_mode)
        g_out_fill = 0;
      else
        output_block_handler();
    }
  }
  return INFLATE_OK;
}

void release_tables() {
  for (int i = 0; i < 3; i++) {
    if (s_tables[i])
      mem_free(s_tables[i]);
    s_tables[i] = nullptr;
  }
}

// Makes sure at least n bits (n <= 16) are in the accumulator.
void need(uint32_t n) {
  while (s_bits < n) {
    if (!byte_fetch())
      s_phantom++;
    s_acc |= (uint32_t)g_byte_slot << s_bits;
    s_bits += 8;
  }
}

void drop(uint32_t n) {
  s_acc >>= n;
  s_bits -= n;
}

uint32_t take(uint32_t n) {
  need(n);
  uint32_t v = s_acc & mask(n);
  drop(n);
  return v;
}

bool overrun() {
  return s_phantom * 8 > s_bits;
}

// The tables of one code set while build_table places its codes, one per level of the code
// being placed: level 0 is the root table, level h + 1 a sub-table reached through a link entry of
// level h. Each level resolves root code bits, so the table of level h starts at bit h * root. All
// tables of the set lie in one allocation, the root table first and the sub-tables after it in
// the order they open.
struct Levels {
  Entry *tables;              // the set's memory; null in the pass that only counts
  uint32_t used;              // entries taken by the tables opened so far
  uint32_t start[MAX_LEVELS]; // where the table open at each level starts
  uint32_t size[MAX_LEVELS];  // its entries: 1 << its index bits
  uint32_t low[MAX_LEVELS];   // the code bits below it that lead to it
};

// Chooses the sub-table width: index bits for the table that opens for a code of len bits, drop
// of which the levels above resolve. It starts with the bits this code still needs and widens
// (to root bits at most, and never past the longest code) while the codes of the next lengths
// would leave entries of the narrower table unused. left is the number of codes of length len
// still to be placed, this one included; count[] holds the codes of each length.
uint32_t subtable_bits(const uint32_t *count, uint32_t len, uint32_t left, uint32_t drop,
                       uint32_t root, uint32_t max) {
  uint32_t limit = max - drop < root ? max - drop : root; // the widest table worth opening
  uint32_t curr = len - drop;                             // index bits of the table
  uint32_t free_entries = 1u << curr;                     // of a curr-bit table
  if (free_entries > left) {
    free_entries -= left; // what the codes of length len leave
    uint32_t next = len;  // the code length that fills entries at curr bits
    if (curr < limit) {
      while (++curr < limit) {
        free_entries <<= 1;
        if (free_entries <= count[++next])
          break; // codes one bit longer fill the rest: no wider table is needed
        free_entries -= count[next];
      }
    }
  }
  return curr;
}

// Opens a sub-table (or the root table, at level 0): 1 << bits entries for the codes that share
// huff's low drop bits, placed after the tables opened before; at level h > 0 the entry of level
// h - 1 for huff becomes the link to it.
void open_table(Levels *lv, int h, uint32_t bits, uint32_t huff, uint32_t drop, uint32_t root) {
  lv->start[h] = lv->used;
  lv->size[h] = 1u << bits;
  lv->low[h] = huff & mask(drop);
  lv->used += 1u << bits;
  if (h && lv->tables) {
    Entry &link = lv->tables[lv->start[h - 1] + ((huff >> (drop - root)) & (lv->size[h - 1] - 1))];
    link.op = (uint8_t)(16 + bits);
    link.bits = (uint8_t)root;
    link.value = (uint16_t)lv->start[h];
  }
}

// Builds the decoding tables for the code lengths lens[0..codes) in one allocation; *out receives
// its root table (null when no symbol has a code). Symbols below match are literals (below 256)
// or the end of block; symbols from match on take op and value from extra[] and base[]. *bits
// brings the requested root width and receives the one used. Returns INFLATE_OK,
// INFLATE_BAD_DATA for an incomplete set (the tables are built anyway, the free codes decoding as
// invalid) or INFLATE_BAD_BLOCK for an over-subscribed set (no table). No memory is the fatal
// "Nicht genügend Speicher".
int build_table(const uint8_t *lens, uint32_t codes, uint32_t match, const uint16_t *base,
                const uint8_t *extra, Entry **out, uint32_t *bits) {
  uint32_t count[16]; // number of codes of each length
  for (uint32_t len = 0; len < 16; len++)
    count[len] = 0;
  for (uint32_t sym = 0; sym < codes; sym++)
    count[lens[sym]]++;
  *out = nullptr;
  if (count[0] == codes) {
    *bits = 0;
    return INFLATE_OK;
  }
  uint32_t min = 1, max = 15; // shortest and longest code length
  while (!count[min])
    min++;
  while (!count[max])
    max--;
  uint32_t root = *bits; // index bits of the root table, and the bits each level resolves
  if (root < min)
    root = min;
  if (root > max)
    root = max;
  *bits = root;

  // Symbols in canonical order: by length, then by value.
  uint16_t work[288]; // the sorted symbols
  uint32_t offs[16];  // the next place in work[] for each length
  offs[min] = 0;
  for (uint32_t len = min; len < max; len++)
    offs[len + 1] = offs[len] + count[len];
  for (uint32_t sym = 0; sym < codes; sym++)
    if (lens[sym])
      work[offs[lens[sym]]++] = (uint16_t)sym;
  uint32_t used = codes - count[0]; // symbols that have a code; the codes after them are dummies

  // Code space: unused codes become dummy codes of the longest length.
  int32_t left = 1 << min; // codes of the current length not yet taken
  for (uint32_t len = min;; len++) {
    left -= count[len];
    if (left < 0)
      return INFLATE_BAD_BLOCK;
    if (len == max)
      break;
    left <<= 1;
  }
  count[max] += left;

  // Two passes over the codes in canonical order: the first counts the entries of the tables
  // that open, the second places the codes in one allocation of that size. A set has fewer than
  // 65536 entries in all: a root of 2^15 at most, and sub-tables only below a root of 2^14 at
  // most, covering 2^15 codes of 15 bits at most, so a link's start fits its 16 bits.
  Levels lv;
  lv.tables = nullptr;
  for (int pass = 0; pass < 2; pass++) {
    if (pass) {
      lv.tables = (Entry *)mem_alloc(lv.used * sizeof(Entry));
      if (!lv.tables) {
        release_tables();
        g_mem_mode = false;
        g_out_limit = nullptr;
        fatal_error(g_no_memory);
      }
      *out = lv.tables;
    }
    lv.used = 0;
    int h = -1;                    // level of the table the current code goes into
    int32_t drop = -(int32_t)root; // code bits that the levels above that table resolve
    uint32_t huff = 0;             // the current code, bit-reversed (first bit lowest)
    uint32_t sym = 0;              // index of the next symbol in work[]
    for (uint32_t len = min; len <= max; len++) {
      for (uint32_t rest = count[len]; rest; rest--) {
        while ((int32_t)len > drop + (int32_t)root) {
          h++;
          drop += root;
          open_table(&lv, h, subtable_bits(count, len, rest, drop, root, max), huff, drop, root);
        }

        if (pass) {
          Entry here; // the entry for this code, repeated for every index that starts with it
          here.bits = (uint8_t)(len - drop);
          if (sym >= used) {
            here.op = OP_BAD;
            here.value = 0;
          } else {
            uint32_t symbol = work[sym++];
            if (symbol < match) {
              here.op = symbol < 256 ? OP_LIT : OP_EOB;
              here.value = (uint16_t)symbol;
            } else {
              here.op = extra[symbol - match];
              here.value = base[symbol - match];
              here.bits = (uint8_t)(here.bits + here.op);
            }
          }
          Entry *t = lv.tables + lv.start[h];
          for (uint32_t fill = huff >> drop; fill < lv.size[h]; fill += 1u << (len - drop))
            t[fill] = here;
        }

        // Next code of this length, bit-reversed; then close the tables it has left.
        uint32_t incr = 1u << (len - 1);
        while (huff & incr) {
          huff ^= incr;
          incr >>= 1;
        }
        huff ^= incr;
        while ((huff & mask(drop)) != lv.low[h]) {
          h--;
          drop -= root;
        }
      }
    }
  }
  return left != 0 && max != 1 ? INFLATE_BAD_DATA : INFLATE_OK;
}

// The inner loop for the bulk of a block. Entry assumptions, checked by decode_codes:
// - more than FAST_IN bytes are left in the input piece, so that no read of an iteration passes
//   its end;
// - the window has room for the longest match from s_pos on, so that nothing is flushed;
// - no bytes were added after the end of the input (s_phantom is 0);
// - s_bits is at most 31.
// The input is read a 32-bit word at a time: each refill tops the accumulator up to 24..31 bits
// and moves the input on by the whole bytes it added. The loop can therefore leave up to 31 bits
// in s_acc, more than the general path would hold; that path takes them before it fetches more,
// so the bits decoded and the output are the same. The byte slot is the last byte taken.
// Returns 0 when its conditions run out, OP_EOB at the end of the block and OP_BAD for an invalid
// code.
enum : uint32_t {
  MAX_MATCH = 258,
  // The most an iteration reads: the first refill takes up to 3 bytes (24..31 bits held), a
  // length code with its extra bits 20 bits at most, the second refill up to 3 more bytes; only
  // when that leaves fewer than the 28 bits of a long distance code with its extra bits does a
  // third refill come, and then the second has taken at most 2. So 3 + 2 bytes are taken and the
  // third refill reads 4 from there: 9 bytes, which more than FAST_IN leave.
  FAST_IN = 8,
};

__attribute__((always_inline)) inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

__attribute__((always_inline)) inline void copy2(uint8_t *d, const uint8_t *s) {
  uint16_t v;
  __builtin_memcpy(&v, s, 2);
  __builtin_memcpy(d, &v, 2);
}

__attribute__((always_inline)) inline void copy4(uint8_t *d, const uint8_t *s) {
  uint32_t v;
  __builtin_memcpy(&v, s, 4);
  __builtin_memcpy(d, &v, 4);
}

// Both words are read before either is written.
__attribute__((always_inline)) inline void copy8(uint8_t *d, const uint8_t *s) {
  uint32_t v0, v1;
  __builtin_memcpy(&v0, s, 4);
  __builtin_memcpy(&v1, s + 4, 4);
  __builtin_memcpy(d, &v0, 4);
  __builtin_memcpy(d + 4, &v1, 4);
}

__attribute__((noinline)) FOR_SPEED uint32_t fast_loop(const Entry *tl, const Entry *td,
                                                       uint32_t wl, uint32_t wd) {
  uint32_t acc = s_acc;   // unread bits, the next in bit 0; above them zeros or the bits after
  uint32_t bits = s_bits; // unread bits in acc
  const uint8_t *in = g_in_next;
  const uint8_t *const in_start = in, *const in_last = in + g_in_count - FAST_IN;
  uint8_t *const window = g_window; // a local: the byte stores could change the global
  uint8_t *out = window + s_pos;
  uint8_t *const out_last = window + WINDOW_SIZE - MAX_MATCH;
  const uint32_t lmask = mask(wl), dmask = mask(wd);
  const Entry *e;
  uint32_t op;
#define REFILL()                                                                                   \
  acc |= load32(in) << bits;                                                                       \
  in += 3 - (bits >> 3);                                                                           \
  bits |= 24
#define DROP(n)                                                                                    \
  acc >>= (n);                                                                                     \
  bits -= (n)
// From entry e of table t with op > OP_LIT through the sub-tables to the code's entry. A code
// has at most 15 bits, so the 24 bits of a refill suffice for all its levels.
#define FOLLOW(t)                                                                                  \
  while (op > OP_LIT) {                                                                            \
    if (op == OP_BAD)                                                                              \
      goto done;                                                                                   \
    DROP(e->bits);                                                                                 \
    e = (t) + e->value + (acc & mask(op - 16));                                                    \
    op = e->op;                                                                                    \
  }
  do {
    REFILL();
    e = tl + (acc & lmask);
    op = e->op;
    FOLLOW(tl);
    if (op == OP_LIT) {
      *out++ = (uint8_t)e->value;
      DROP(e->bits);
      continue;
    }
    if (op == OP_EOB || !td) {
      DROP(e->bits);
      op = op == OP_EOB ? OP_EOB : OP_BAD;
      goto done;
    }
    // A length: its code and extra bits (at most 20) are in the accumulator.
    uint32_t len = e->value + ((acc >> (e->bits - op)) & mask(op));
    DROP(e->bits);
    REFILL();
    e = td + (acc & dmask);
    op = e->op;
    FOLLOW(td);
    uint32_t dist;
    if (e->bits <= bits) {
      dist = e->value + ((acc >> (e->bits - op)) & mask(op));
      DROP(e->bits);
    } else {
      // A long code with many extra bits: the extra bits after another refill.
      DROP(e->bits - op);
      REFILL();
      dist = e->value + (acc & mask(op));
      DROP(op);
    }
    // The source, in the window's end when the distance reaches back past its start. The
    // window has room for the match after out.
    const uint8_t *src = window + ((uint32_t)(out - window - dist) & (WINDOW_SIZE - 1));
    if ((uint32_t)(out - src + len - 1) >= 2 * len - 1 && src + len <= window + WINDOW_SIZE) {
      // Source and match do not overlap (nearly always): moves of 4 or 8 bytes in any order,
      // the last ones overlapping those before, write exactly len bytes; the window bytes after
      // the match are history still.
      if (len - 4 <= 12) {
        // Offsets 0, min(4, len - 4), max(0, len - 8), len - 4 cover 4..16 bytes; arithmetic,
        // since a branch on the length mispredicts often.
        int32_t over = (int32_t)len - 8, below = over >> 31; // below: -1 when len < 8
        uint32_t mid = (uint32_t)(4 + (over & below)), back = (uint32_t)(over & ~below);
        copy4(out, src);
        copy4(out + mid, src + mid);
        copy4(out + back, src + back);
        copy4(out + len - 4, src + len - 4);
      } else if (len < 4) {
        copy2(out, src);
        out[2] = src[2];
      } else {
        for (uint32_t at = 0; at < len - 8; at += 8)
          copy8(out + at, src + at);
        copy8(out + len - 8, src + len - 8);
      }
      out += len;
    } else {
      // Overlapping (a distance shorter than the length repeats the bytes just written), or
      // the source runs over the window's end and on from its start.
      uint32_t n = (uint32_t)(window + WINDOW_SIZE - src);
      if (n < len) {
        copy_forward(out, src, n);
        out += n;
        len -= n;
        src = window;
      }
      copy_forward(out, src, len);
      out += len;
    }
  } while (in < in_last && out < out_last);
  op = 0;
done:
  s_acc = acc & mask(bits);
  s_bits = bits;
  if (in != in_start)
    g_byte_slot = in[-1];
  g_in_count -= (int32_t)(in - in_start);
  g_in_next = in;
  s_pos = (uint32_t)(out - g_window);
  return op;
#undef FOLLOW
#undef DROP
#undef REFILL
}

// Reads one code with table t of root width w; null for an invalid code.
const Entry *read_code(const Entry *t, uint32_t w) {
  need(w);
  const Entry *e = t + (s_acc & mask(w));
  while (e->op > OP_LIT) {
    if (e->op == OP_BAD)
      return nullptr;
    uint32_t n = e->op - 16u;
    drop(e->bits);
    need(n);
    e = t + e->value + (s_acc & mask(n));
  }
  drop(e->op < OP_EOB ? e->bits - e->op : e->bits);
  return e;
}

// Writes a byte to the window; a full window is flushed.
int put_byte(uint32_t b) {
  g_window[s_pos++] = (uint8_t)b;
  if (s_pos < WINDOW_SIZE)
    return INFLATE_OK;
  s_pos = 0;
  return flush_window(WINDOW_SIZE);
}

// Decodes literal/length and distance codes up to the end-of-block code: in fast_loop while it
// can, one code at a time near the end of an input piece, the end of the input or the window's
// end.
int decode_codes(const Entry *tl, const Entry *td, uint32_t wl, uint32_t wd) {
  if (!tl)
    return INFLATE_BAD_DATA;
  for (;;) {
    if (!s_phantom && g_in_count > (int32_t)FAST_IN && s_pos < WINDOW_SIZE - MAX_MATCH) {
      uint32_t op = fast_loop(tl, td, wl, wd);
      if (op == OP_EOB)
        return INFLATE_OK;
      if (op == OP_BAD)
        return INFLATE_BAD_DATA;
      continue;
    }
    const Entry *e = read_code(tl, wl);
    if (!e || overrun())
      return INFLATE_BAD_DATA;
    if (e->op == OP_LIT) {
      if (put_byte(e->value))
        return INFLATE_OVERFLOW;
      continue;
    }
    if (e->op == OP_EOB)
      return INFLATE_OK;
    if (!td)
      return INFLATE_BAD_DATA;
    uint32_t len = e->value + take(e->op);
    e = read_code(td, wd);
    if (!e)
      return INFLATE_BAD_DATA;
    uint32_t dist = e->value + take(e->op);
    if (overrun())
      return INFLATE_BAD_DATA;
    // The source may wrap around the window's end; the copy goes in pieces that stop at the
    // window's end on either side, and a full window is flushed.
    uint32_t src = (s_pos - dist) & (WINDOW_SIZE - 1);
    while (len) {
      uint32_t n = WINDOW_SIZE - (src > s_pos ? src : s_pos);
      if (n > len)
        n = len;
      copy_forward(g_window + s_pos, g_window + src, n);
      s_pos += n;
      src = (src + n) & (WINDOW_SIZE - 1);
      len -= n;
      if (s_pos == WINDOW_SIZE) {
        s_pos = 0;
        if (flush_window(WINDOW_SIZE))
          return INFLATE_OVERFLOW;
      }
    }
  }
}

int stored_block() {
  drop(s_bits & 7);
  uint32_t len = take(16);
  uint32_t nlen = take(16);
  if (overrun() || len != (~nlen & 0xFFFF))
    return INFLATE_BAD_DATA;
  while (len) {
    if (s_bits == 0 && g_in_count > 0) {
      // Straight from the input piece, as byte_fetch would deliver it.
      uint32_t n = (uint32_t)g_in_count;
      if (n > len)
        n = len;
      if (n > WINDOW_SIZE - s_pos)
        n = WINDOW_SIZE - s_pos;
      copy_block(g_window + s_pos, g_in_next, n);
      g_in_next += n;
      g_in_count -= n;
      g_byte_slot = g_in_next[-1];
      s_pos += n;
      len -= n;
      if (s_pos == WINDOW_SIZE) {
        s_pos = 0;
        if (flush_window(WINDOW_SIZE))
          return INFLATE_OVERFLOW;
      }
    } else {
      uint32_t b = take(8);
      if (overrun())
        return INFLATE_BAD_DATA;
      if (put_byte(b))
        return INFLATE_OVERFLOW;
      len--;
    }
  }
  return INFLATE_OK;
}

int fixed_block() {
  uint8_t len[288];
  for (uint32_t i = 0; i < 288; i++)
    len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  // A 9-bit root holds every fixed code, so no literal needs a sub-table (measured 6 % faster
  // than a 7-bit root on fixed blocks).
  uint32_t wl = 9, wd = 5;
  build_table(len, 288, 257, k_len_base, k_len_extra, &s_tables[1], &wl);
  for (uint32_t i = 0; i < 30; i++)
    len[i] = 5;
  // Distance codes 30 and 31 are unused: the set is incomplete, which is accepted here.
  build_table(len, 30, 0, k_dist_base, k_dist_extra, &s_tables[2], &wd);
  return decode_codes(s_tables[1], s_tables[2], wl, wd);
}

int dynamic_block() {
  uint32_t nl = take(5) + 257;
  uint32_t nd = take(5) + 1;
  uint32_t nc = take(4) + 4;
  if (nl > 286 || nd > 30)
    return INFLATE_BAD_DATA;
  uint8_t len[286 + 30];
  for (uint32_t i = 0; i < 19; i++)
    len[i] = 0;
  for (uint32_t i = 0; i < nc; i++)
    len[k_clen_order[i]] = (uint8_t)take(3);
  if (overrun())
    return INFLATE_BAD_DATA;
  uint32_t w = 7;
  int r = build_table(len, 19, 19, nullptr, nullptr, &s_tables[0], &w);
  if (r)
    return r;
  const Entry *tc = s_tables[0];
  if (!tc)
    return INFLATE_BAD_DATA;

  // Literal/length and distance lengths form one sequence; repeats may cross from one to the
  // other but not past its end.
  uint32_t n = nl + nd, prev = 0;
  for (uint32_t i = 0; i < n;) {
    need(w);
    const Entry *e = tc + (s_acc & mask(w));
    drop(e->bits);
    if (e->op == OP_BAD)
      return INFLATE_BAD_DATA;
    uint32_t v = e->value, rep;
    if (v < 16) {
      len[i++] = (uint8_t)v;
      prev = v;
      rep = 0;
    } else if (v == 16) {
      rep = 3 + take(2);
    } else {
      rep = v == 17 ? 3 + take(3) : 11 + take(7);
      prev = 0;
    }
    if (overrun() || rep > n - i)
      return INFLATE_BAD_DATA;
    while (rep--)
      len[i++] = (uint8_t)prev;
  }
  mem_free(s_tables[0]);
  s_tables[0] = nullptr;

  // A 10-bit literal/length root: binary data has many 10-bit literal codes (measured 4 to 6 %
  // faster than 9 bits on programs, the same on text).
  uint32_t wl = 10, wd = 6;
  r = build_table(len, nl, 257, k_len_base, k_len_extra, &s_tables[1], &wl);
  if (r)
    return r;
  r = build_table(len + nl, nd, 0, k_dist_base, k_dist_extra, &s_tables[2], &wd);
  if (r)
    return r;
  return decode_codes(s_tables[1], s_tables[2], wl, wd);
}

} // namespace

int byte_fetch() {
  int32_t left = g_in_count--;
  if (left <= 0) {
    g_in_count = 0;
    if (g_mem_mode || input_refill() == 0) {
      g_in_count = 0;
      return 0;
    }
  }
  g_byte_slot = *g_in_next++;
  return 8;
}

int inflate() {
  release_tables(); // left over when a fatal error unwound out of the previous stream
  s_acc = 0;
  s_bits = 0;
  s_phantom = 0;
  s_pos = 0;
  uint32_t last;
  do {
    last = take(1);
    uint32_t type = take(2);
    if (overrun())
      return INFLATE_BAD_DATA;
    int r = type == 0   ? stored_block()
            : type == 1 ? fixed_block()
            : type == 2 ? dynamic_block()
                        : INFLATE_BAD_BLOCK;
    release_tables();
    if (r)
      return r;
  } while (!last);
  return flush_window(s_pos);
}

int inflate_memory(const uint8_t *in, uint32_t n, uint8_t *out, uint32_t cap, uint32_t *produced) {
  g_in_next = in;
  g_in_count = (int32_t)n;
  g_out_ptr = out;
  g_out_fill = 0;
  g_out_limit = out + cap;
  g_mem_mode = true;
  int r = inflate();
  if (produced)
    *produced = (uint32_t)(g_out_ptr - out);
  g_mem_mode = false;
  g_in_next = nullptr;
  g_in_count = 0;
  g_out_limit = nullptr;
  return r;
}
