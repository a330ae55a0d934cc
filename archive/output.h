// Member output: output paths, folders, output files, the input refill and the output-block
// handler with CRC and progress, the status line; small path operations.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "archive/outpath.h"

extern uint32_t g_remaining;   // remaining compressed size of the current member
extern uint32_t g_byte_count;  // bytes through the output-block handler in this run
extern uint32_t g_last_update; // g_byte_count at the last meter update
extern volatile bool g_meter_visible;
extern HFILE g_out_file; // the open output file, or HFILE_ERROR
extern char g_out_name[OUTPATH_SIZE];

// Turns g_member_name into the full output path below the temporary folder, in place.
void make_output_path();
// Creates every folder on path (up to its file-name part; all of it when it ends in a separator).
void create_folders(const char *path);
// Makes the next create_folders walk its whole path again (at the start of a run).
void forget_folders();
// Extracts the current member (local header in g_lh, path in g_member_name).
void extract_member();
// "Dekomprimiere <file name>" into buf (never more than cap bytes, NUL included).
void decompression_status(char *buf, uint32_t cap);
void show_status_line();

// The meter position for count bytes of total: count * 100 / total, truncated, with the product
// never overflowing. A count at or past the total, and a total of 0 (a package that gives no
// size), count as complete: 100.
inline uint32_t meter_percent(uint32_t count, uint32_t total) {
  if (count >= total)
    return 100;
  uint32_t pct = 0, r = count, acc = 0;
  // floor(r * 100 / total) by adding r a hundred times modulo total; acc stays below total.
  for (int i = 0; i < 100; ++i) {
    if (acc >= total - r) {
      acc -= total - r;
      ++pct;
    } else {
      acc += r;
    }
  }
  return pct;
}

bool path_exists(const char *path);
int create_folder(const char *path); // 0 ok, 1 failed
int change_folder(char *path);       // 0 ok, 1 failed
