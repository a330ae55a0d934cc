#include "setup/launch.h"

// TODO(setup): launch and waits.
UINT launch(HANDLE *process) {
  *process = nullptr;
  return 0;
}
void command_wait(HANDLE process) {
  (void)process;
}
void settle() {}
void helper_wait() {}
bool helper_finished(const char *base_name) {
  (void)base_name;
  return true;
}
