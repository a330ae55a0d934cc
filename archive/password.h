// The check of an encrypted member's 12-byte encryption header against the password.
#pragma once

// The password the user confirmed, or null. Written by the password dialog (ui/password.cpp);
// read by the check and by the walk (which message a failed check shows). Never reset: it serves
// every later run.
extern char *g_password;

// Reads and checks the current member's encryption header; true when the password fits, and the
// keys are then set for the member's data.
bool password_check();
