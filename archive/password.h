// Password dialog and the check of each encrypted member's header.
#pragma once
#include <windows.h>
#include <stdint.h>

extern char *g_password; // null until the user confirms one

// Shows the password dialog when the package asks for it: non-zero to go on, 0 to stay.
uint8_t password_prompt(HWND owner);
// Reads and checks the current member's 12-byte encryption header; true when the password fits.
bool password_check();
