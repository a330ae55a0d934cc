#include "archive/input.h"

#include "archive/inflate.h"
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

void header_error() {
  fatal_error(g_header_message);
}

void read_error() {
  fatal_error(format_message(MSG_READ_ERROR, g_module_path));
}

uint32_t input_refill() {
  if (g_run.remaining == 0) {
    g_in_count = 0;
    g_run.input_ended = true;
    return 0;
  }
  UINT want = g_run.remaining < BLOCK_SIZE ? g_run.remaining : BLOCK_SIZE;
  UINT got = _lread(g_package, g_in_block, want);
  if (g_spanned && got != (UINT)HFILE_ERROR && got >= 1 && got < want) {
    // The member goes on at the start of the next volume; these bytes are used as they are.
    request_disk((uint16_t)(g_disk + 1), g_stub_volumes);
    want = got;
  }
  if (got != want)
    read_error();
  g_run.remaining -= got;
  g_in_next = g_in_block;
  if (g_run.encrypted)
    decrypt_piece(g_in_block, got);
  g_in_count = (int32_t)got - 1;
  return got;
}
