// Removing the temporary folder, with deferred deletion of locked files.
#pragma once

int delete_file(const char *path); // 0 deleted, 1 not
// Schedules the file for deletion at the next system start: by the system's delayed move, or
// else by a line in the rename list file WinInit.Ini of the Windows folder.
void defer_delete(const char *path);
// The rename-list part alone: inserts "NUL=<path>" below the list's [Rename] header (adding the
// header when there is none), editing the file in place through a mapping.
void defer_delete_by_rename_list(const char *path);
bool remove_folder(const char *path);
