// The archive's input: the package file (for a diskette set, the volume of the current disk),
// read through one read-ahead buffer; the inflater's input refill from it, and the errors of
// reading it.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "stub/globals.h"

// The stub's own file, its last component in long form: the package. Written at start-up by the
// entry (stub/main.cpp); read by the package initialisation, the disk requests (volume names and
// the drive), the read error and the main dialog's caption.
extern char g_module_path[PATH_SIZE];

// The one open file through which the package head and the archive are read, or HFILE_ERROR.
// Opened by the package initialisation (stub/package.cpp), replaced by every disk request
// (archive/span.cpp), closed by the teardown (stub/main.cpp).
extern HFILE g_package;

// From the option flags, set by the package initialisation: the archive is a diskette set
// (FLAG_SPANNED) whose volumes are named .EXE rather than .ZIP (FLAG_STUB_VOLUMES). Read by the
// walk, the input refill, the disk requests and the main dialog (when to show the meter).
extern bool g_spanned;
extern bool g_stub_volumes;

enum : uint32_t {
  // Every read of the file asks for this much: a call into the system costs far more than the
  // bytes it moves (a round trip into the emulation layer under Wine), and the archive is read
  // from front to back.
  READ_AHEAD = 0x10000,
  READ_AHEAD_ALLOC = READ_AHEAD + 4,
};

// READ_AHEAD_ALLOC bytes: the read-ahead of the package file, from which the walk, the password
// check and the input refill take their bytes. Allocated by the package initialisation, freed by
// the teardown. The package head is read directly, before the first extraction run.
extern uint8_t *g_in_block;

// Reads of the archive in file order, as _lread and _llseek would give them, but through the
// read-ahead. The package initialisation reads the head directly; from the first extraction run
// on, every read and seek of g_package goes through these.
//
// Takes the next n bytes (n at most READ_AHEAD) and points *at at them, in the read-ahead, where
// the caller may change them: they stay valid until the next take, read, skip, seek or drop.
// Returns n, fewer only where the file ends, or HFILE_ERROR when the file cannot be read.
uint32_t package_take(uint32_t n, uint8_t **at);
// Takes the next n bytes into buf and stores a NUL after them (buf holds n + 1 bytes); returns
// as package_take does.
uint32_t package_read(void *buf, uint32_t n);
// Moves forward by n bytes, within the read-ahead when it holds them. The result is not
// checked: a skip past the end shows up as a short read.
void package_skip(uint32_t n);
// Moves to offset at from the start of the file; returns the file's new position.
uint32_t package_seek(uint32_t at);
// Forgets what the read-ahead holds: the file was closed or replaced (a disk request).
void package_drop();

// The package is damaged: its head, or a volume of a diskette set that cannot be opened.
[[noreturn]] void header_error();
// A read of the package file came short: MSG_READ_ERROR, naming the file.
[[noreturn]] void read_error();
