#include "setup/cleanup.h"

#include <windows.h>

// TODO(setup): removal with deferred deletion.
int delete_file(const char *path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path) ? 0 : 1;
}
void defer_delete(const char *path) {
  (void)path;
}
bool remove_folder(const char *path) {
  (void)path;
  return false;
}
