#include "archive/output.h"

#include "archive/crc32.h"
#include "archive/inflate.h"
#include "archive/span.h"
#include "archive/walk.h"
#include "archive/zcrypt.h"
#include "setup/tempdir.h"
#include "stub/globals.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/params.h"
#include "stub/seams.h"
#include "ui/meter.h"
#include "ui/recover.h"

uint32_t g_remaining;
uint32_t g_byte_count;
uint32_t g_last_update;
volatile bool g_meter_visible;
HFILE g_out_file = HFILE_ERROR;
char g_out_name[OUTPATH_SIZE];

enum : uint32_t {
  METER_STEP = 0x10000, // the meter moves after every 64 KB through the handler
  STATUS_ROOM = 64,     // room for the status text around the file name
};

void make_output_path() {
  if (build_output_path(g_temp_path, g_member_name, g_member_name) != OUTPATH_OK)
    fatal_error(format_message(MSG_CANT_CREATE_FILE, g_member_name));
}

// The folder part of the last path whose folders were all there: the members of an archive
// mostly share their folders, and every existence test is a call into the file system.
static char s_made[OUTPATH_SIZE];
static uint32_t s_made_len;

void forget_folders() {
  s_made_len = 0;
}

void create_folders(const char *path) {
  uint32_t len = (uint32_t)(file_name_part(path) - path);
  if (len == s_made_len) {
    uint32_t i = 0;
    while (i < len && path[i] == s_made[i])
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
    fatal_error(format_message(MSG_CANT_CREATE_DIR, path));
  while (const char *folder = folder_walk_next(&w)) {
    // An empty component ("a//b") names the folder before it again: nothing to make.
    uint32_t n = 0;
    while (folder[n])
      ++n;
    if (folder[n - 1] == '\\' || folder[n - 1] == '/')
      continue;
    if (!path_exists(folder) && create_folder(folder) != 0)
      fatal_error(format_message(MSG_CANT_CREATE_DIR, folder));
  }
  for (uint32_t i = 0; i < len; ++i)
    s_made[i] = path[i];
  s_made_len = len;
}

uint32_t input_refill() {
  if (g_remaining == 0) {
    g_in_count = 0;
    return 0;
  }
  UINT want = g_remaining < BLOCK_SIZE ? g_remaining : BLOCK_SIZE;
  UINT got = _lread(g_package, g_in_block, want);
  if (g_spanned && got != (UINT)HFILE_ERROR && got >= 1 && got < want) {
    // The member goes on at the start of the next volume; these bytes are used as they are.
    request_disk((uint16_t)(g_disk + 1), g_stub_volumes);
    want = got;
  }
  if (got != want)
    read_error();
  g_remaining -= got;
  g_in_next = g_in_block;
  if (g_member_encrypted)
    decrypt_piece(g_in_block, got);
  g_in_count = (int32_t)got - 1;
  return got;
}

void output_block_handler() {
  uint32_t n = (uint32_t)g_out_fill;
  g_byte_count += n;
  if (g_byte_count - g_last_update >= METER_STEP) {
    g_last_update = g_byte_count;
    if (g_meter_visible)
      SendDlgItemMessageA(g_main_window, ID_METER, METER_SET_POS,
                          meter_percent(g_byte_count, g_params->total_size), 0);
    InvalidateRect(GetDlgItem(g_main_window, ID_METER), nullptr, FALSE);
    UpdateWindow(g_main_window);
  }
  crc_update(g_out_block, n);
  check_write(_lwrite(g_out_file, (LPCCH)g_out_block, n), n);
  g_out_ptr = g_out_block;
  g_out_fill = 0;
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
  DosDateTimeToFileTime(g_lh.date, g_lh.time, &local);
  LocalFileTimeToFileTime(&local, &utc);
  SetFileTime((HANDLE)(INT_PTR)g_out_file, &utc, &utc, &utc);
}

void extract_member() {
  g_in_count = 0;
  g_out_ptr = g_out_block;
  g_out_fill = 0;
  crc_start();

  uint32_t i = 0;
  do
    g_out_name[i] = g_member_name[i];
  while (g_member_name[i++]);
  g_out_file = _lcreat(g_out_name, 0);
  if (g_out_file == HFILE_ERROR)
    fatal_error(format_message(MSG_CANT_CREATE_FILE, g_out_name));

  if (g_remaining > 0) {
    if (g_lh.method == 0) {
      show_status_line();
      copy_stored();
    } else if (g_lh.method == 8) {
      show_status_line();
      inflate();
    } else {
      fatal_error(msg(MSG_BAD_METHOD));
    }
  }
  if (g_out_fill > 0) {
    // The last partial block is written and checked, but it does not count for the meter.
    uint32_t n = (uint32_t)g_out_fill;
    crc_update(g_out_block, n);
    check_write(_lwrite(g_out_file, (LPCCH)g_out_block, n), n);
    g_out_ptr = g_out_block;
    g_out_fill = 0;
  }
  set_time_stamp();
  _lclose(g_out_file);
  g_out_file = HFILE_ERROR;

  uint32_t crc = crc_result();
  if (crc != g_lh.crc)
    fatal_error(format_message(MSG_BAD_CRC, g_out_name, crc, g_lh.crc));
}

void decompression_status(char *buf, uint32_t cap) {
  if (!cap)
    return;
  char text[OUTPATH_SIZE + STATUS_ROOM];
  const char *format = msg(MSG_DECOMPRESSING);
  uint32_t len = 0;
  while (format[len])
    ++len;
  if (len >= STATUS_ROOM)
    text[0] = 0;
  else
    wsprintfA(text, format, file_name_part(g_out_name));
  uint32_t i = 0;
  for (; text[i] && i + 1 < cap; ++i)
    buf[i] = text[i];
  buf[i] = 0;
}

void show_status_line() {
  if (g_meter_visible)
    return; // the meter paints the same text itself
  char text[OUTPATH_SIZE + STATUS_ROOM];
  decompression_status(text, sizeof text);
  SetDlgItemTextA(g_main_window, ID_STATUS, text);
  InvalidateRect(GetDlgItem(g_main_window, ID_STATUS), nullptr, FALSE);
}

bool path_exists(const char *path) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path, &fd);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  FindClose(h);
  return true;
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
