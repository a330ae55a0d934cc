// Member output: output paths, folders, output files, the output-block handler with CRC and
// progress, the status text; small path operations.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "archive/inflate.h"
#include "archive/outpath.h"

enum : uint32_t {
  METER_STEP = 0x10000, // the meter moves after every 64 KB through the output-block handler
  // The member's blocks are collected and written together, up to one meter step of them, with
  // room behind them for the block being filled.
  OUT_ALLOC = METER_STEP + BLOCK_ALLOC,
};

// OUT_ALLOC bytes in which the inflater and the stored copy hand over the member's data, block
// by block, and in which the blocks wait to be written. Allocated by the package
// initialisation, freed by the teardown.
extern uint8_t *g_out_block;

// The run's member name and the paths made from it are ANSI, or UTF-8 (ExtractionRun::utf8):
// those go through the wide file functions, and messages and the status text show them in ANSI.

// Turns the run's member name into the full output path below the run's folder, in place, and
// sets the output file name that messages and the status text show.
void make_output_path();
// Makes the folder of a folder entry: the run's folder joined with the name as stored.
void make_folder_entry();
// Creates every folder on path (up to its file-name part; all of it when it ends in a separator)
// below the run's folder. One that is there must be a real folder, not a file and not a link or
// junction: else the member is refused, naming path (MSG_CANT_CREATE_DIR when path ends in a
// separator, a folder entry; MSG_CANT_CREATE_FILE otherwise). The folders of the last path that
// were all there are remembered for the run: the run's folder is private to the user, so they
// stay what they are.
void create_folders(const char *path);
// Refuses the current member with message (MSG_CANT_CREATE_FILE or MSG_CANT_CREATE_DIR), naming
// path, its name or a path made from it, as messages show it. A fatal error: never returns.
[[noreturn]] void refuse_member(unsigned message, const char *path);
// Extracts the current member (the run's local header and output path).
void extract_member();
// Writes what the member's output has collected so far. Called before anything that could end
// the run while a member's file is open (a question, a disk request, a read error), so that the
// file then holds every block that went through the output-block handler.
void output_flush();
// Closes the member's output file when one is open: at the member's end, and after a run that an
// unwind cut short (the file keeps what was written; the clean-up removes it).
void output_close();
// "Dekomprimiere <file name>" into buf (never more than cap bytes, NUL included); STATUS_SIZE
// bytes hold it whole.
enum : uint32_t { STATUS_SIZE = OUTPATH_SIZE + 64 };
void decompression_status(char *buf, uint32_t cap);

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

int create_folder(const char *path); // 0 ok, 1 failed
int change_folder(char *path);       // 0 ok, 1 failed
