// Starting the setup command and the waits after it.
#pragma once
#include <windows.h>

// The user closed the main dialog (or gave up the wait for "&Fertig"): every wait below ends.
// Set by the main dialog; cleared by it when the setup command has started, before the first
// wait.
extern bool g_stop_request;
// ShellExecuteEx of Shell32.dll, for the shell launch and for a program that needs more rights
// than the stub has: resolved at start-up by the entry (stub/main.cpp); null when the system
// lacks it.
extern FARPROC g_shell_execute;

// Starts the setup command; above 31 means started (with *process set, possibly null).
// On failure shows MSG_RUN_FAILED and returns 0.
UINT launch(HANDLE *process);
void command_wait(HANDLE process);
void settle();
void helper_wait();
// true when the clean-up program is absent or not running.
bool helper_finished(const char *base_name);
