// Process-wide state of the stub that several modules share. Everything starts zero-filled.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "stub/config.h"

enum : uint32_t {
  PATH_SIZE = 261, // module path and temporary folder path: 260 characters and the NUL
  MSGBUF_SIZE = 500,
};

extern HINSTANCE g_instance;
extern HCURSOR g_busy_cursor;         // IDC_WAIT: during the extraction run and its polling
extern HCURSOR g_normal_cursor;       // IDC_ARROW
extern DWORD g_version;               // GetVersion() at start-up
extern HMODULE g_shell_lib;           // "Shell32.dll", loaded at start-up
extern FARPROC g_shell_execute;       // its ShellExecuteEx, resolved only with FLAG_RESOLVE_SHELL
extern char g_module_path[PATH_SIZE]; // the stub's own file, last component in long form
extern HICON g_package_icon;          // icon resource 1, or null

// Text buffers, allocated zero-filled at start-up; the configuration strings are copied in.
extern ConfigStrings *g_config; // information text, setup command, dialog text, title, ...
extern char *g_msgbuf;          // MSGBUF_SIZE: a text is formatted here before it is shown

// Modes and flags.
extern uint32_t g_flags;    // option flags of the parameter block
extern bool g_wait_mode;    // wait for "&Fertig" after the setup command
extern bool g_auto_mode;    // start at once and close afterwards
extern bool g_spanned;      // FLAG_SPANNED
extern bool g_stub_volumes; // FLAG_STUB_VOLUMES

// The package file: the one open file through which the package and the archive are read.
extern HFILE g_package;
// Work buffers (the output window is g_window of the inflater).
extern uint8_t *g_in_block;  // BLOCK_ALLOC bytes
extern uint8_t *g_out_block; // BLOCK_ALLOC bytes
