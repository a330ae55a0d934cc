#include "archive/walk.h"

#include <windows.h>

#include "archive/inflate.h"
#include "archive/input.h"
#include "archive/output.h"
#include "archive/password.h"
#include "archive/span.h"
#include "archive/unicode.h"
#include "archive/utf8.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/params.h"
#include "stub/seams.h"

ExtractionRun g_run;
char g_sigs[SIG_COUNT][5];

enum : uint32_t {
  LOCAL_BLOCK = 26,
  CENTRAL_BLOCK = 42,
  END_BLOCK = 18,
  DESCRIPTOR_SIZE = 16,
  FLAG_UTF8_NAME = 1 << 11, // general-purpose flag: the name is UTF-8
  NAME_MAX = OUTPATH_SIZE - 1,
};

void signature_setup() {
  for (unsigned i = 0; i < SIG_COUNT; ++i) {
    g_sigs[i][0] = g_sig_p;
    for (unsigned j = 0; j < 4; ++j)
      g_sigs[i][1 + j] = g_sig_tails[i][j];
  }
}

static uint16_t get16(const uint8_t *p) {
  return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t get32(const uint8_t *p) {
  return get16(p) | (uint32_t)get16(p + 2) << 16;
}

// Reads exactly n bytes of the package file into buf and stores a NUL behind them; a short read
// is the read error.
static void exact_read(uint32_t n, void *buf) {
  if (package_read(buf, n) != n)
    read_error();
}

// Reads a record that must lie whole on one volume: on a spanned archive a short read asks for
// the next disk and reads the record again from the start of the new volume.
static void read_record(uint32_t n, void *buf) {
  if (package_read(buf, n) == n)
    return;
  if (g_spanned) {
    request_disk((uint16_t)(g_disk + 1), g_stub_volumes);
    if (package_read(buf, n) == n)
      return;
  }
  read_error();
}

[[noreturn]] static void bad_header() {
  fatal_error(msg(MSG_BAD_HEADER));
}

// Reads the name of the current member into g_run.member_name: an ANSI name of up to NAME_MAX
// bytes, a UTF-8 name of up to the bytes that NAME_MAX UTF-16 units can take. A longer name is
// refused before any of it is used: it is reported, cut to the buffer, with the message of what
// it would have created (a folder entry ends in a separator).
static void read_member_name() {
  uint32_t n = g_run.lh.name_len, max = g_run.utf8 ? OUTPATH_BYTES - 1 : NAME_MAX;
  if (n <= max) {
    exact_read(n, g_run.member_name);
    return;
  }
  exact_read(max, g_run.member_name);
  char last[2];
  package_skip(n - max - 1);
  exact_read(1, last);
  if (last[0] == '/' || last[0] == '\\')
    refuse_member(MSG_CANT_CREATE_DIR, g_run.member_name);
  if (!g_run.utf8)
    OemToCharA(g_run.member_name, g_run.member_name);
  refuse_member(MSG_CANT_CREATE_FILE, g_run.member_name);
}

// A name with general-purpose bit 11 is UTF-8, and only a well-formed one is taken. Where the wide
// functions make its path it stays UTF-8. Elsewhere (the Windows 95 family) it becomes ANSI, and
// only when the ANSI code page holds every character exactly: a near substitute or a '?' could
// name another member's file, or a name that is not safe.
static void take_utf8_name(unsigned message) {
  char *name = g_run.member_name;
  WCHAR wide[OUTPATH_BYTES]; // a byte is at most one unit
  bool ok = utf8_to_utf16(name, (uint16_t *)wide, OUTPATH_BYTES);
  if (ok && g_run.wide)
    return;
  char ansi[OUTPATH_SIZE];
  ok = wide_to_ansi(wide, ansi, OUTPATH_SIZE) && ok;
  g_run.utf8 = false; // the name is refused in its ANSI form, or goes on in it
  if (!ok)
    refuse_member(message, ansi);
  uint32_t i = 0;
  do
    name[i] = ansi[i];
  while (ansi[i++]);
}

// Reads past what is left of the member's data: the walk goes on where the member's header says
// its data ends, whatever the inflater took, so no record can hide inside a member's data. The
// reads go through the input refill, which follows data that goes on on the next diskette.
static void pass_member_data() {
  while (g_run.remaining)
    input_refill();
}

static void process_member() {
  uint8_t b[LOCAL_BLOCK + 1];
  read_record(LOCAL_BLOCK, b);
  g_run.lh.version = get16(b);
  g_run.lh.flags = get16(b + 2);
  g_run.lh.method = get16(b + 4);
  g_run.lh.time = get16(b + 6);
  g_run.lh.date = get16(b + 8);
  g_run.lh.crc = get32(b + 10);
  g_run.lh.csize = get32(b + 14);
  g_run.lh.usize = get32(b + 18);
  g_run.lh.name_len = get16(b + 22);
  g_run.lh.extra_len = get16(b + 24);
  g_run.encrypted = (g_run.lh.flags & 1) != 0;
  g_run.data_descriptor = (g_run.lh.flags & 8) != 0;
  g_run.remaining = g_run.lh.csize;

  bool utf8 = (g_run.lh.flags & FLAG_UTF8_NAME) != 0;
  g_run.utf8 = utf8;

  read_member_name();
  package_skip(g_run.lh.extra_len);

  uint32_t n = g_run.lh.name_len;
  bool entry = n && (g_run.member_name[n - 1] == '/' || g_run.member_name[n - 1] == '\\');
  if (utf8)
    take_utf8_name(entry ? MSG_CANT_CREATE_DIR : MSG_CANT_CREATE_FILE);
  if (entry) {
    // A folder entry: the folder is made from the name as stored (or as converted from UTF-8).
    make_folder_entry();
  } else {
    if (!utf8)
      OemToCharA(g_run.member_name, g_run.member_name);
    make_output_path();
    create_folders(g_run.member_name);
    if (g_run.encrypted && !password_check())
      fatal_error(
          format_message(g_password ? MSG_WRONG_PASSWORD : MSG_NO_PASSWORD, g_run.out_name));
    extract_member();
  }
  pass_member_data();
  if (g_run.data_descriptor)
    package_skip(DESCRIPTOR_SIZE);
}

static void skip_central_entry() {
  uint8_t b[CENTRAL_BLOCK + 1];
  exact_read(CENTRAL_BLOCK, b);
  // Name, extra field and comment are not used: one seek passes them all.
  package_skip((uint32_t)get16(b + 24) + get16(b + 26) + get16(b + 28));
}

static void read_end_record() {
  uint8_t b[END_BLOCK + 1];
  exact_read(END_BLOCK, b);
  package_skip(get16(b + 16));
}

static bool is_sig(const char *s, unsigned k) {
  for (unsigned i = 0; i < 4; ++i)
    if (s[i] != g_sigs[k][i])
      return false;
  return true;
}

static void walk() {
  for (;;) {
    char s[5];
    read_record(4, s);
    if (is_sig(s, SIG_LOCAL)) {
      process_member();
    } else if (is_sig(s, SIG_SPAN)) {
      if (!g_spanned)
        bad_header();
    } else if (is_sig(s, SIG_CENTRAL)) {
      if (g_spanned)
        return;
      skip_central_entry();
    } else if (is_sig(s, SIG_END)) {
      read_end_record();
      return;
    } else if (!is_sig(s, SIG_PK00)) {
      bad_header();
    }
  }
}

// Clears the state of the run: no member yet, nothing counted, no folder made.
static void run_reset(const char *folder) {
  uint8_t *p = (uint8_t *)&g_run;
  for (uint32_t i = 0; i < sizeof g_run; ++i)
    p[i] = 0;
  g_run.folder = folder;
}

void extract_archive(const char *folder) {
  run_reset(folder);
  // The folder is widened once: UTF-8 names are joined to its UTF-8 form. (The NT family, which
  // alone takes this path, converts to UTF-8 itself.)
  WCHAR wide[OUTPATH_SIZE];
  g_run.wide =
      wide_names() && MultiByteToWideChar(CP_ACP, 0, folder, -1, wide, OUTPATH_SIZE) &&
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, g_run.folder_utf8, OUTPATH_BYTES, nullptr, nullptr);
  if (g_spanned)
    request_disk(1, g_stub_volumes);
  if (!g_spanned || g_stub_volumes) {
    uint32_t at = g_params->archive_offset;
    if (package_seek(at) != at)
      fatal_error(msg(MSG_IO_ERROR));
  }
  walk();
  output_flush(); // every file is written and closed before the run counts as done
}
