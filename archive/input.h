// The archive's input: the package file (for a diskette set, the volume of the current disk),
// the inflater's input refill from it, and the errors of reading it.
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

// BLOCK_ALLOC bytes into which the input refill reads member data. Allocated by the package
// initialisation, freed by the teardown.
extern uint8_t *g_in_block;

// The package is damaged: its head, or a volume of a diskette set that cannot be opened.
[[noreturn]] void header_error();
// A read of the package file came short: MSG_READ_ERROR, naming the file.
[[noreturn]] void read_error();
