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
// Quiet mode (the QUIET switch): no window is ever shown. Every box goes to the log instead and
// takes the answer that ends the job safely (stub/host.cpp); the start prompt counts as accepted,
// the main dialog is made but never shown, wait mode is off and auto mode on. Set by the entry
// before anything can be shown.
extern bool g_quiet;

// The process's exit code, given with FLAG_EXIT_CODE or in quiet mode (0 otherwise):
//
//   code                    when
//   the setup command's     the stub waited for the setup command's process to end (plain or
//                           shell launch, wait mode or not)
//   1602 (EXIT_CANCELLED)   the user ended the job before the setup command ran to its end: No or
//                           Cancel at the start prompt, Close in the main dialog before or during
//                           the extraction or while the setup command runs, Cancel at a diskette
//                           request, Cancel in the password dialog (then Close)
//   1603 (EXIT_FAILED)      the stub failed: a damaged package, a fatal error during the run, a
//                           setup command that cannot be started, no temporary folder, a system
//                           the stub does not run on; in quiet mode also every question given up
//                           (a diskette request, a password nobody can give)
//   0                       no setup command and the extraction succeeded; -info
//
// 1602 and 1603 are the codes that deployment systems know from Windows Installer. Written by
// the entry at start-up (unfinished_code()), by the main dialog as the job reaches an end, and by
// fatal_error.
enum : uint32_t {
  EXIT_CANCELLED = 1602,
  EXIT_FAILED = 1603,
};
extern uint32_t g_exit_code;
// The code of a job that ends before it reaches an end of its own: the user gave up, or quiet
// mode answered a question the safe way.
static_assert(EXIT_FAILED == EXIT_CANCELLED + 1, "quiet mode's code is one above the user's");
inline uint32_t unfinished_code() {
  return EXIT_CANCELLED + g_quiet;
}

// The main dialog, set when it opens (ui/dialog.cpp); null before. Owner of every later box
// (message_box) and of the setup command's shell launch and timer; the progress reports draw
// into it. It keeps its value after the dialog has ended.
extern HWND g_main_window;
