// Process-wide state of the stub that several modules read. Each variable is written once, at
// start-up or where its comment says, and never reset; everything starts zero-filled. State of a
// narrower part lives with that part: the package file and the run in archive/, the temporary
// folder and the setup command's waits in setup/, the meter's and the buttons' state in
// ui/dialog.cpp.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "stub/config.h"

enum : uint32_t {
  PATH_SIZE = 261, // module path and temporary folder path: 260 characters and the NUL
  MSGBUF_SIZE = 500,
};

// Set at start-up by the entry (stub/main.cpp).
extern HINSTANCE g_instance; // the stub's module: its icon, the dialogs, the meter's class
extern uint32_t g_flags;     // the option flags of the parameter block, read once
// Allocated zero-filled at start-up, freed by the teardown.
extern ConfigStrings *g_config; // filled by the package initialisation from the configuration block
extern char *g_msgbuf;          // MSGBUF_SIZE bytes of scratch: format_message formats a text here
                                // before it is shown; the main dialog builds its caption and a
                                // path here
// The main dialog's modes, from the option flags and then the command line's switches. Set at
// start-up before the dialog opens; read by the main dialog only.
extern bool g_wait_mode; // wait for "&Fertig" after the setup command
extern bool g_auto_mode; // start at once and close afterwards

// Icon resource 1: loaded by the package initialisation together with the configuration block
// (null when the package has none); shown by the main dialog.
extern HICON g_package_icon;
// The main dialog, set when it opens (ui/dialog.cpp); null before. Owner of every later box
// (message_box) and of the setup command's shell launch and timer; the progress reports draw
// into it. It keeps its value after the dialog has ended.
extern HWND g_main_window;
