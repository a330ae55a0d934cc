// The password dialog.
#pragma once
#include <windows.h>
#include <stdint.h>

// Shows the password dialog when the package asks for a password (FLAG_ASK_PASSWORD): non-zero to
// go on, 0 to stay. A password the user confirms goes to g_password (archive/password.h).
uint8_t password_prompt(HWND owner);
