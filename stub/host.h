// Win32 services of the stub's host that every module may use, beside the portable ones of
// stub/seams.h: message boxes, the message pump and giving up. They are implemented in
// stub/host.cpp, except abandon, which lives with the recovery points it unwinds to
// (ui/recover.cpp).
#pragma once
#include <windows.h>

// A box with the caption "Morvex Self-Extractor", owned by the main window (g_main_window).
// In quiet mode (g_quiet) no box is shown: the text is appended to the log and the answer is
// the button that ends the job safely (OK, Cancel, Abort or No).
int message_box(const char *text, UINT type);
int message_box_owned(HWND owner, const char *text, const char *caption, UINT type);
// OK/Cancel, no icon: true for OK.
bool confirm(const char *text);

// Dispatches the waiting messages. A WM_QUIT ends it; it is taken from the queue unanswered.
void pump_messages();

// Called by fatal_error before its message while set: the member output sets it while its writer
// thread runs, which finishes what it was given first and reports a write that failed before
// the error (written by the output, read by fatal_error).
extern void (*g_before_fatal)();

// Unwinds to the innermost recovery point without a message: the user gave up. Never returns.
[[noreturn]] void abandon();
