// Removing the temporary folder, with deferred deletion of locked files.
#pragma once

int delete_file(const char *path); // 0 deleted, 1 not
void defer_delete(const char *path);
bool remove_folder(const char *path);
