#include "archive/input.h"

#include "archive/inflate.h"
#include "archive/output.h"
#include "archive/span.h"
#include "archive/walk.h"
#include "archive/zcrypt.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/seams.h"
#include "stub/texts.h"

char g_module_path[PATH_SIZE];
HFILE g_package = HFILE_ERROR;
bool g_spanned;
bool g_stub_volumes;
uint8_t *g_in_block;

// The read-ahead holds the file's bytes [s_at, s_end) of g_in_block, which come next in file
// order; the file's own position is at s_end.
static uint32_t s_at;
static uint32_t s_end;

enum : uint32_t {
  SEEK_STEP = 0x7FFFFFFF, // largest forward step of one relative seek
};

void header_error() {
  fatal_error(g_header_message);
}

void read_error() {
  // Whatever the member has written so far stays on disk as written when the run ends here.
  output_flush();
  fatal_error(format_message(MSG_READ_ERROR, g_module_path));
}

void package_drop() {
  s_at = 0;
  s_end = 0;
}

uint32_t package_take(uint32_t n, uint8_t **at) {
  uint32_t have = s_end - s_at;
  if (have < n) {
    // What is left moves to the front (a record or a piece cut by the end of the read-ahead is
    // a few bytes at most) and the rest of the buffer is read behind it.
    uint8_t *buf = g_in_block;
    for (uint32_t i = 0; i < have; ++i)
      buf[i] = buf[s_at + i];
    s_at = 0;
    s_end = have;
    UINT got = _lread(g_package, buf + have, READ_AHEAD - have);
    if (got == (UINT)HFILE_ERROR) {
      package_drop();
      return (uint32_t)HFILE_ERROR;
    }
    s_end += got;
    if (s_end < n)
      n = s_end;
  }
  *at = g_in_block + s_at;
  s_at += n;
  return n;
}

uint32_t package_read(void *buf, uint32_t n) {
  uint8_t *from;
  uint32_t got = package_take(n, &from);
  if (got == (uint32_t)HFILE_ERROR)
    return got;
  uint8_t *to = (uint8_t *)buf;
  for (uint32_t i = 0; i < got; ++i)
    to[i] = from[i];
  to[got] = 0;
  return got;
}

// A u32 count is split so that no step is taken as a negative offset: a huge size must never
// send the walk back to records it has already passed.
void package_skip(uint32_t n) {
  uint32_t have = s_end - s_at;
  if (n <= have) {
    s_at += n;
    return;
  }
  n -= have;
  package_drop();
  while (n > SEEK_STEP) {
    _llseek(g_package, (LONG)SEEK_STEP, FILE_CURRENT);
    n -= SEEK_STEP;
  }
  _llseek(g_package, (LONG)n, FILE_CURRENT);
}

uint32_t package_seek(uint32_t at) {
  package_drop();
  return (uint32_t)_llseek(g_package, (LONG)at, FILE_BEGIN);
}

uint32_t input_refill() {
  if (g_run.remaining == 0) {
    g_in_count = 0;
    g_run.input_ended = true;
    return 0;
  }
  // Member data is taken in pieces of BLOCK_SIZE, which decide where a diskette change falls:
  // a piece that comes short goes on on the next volume, one that finds the volume at its end
  // is a read error.
  uint32_t want = g_run.remaining < BLOCK_SIZE ? g_run.remaining : BLOCK_SIZE;
  uint8_t *piece;
  uint32_t got = package_take(want, &piece);
  if (g_spanned && got != (uint32_t)HFILE_ERROR && got >= 1 && got < want) {
    // The member goes on at the start of the next volume; these bytes are used as they are (the
    // disk request drops the read-ahead but does not touch its memory).
    request_disk((uint16_t)(g_disk + 1), g_stub_volumes);
    want = got;
  }
  if (got != want)
    read_error();
  g_run.remaining -= got;
  g_in_next = piece;
  if (g_run.encrypted)
    decrypt_piece(piece, got);
  g_in_count = (int32_t)got - 1;
  return got;
}
