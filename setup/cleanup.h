// Removing the temporary folder, with deferred deletion of locked files.
#pragma once

// The temporary folder must stay: set when its base folder is unusable (choose_temp_folder) and
// by the main dialog when no setup command ran; read by remove_folder; never reset. It is
// defined with the temporary folder (setup/tempdir.cpp), so that this file's code can be built
// on its own.
extern bool g_no_cleanup;

int delete_file(const char *path); // 0 deleted, 1 not
// Schedules the file for deletion at the next system start: by the system's delayed move, or
// else by a line in the rename list file WinInit.Ini of the Windows folder.
void defer_delete(const char *path);
// The rename-list part alone: inserts "NUL=<path>" below the list's [Rename] header (adding the
// header when there is none), editing the file in place through a mapping.
void defer_delete_by_rename_list(const char *path);
bool remove_folder(const char *path);
