#include "archive/output.h"

#include "archive/crc32.h"
#include "archive/inflate.h"
#include "archive/input.h"
#include "archive/progress.h"
#include "archive/unicode.h"
#include "archive/utf8.h"
#include "archive/walk.h"
#include "stub/host.h"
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

// ---- the writer --------------------------------------------------------------------------------
// Writing a file and closing it cost about as much time on some platforms as decoding its data,
// and the two can run side by side: while a run goes on, a second thread takes the collected
// blocks, writes them, and stamps and closes each finished file, in the order the run handed
// them over. Each of the WRITE_SLOTS slots owns an output block; the run collects into the block
// of the slot at s_head (g_out_block) and hands it over by moving s_head on, then collects into
// the next slot's block once the writer has freed it. The run waits for the writer to finish
// everything it was given (writer_drain) before it writes anything itself, before any question
// or message, and at its end, so that files and messages are what they would be if every write
// had been made at once. A write that fails stops the writes behind it and is reported (naming
// its member) the next time the run hands over or waits; earlier, if the run meets a fatal error
// of its own first, as that error comes later in the run. Without the thread (it could not be
// made) the run writes and closes its files itself.
enum : uint32_t {
  WRITE_SLOTS = 8, // a power of two
  WRITE_BATCH = 3, // a writer that waits is woken when this many slots are full, or at a drain
};
struct WriteSlot {
  uint8_t *block;
  uint32_t n;
  HFILE file;
  bool close; // the file ends here: it gets its time stamp and is closed
  FILETIME time;
  char name[OUTPATH_SIZE]; // the member's path as messages show it
};
static WriteSlot s_slots[WRITE_SLOTS];
static volatile LONG s_head, s_tail; // slots handed over, and slots done, since the writer began
static volatile LONG s_writer_idle;  // the writer waits for s_work
static volatile LONG s_run_waiting;  // the run waits for s_done
static volatile LONG s_writer_stop;
static volatile LONG s_write_failed; // the first failed write: its slot's name is s_failed_name
static char s_failed_name[OUTPATH_SIZE];
static HANDLE s_writer, s_work, s_done;

static void write_slot(WriteSlot *w) {
  // A failed or short write fails the run; after one, nothing is written any more, but every
  // file is still closed.
  if (w->n && !s_write_failed && _lwrite(w->file, (LPCCH)w->block, w->n) != w->n) {
    lstrcpyA(s_failed_name, w->name);
    InterlockedExchange(&s_write_failed, 1);
  }
  if (w->close) {
    SetFileTime((HANDLE)(INT_PTR)w->file, &w->time, &w->time, &w->time);
    _lclose(w->file);
  }
}

static DWORD WINAPI writer_main(void *) {
  for (;;) {
    LONG tail = s_tail;
    if (tail == s_head) {
      if (s_writer_stop)
        return 0;
      // Says it waits before it looks once more; the run looks at the flag after each handing
      // over, so one of the two sees the other.
      InterlockedExchange(&s_writer_idle, 1);
      if (tail == s_head && !s_writer_stop)
        WaitForSingleObject(s_work, INFINITE);
      InterlockedExchange(&s_writer_idle, 0);
      continue;
    }
    write_slot(&s_slots[tail & (WRITE_SLOTS - 1)]);
    InterlockedExchange(&s_tail, tail + 1);
    if (s_run_waiting)
      SetEvent(s_done);
  }
}

static void wake_writer() {
  if (s_writer_idle) {
    s_writer_idle = 0;
    SetEvent(s_work);
  }
}

// Waits until the writer has no more than `left` slots to do.
static void writer_wait(LONG left) {
  while (s_head - s_tail > left) {
    InterlockedExchange(&s_run_waiting, 1);
    wake_writer();
    if (s_head - s_tail > left)
      WaitForSingleObject(s_done, INFINITE);
    InterlockedExchange(&s_run_waiting, 0);
  }
}

static void writer_check() {
  if (s_write_failed) {
    // The flag stays set: the writer writes nothing more in this run.
    g_before_fatal = nullptr;
    fatal_error(format_message(MSG_WRITE_ERROR, s_failed_name));
  }
}

// Everything handed over is written (and the files to close are closed); a failed write is
// reported now.
static void writer_drain() {
  if (!s_writer)
    return;
  writer_wait(0);
  writer_check();
}

static void writer_start() {
  s_head = s_tail = 0;
  s_writer_idle = s_run_waiting = s_writer_stop = s_write_failed = 0;
  s_slots[0].block = g_out_block;
  for (uint32_t i = 1; i < WRITE_SLOTS; ++i)
    if (!(s_slots[i].block = (uint8_t *)mem_alloc(OUT_ALLOC)))
      return;
  s_work = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  s_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD id;
  if (s_work && s_done)
    s_writer = CreateThread(nullptr, 0, writer_main, nullptr, 0, &id);
  if (s_writer)
    g_before_fatal = writer_drain;
}

static void writer_stop() {
  if (s_writer) {
    g_before_fatal = nullptr;
    writer_wait(0);
    InterlockedExchange(&s_writer_stop, 1);
    SetEvent(s_work);
    WaitForSingleObject(s_writer, INFINITE);
    CloseHandle(s_writer);
    s_writer = nullptr;
  }
  if (s_work)
    CloseHandle(s_work);
  if (s_done)
    CloseHandle(s_done);
  s_work = s_done = nullptr;
  g_out_block = s_slots[0].block ? s_slots[0].block : g_out_block;
  for (uint32_t i = 1; i < WRITE_SLOTS; ++i) {
    mem_free(s_slots[i].block);
    s_slots[i].block = nullptr;
  }
  s_slots[0].block = nullptr;
}

// Hands the collected blocks over to be written, and with close the file after them (stamped
// with time): to the writer, or written here without one. The block being filled moves along to
// the start of the next slot's block.
static void hand_over(bool close, const FILETIME *time) {
  uint32_t n = s_collected;
  s_collected = 0;
  crc_update(g_out_block, n);
  HFILE file = g_run.out_file;
  if (close)
    g_run.out_file = 0;
  if (!s_writer) {
    if (n && _lwrite(file, (LPCCH)g_out_block, n) != n)
      fatal_error(format_message(MSG_WRITE_ERROR, g_run.out_name));
    if (close) {
      SetFileTime((HANDLE)(INT_PTR)file, time, time, time);
      _lclose(file);
    }
    return;
  }
  WriteSlot *w = &s_slots[s_head & (WRITE_SLOTS - 1)];
  w->n = n;
  w->file = file;
  w->close = close;
  if (close)
    w->time = *time;
  lstrcpyA(w->name, g_run.out_name);
  InterlockedExchange(&s_head, s_head + 1);
  if (s_head - s_tail >= (LONG)WRITE_BATCH)
    wake_writer();
  writer_check();
  writer_wait(WRITE_SLOTS - 1); // the next slot is free
  uint8_t *next = s_slots[s_head & (WRITE_SLOTS - 1)].block;
  uint8_t *block = g_out_ptr - g_out_fill;
  for (int32_t i = 0; i < g_out_fill; ++i)
    next[i] = block[i];
  g_out_block = next;
  g_out_ptr = next + g_out_fill;
}

// Writes the collected blocks to the member's file now, after everything handed over before; a
// failed or short write is MSG_WRITE_ERROR, naming the member. This is done at every question
// and before every error that could end the run, so that the file then holds what it would hold
// if every block had been written on its own. The block being filled stays where it is.
void output_flush() {
  writer_drain();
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
    hand_over(false, nullptr); // the blocks before this one, which the meter now passes
    progress_moved(g_run.byte_count);
  }
  collect(BLOCK_SIZE);
  if (s_collected == METER_STEP)
    hand_over(false, nullptr);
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

void extract_member() {
  if (!s_writer && !s_slots[0].block)
    writer_start();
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
  // The last partial block is written and checked, but it does not count for the meter; the
  // file is stamped with the member's time and closed.
  bool partial = g_out_fill > 0;
  collect((uint32_t)g_out_fill);
  FILETIME local, utc;
  DosDateTimeToFileTime(g_run.lh.date, g_run.lh.time, &local);
  LocalFileTimeToFileTime(&local, &utc);
  hand_over(true, &utc);
  if (partial)
    progress_poll();

  // A stream that stops short is a damaged member whatever the CRC of what it gave: the member's
  // data ran out first (read error), or it went wrong.
  if (damaged && g_run.input_ended)
    read_error();
  uint32_t crc = crc_result();
  if (damaged || crc != g_run.lh.crc)
    fatal_error(format_message(MSG_BAD_CRC, g_run.out_name, crc, g_run.lh.crc));
}

void output_close() {
  writer_stop();
  s_collected = 0;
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
