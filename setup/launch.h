// Starting the setup command and the waits after it.
#pragma once
#include <windows.h>

// Starts the setup command; above 31 means started (with *process set, possibly null).
// On failure shows MSG_RUN_FAILED and returns 0.
UINT launch(HANDLE *process);
void command_wait(HANDLE process);
void settle();
void helper_wait();
// true when the clean-up program is absent or not running.
bool helper_finished(const char *base_name);
