#include "setup/tempdir.h"

char g_temp_path[PATH_SIZE];

// TODO(extraction): choose and create.
void choose_temp_folder() {}
bool create_temp_folder() {
  return false;
}
