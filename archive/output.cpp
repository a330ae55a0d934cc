#include "archive/output.h"

#include "archive/crc32.h"
#include "archive/inflate.h"
#include "archive/input.h"
#include "archive/progress.h"
#include "archive/unicode.h"
#include "archive/utf8.h"
#include "archive/walk.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/seams.h"

uint8_t *g_out_block;

static uint32_t length(const char *s) {
  uint32_t n = 0;
  while (s[n])
    ++n;
  return n;
}

enum : uint32_t {
  STATUS_ROOM = STATUS_SIZE - OUTPATH_SIZE, // room for the status text around the file name
};

// The path as messages show it: a UTF-8 path of the member in its ANSI form.
static const char *shown(const char *path) {
  static char s_ansi[OUTPATH_SIZE];
  if (!g_run.utf8)
    return path;
  utf8_to_ansi(path, s_ansi, OUTPATH_SIZE);
  return s_ansi;
}

void refuse_member(unsigned message, const char *path) {
  fatal_error(format_message(message, shown(path)));
}

// The file functions for the member's paths: the wide ones for a UTF-8 path, which they take in
// its UTF-16 form (the paths have been checked to fit OUTPATH_SIZE units), else the ANSI ones.
static const FileCalls &member_calls() {
  return g_run.utf8 ? g_wide_calls : g_ansi_calls;
}
static const void *call_path(const char *path) {
  static WCHAR s_wide[OUTPATH_SIZE];
  if (!g_run.utf8)
    return path;
  utf8_to_utf16(path, (uint16_t *)s_wide, OUTPATH_SIZE);
  return s_wide;
}

// The folder the member's paths start with, in the member's kind of name.
static const char *run_folder() {
  return g_run.utf8 ? g_run.folder_utf8 : g_run.folder;
}

void make_output_path() {
  if (build_output_path(run_folder(), g_run.member_name, g_run.member_name, g_run.utf8) !=
      OUTPATH_OK)
    refuse_member(MSG_CANT_CREATE_FILE, g_run.member_name);
  const char *ansi = shown(g_run.member_name);
  uint32_t i = 0;
  do
    g_run.out_name[i] = ansi[i];
  while (ansi[i++]);
}

void make_folder_entry() {
  char path[OUTPATH_BYTES];
  if (build_folder_entry_path(run_folder(), g_run.member_name, path, g_run.utf8) != OUTPATH_OK)
    refuse_member(MSG_CANT_CREATE_DIR, g_run.member_name);
  create_folders(path);
}

void create_folders(const char *path) {
  // The members of an archive mostly share their folders, and every existence test is a call
  // into the file system: a path whose folder part was made last time is done at once.
  uint32_t len = (uint32_t)(file_name_part(path) - path);
  if (len == g_run.made_len && g_run.made_utf8 == g_run.utf8) {
    uint32_t i = 0;
    while (i < len && path[i] == g_run.made[i])
      ++i;
    if (i == len)
      return;
  }
  if (path[1] == ':') {
    char root[4] = {path[0], ':', '\\', 0};
    UINT type = GetDriveTypeA(root);
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) {
      root[1] = 0;
      fatal_error(format_message(MSG_BAD_DRIVE, root));
    }
  }
  FolderWalk w;
  if (!folder_walk_begin(&w, path))
    refuse_member(MSG_CANT_CREATE_DIR, path);
  // The run's folder and the folders above it are there; those below it are made or must be
  // real folders.
  uint32_t own = length(run_folder());
  while (const char *folder = folder_walk_next(&w)) {
    // An empty component ("a//b") names the folder before it again: nothing to make.
    uint32_t n = length(folder);
    if (n <= own || folder[n - 1] == '\\' || folder[n - 1] == '/')
      continue;
    DWORD attributes = member_calls().get_attributes(call_path(folder));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!member_calls().create_directory(call_path(folder), nullptr))
        refuse_member(MSG_CANT_CREATE_DIR, folder);
    } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
               FILE_ATTRIBUTE_DIRECTORY) {
      // A file of an earlier member, or a link or junction to somewhere else planted in the
      // folder: nothing is ever made through it. The message names the member's path, which
      // ends in a separator for a folder entry.
      char last = path[length(path) - 1];
      bool entry = last == '\\' || last == '/';
      refuse_member(entry ? MSG_CANT_CREATE_DIR : MSG_CANT_CREATE_FILE, path);
    }
  }
  for (uint32_t i = 0; i < len; ++i)
    g_run.made[i] = path[i];
  g_run.made_len = len;
  g_run.made_utf8 = g_run.utf8;
}

// The member's full blocks wait at the start of g_out_block until they are written together:
// s_collected bytes, never more than METER_STEP. The block being filled lies behind them (it
// starts at g_out_ptr - g_out_fill, which a flush in between leaves further up).
static uint32_t s_collected;

// Writes the collected blocks to the member's file; a failed or short write is
// MSG_WRITE_ERROR, naming the member. They are written before the meter moves past them, at the
// member's end and before any question or error that could end the run, so that the file then
// holds what it would hold if every block had been written on its own.
void output_flush() {
  uint32_t n = s_collected;
  if (!n)
    return;
  s_collected = 0; // an error below must not write them again
  crc_update(g_out_block, n);
  // A failed write returns HFILE_ERROR, which is never n (at most METER_STEP).
  if (_lwrite(g_run.out_file, (LPCCH)g_out_block, n) != n)
    fatal_error(format_message(MSG_WRITE_ERROR, g_run.out_name));
}

// Adds the block being filled (n bytes) to the collected ones and sets the sink to an empty
// block behind them.
static void collect(uint32_t n) {
  uint8_t *block = g_out_ptr - g_out_fill;
  uint8_t *to = g_out_block + s_collected;
  if (block != to)
    __builtin_memmove(to, block, n);
  s_collected += n;
  g_out_ptr = g_out_block + s_collected;
  g_out_fill = 0;
}

void output_block_handler() {
  g_run.byte_count += BLOCK_SIZE;
  bool step = g_run.byte_count - g_run.last_update >= METER_STEP;
  if (step) {
    g_run.last_update = g_run.byte_count;
    output_flush(); // the blocks before this one, which the meter now passes
    progress_moved(g_run.byte_count);
  }
  collect(BLOCK_SIZE);
  if (s_collected == METER_STEP)
    output_flush();
  progress_poll();
}

// Copies stored member data to the output block. The first byte of each input piece comes
// through the byte fetch; the rest of the piece is taken in bulk.
static void copy_stored() {
  while (byte_fetch()) {
    *g_out_ptr++ = (uint8_t)g_byte_slot;
    if (++g_out_fill == (int32_t)BLOCK_SIZE)
      output_block_handler();
    while (g_in_count > 0) {
      uint32_t n = BLOCK_SIZE - (uint32_t)g_out_fill;
      if ((uint32_t)g_in_count < n)
        n = (uint32_t)g_in_count;
      __builtin_memcpy(g_out_ptr, g_in_next, n);
      g_out_ptr += n;
      g_in_next += n;
      g_in_count -= (int32_t)n;
      g_out_fill += (int32_t)n;
      if (g_out_fill == (int32_t)BLOCK_SIZE)
        output_block_handler();
    }
  }
}

static void set_time_stamp() {
  FILETIME local, utc;
  DosDateTimeToFileTime(g_run.lh.date, g_run.lh.time, &local);
  LocalFileTimeToFileTime(&local, &utc);
  SetFileTime((HANDLE)(INT_PTR)g_run.out_file, &utc, &utc, &utc);
}

void extract_member() {
  g_run.input_ended = false;
  g_in_count = 0;
  g_out_ptr = g_out_block;
  g_out_fill = 0;
  s_collected = 0;
  crc_start();

  // Created new or not at all: the folder started empty, so a file already there was written
  // by an earlier member under a name that Windows takes as the same, or planted (a link to a
  // file elsewhere); it is never overwritten or followed.
  HANDLE file =
      member_calls().create_file(call_path(g_run.member_name), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    fatal_error(format_message(MSG_CANT_CREATE_FILE, g_run.out_name));
  g_run.out_file = (HFILE)(INT_PTR)file;

  bool damaged = false; // the deflate stream did not come to its end
  if (g_run.remaining > 0) {
    if (g_run.lh.method == 0) {
      progress_member();
      copy_stored();
    } else if (g_run.lh.method == 8) {
      progress_member();
      damaged = inflate() != INFLATE_OK;
    } else {
      fatal_error(msg(MSG_BAD_METHOD));
    }
  }
  // The last partial block is written and checked, but it does not count for the meter.
  bool partial = g_out_fill > 0;
  collect((uint32_t)g_out_fill);
  output_flush();
  if (partial)
    progress_poll();
  set_time_stamp();
  output_close();

  // A stream that stops short is a damaged member whatever the CRC of what it gave: the member's
  // data ran out first (read error), or it went wrong.
  if (damaged && g_run.input_ended)
    read_error();
  uint32_t crc = crc_result();
  if (damaged || crc != g_run.lh.crc)
    fatal_error(format_message(MSG_BAD_CRC, g_run.out_name, crc, g_run.lh.crc));
}

void output_close() {
  if (g_run.out_file) {
    _lclose(g_run.out_file);
    g_run.out_file = 0;
  }
}

void decompression_status(char *buf, uint32_t cap) {
  if (!cap)
    return;
  char text[STATUS_SIZE];
  const char *format = msg(MSG_DECOMPRESSING);
  uint32_t len = 0;
  while (format[len])
    ++len;
  if (len >= STATUS_ROOM)
    text[0] = 0;
  else
    wsprintfA(text, format, file_name_part(g_run.out_name));
  uint32_t i = 0;
  for (; text[i] && i + 1 < cap; ++i)
    buf[i] = text[i];
  buf[i] = 0;
}

int create_folder(const char *path) {
  return CreateDirectoryA(path, nullptr) ? 0 : 1;
}

int change_folder(char *path) {
  uint32_t n = 0;
  while (path[n])
    ++n;
  bool cut = n > 3 && path[n - 1] == '\\';
  if (cut)
    path[n - 1] = 0;
  int result = SetCurrentDirectoryA(path) ? 0 : 1;
  if (cut)
    path[n - 1] = '\\';
  return result;
}
