// Raw DEFLATE decoder (RFC 1951). One stream at a time; all state is module state.
#pragma once
#include <stdint.h>

enum : uint32_t {
  WINDOW_SIZE = 32768,
  WINDOW_ALLOC = 32776, // the output window as allocated by the package initialisation
  BLOCK_SIZE = 2048,    // input and output blocks
  BLOCK_ALLOC = 2068,
};

// The input source and the output sink. The inflater and byte_fetch advance them. Memory mode:
// inflate_memory sets them up and clears them again. File mode: the member output sets them at
// each member's start (extract_member) and moves the sink after each block (the output-block
// handler, the stored copy); the input refill points the source at each new piece. Nothing else
// writes them.
extern const uint8_t *g_in_next; // next byte to fetch
extern int32_t g_in_count;       // bytes left at g_in_next
extern uint8_t *g_out_ptr;       // where the next flushed byte goes
extern int32_t g_out_fill;       // bytes placed since the last output-block step (0..2048)
extern bool g_mem_mode;          // memory mode: caller's buffer, no refill, no handler
extern uint8_t *g_out_limit;     // memory mode: one past the last byte the caller's buffer holds
// The 32 KB history window (WINDOW_ALLOC bytes): allocated by the package initialisation before
// the first stream, freed by the teardown; only the inflater writes into it.
extern uint8_t *g_window;
// The byte last delivered by byte_fetch (or taken by a fast path); the stored copy reads it.
extern uint16_t g_byte_slot;

// File-mode hooks, provided by the member output (native tests provide their own).
// input_refill loads more input, points g_in_next at it, sets g_in_count to (loaded - 1) and
// returns the number loaded; 0 = no more input (g_in_count left at 0).
uint32_t input_refill();
// output_block_handler takes the 2048 bytes of a full output block (the last BLOCK_SIZE bytes
// before g_out_ptr), then points g_out_ptr at room for the next block and sets g_out_fill to 0.
void output_block_handler();

// Delivers the next input byte into g_byte_slot and returns 8, or returns 0 at the end of input.
int byte_fetch();

// Results.
enum : int {
  INFLATE_OK = 0,
  INFLATE_BAD_DATA = 1,  // invalid data, also input exhausted inside the stream
  INFLATE_BAD_BLOCK = 2, // block type 3 or an over-subscribed code set
  INFLATE_OVERFLOW = 3,  // memory mode: output would pass g_out_limit
};

// Decodes one stream from the input source to the output sink.
int inflate();

// Memory mode in one call: sets up the source and sink, inflates n bytes at in into out
// (at most cap bytes are written), clears the memory-mode state again. *produced (if not null)
// receives the number of bytes written. Returns the inflate result.
int inflate_memory(const uint8_t *in, uint32_t n, uint8_t *out, uint32_t cap, uint32_t *produced);
