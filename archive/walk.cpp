#include "archive/walk.h"

#include "stub/texts.h"

char g_member_name[OUTPATH_SIZE];
LocalHeader g_lh;
bool g_member_encrypted;
bool g_data_descriptor;
volatile bool g_busy;
char g_sigs[SIG_COUNT][5];

void signature_setup() {
  for (unsigned i = 0; i < SIG_COUNT; ++i) {
    g_sigs[i][0] = g_sig_p;
    for (unsigned j = 0; j < 4; ++j)
      g_sigs[i][1 + j] = g_sig_tails[i][j];
  }
}

// TODO(extraction): the walk.
int extraction_run() {
  return 0;
}

void exact_read(uint32_t n, void *buf) {
  (void)n;
  (void)buf;
}
