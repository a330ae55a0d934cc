// The extraction run: its state, and one sequential walk over the archive's records.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "archive/outpath.h"
#include "stub/texts.h"

// The local header as read (the 26 bytes after its signature).
struct LocalHeader {
  uint16_t version;
  uint16_t flags;  // bit 0: encrypted; bit 3: a 16-byte data descriptor follows the data;
                   // bit 11: the name is UTF-8
  uint16_t method; // 0 stored, 8 deflated
  uint16_t time;   // DOS time
  uint16_t date;   // DOS date
  uint32_t crc;
  uint32_t csize;
  uint32_t usize;
  uint16_t name_len;
  uint16_t extra_len;
};

// The state of one extraction run, written by the walk, the input refill, the password check and
// the member output. It is zeroed where a run starts (extract_archive) and keeps what the last
// run left until the next one. The main dialog reads byte_count (whether the meter is still worth
// showing) and, through decompression_status, out_name.
struct ExtractionRun {
  const char *folder;              // the folder the run extracts into (ANSI)
  bool wide;                       // UTF-8 names go through the wide file functions (NT family)
  char folder_utf8[OUTPATH_BYTES]; // with wide: the folder in UTF-8, the start of their paths
  LocalHeader lh;                  // the current member's local header
  char member_name[OUTPATH_BYTES]; // its name as read, then its full output path
  bool utf8;                       // member_name is UTF-8 (general-purpose bit 11), not ANSI;
                                   // cleared where the name becomes ANSI (Windows 95 family)
  bool encrypted;                  // it is encrypted: the input refill decrypts its data
  bool data_descriptor;            // a data descriptor follows its data
  uint32_t remaining;              // its compressed bytes not yet read
  bool input_ended;                // the input refill found none of them left (per member)
  HFILE out_file;                  // its open output file, 0 while none is open
  char out_name[OUTPATH_SIZE];     // that file's path in ANSI, for the status text and messages
  uint32_t byte_count;             // bytes through the output-block handler in this run
  uint32_t last_update;            // byte_count at the last progress report
  char made[OUTPATH_BYTES];        // the folder part of the last path whose folders were all there
  uint32_t made_len;               // its length; 0: none yet
  bool made_utf8;                  // that path was UTF-8
};
extern ExtractionRun g_run;

// The assembled ZIP signatures, "P" + tail + NUL, indexed by SIG_*. Written once by
// signature_setup, the first step of the package initialisation; read by the walk and the
// end-record check.
extern char g_sigs[SIG_COUNT][5];
void signature_setup();

// Extracts the archive into folder, in one walk from its first record to its end record (for a
// diskette set, the first central directory header). Returns when the walk is complete; any
// failure is a fatal error and a cancel an abandon, so the caller holds a recovery point and
// calls output_close after either.
void extract_archive(const char *folder);
