#include "archive/password.h"

char *g_password;

// TODO(passwords): the password dialog and check.
uint8_t password_prompt(HWND owner) {
  (void)owner;
  return 1;
}
bool password_check() {
  return false;
}
