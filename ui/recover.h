// Message boxes, fatal errors with their recovery points, cancellation polling, message pump.
#pragma once
#include <windows.h>

// A recovery point: where a fatal error or a confirmed cancellation unwinds to.
struct RecoveryPoint {
  void *jb[5];
  RecoveryPoint *outer;
};
extern RecoveryPoint *g_recovery; // innermost active recovery point

// Makes rp the innermost recovery point. Evaluates to 0 when set and to non-zero when a later
// unwind has come back to it; the code that handles an unwind must call recovery_leave first.
// Must be used in the function that stays active while the recovery point is in force.
#define RECOVERY_SET(rp) ((rp).outer = g_recovery, g_recovery = &(rp), __builtin_setjmp((rp).jb))
inline void recovery_leave(RecoveryPoint *rp) {
  g_recovery = rp->outer;
}

extern HWND g_main_window; // the main dialog, once it has opened; owner of every later box

// A box with the caption "Morvex Self-Extractor" (or the given one) owned by the main window.
int message_box(const char *text, UINT type);
int message_box_owned(HWND owner, const char *text, const char *caption, UINT type);
// Formats message number n with wvsprintfA into the message buffer and returns it.
const char *format_message(unsigned n, ...);

// fatal_error (stub/seams.h): error box, then unwind with code 2.
[[noreturn]] void header_error();
[[noreturn]] void abandon();
[[noreturn]] void read_error();
// OK/Cancel, no icon: true for OK.
bool confirm(const char *text);
// After a write of the output block: MSG_WRITE_ERROR on a failed or short write, then the poll.
void check_write(UINT written, UINT expected);
// true when the user asked to cancel and confirmed it.
bool poll_cancel();
void pump_messages();
void set_cursor(HCURSOR cursor);
