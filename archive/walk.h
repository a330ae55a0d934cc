// The extraction run: one sequential walk over the archive's records.
#pragma once
#include <stdint.h>

#include "archive/outpath.h"
#include "stub/texts.h"

// The local header as read (the 26 bytes after its signature).
struct LocalHeader {
  uint16_t version;
  uint16_t flags;  // bit 0: encrypted; bit 3: a 16-byte data descriptor follows the data
  uint16_t method; // 0 stored, 8 deflated
  uint16_t time;   // DOS time
  uint16_t date;   // DOS date
  uint32_t crc;
  uint32_t csize;
  uint32_t usize;
  uint16_t name_len;
  uint16_t extra_len;
};

extern char g_member_name[OUTPATH_SIZE]; // the name as read, later the full output path
extern LocalHeader g_lh;                 // current local header
extern bool g_member_encrypted;          // from FLAG_ASK_PASSWORD at start-up, then per member
extern bool g_data_descriptor;
extern volatile bool g_busy;      // 1 while an extraction run is in progress
extern char g_sigs[SIG_COUNT][5]; // assembled signatures, "P" + tail + NUL

void signature_setup();
// Runs the extraction into the temporary folder; 0 when the walk reached its end, otherwise 2.
int extraction_run();
// Reads exactly n bytes of the package file into buf and stores a NUL behind them; a short
// read is the read error.
void exact_read(uint32_t n, void *buf);
