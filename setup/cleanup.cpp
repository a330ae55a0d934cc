#include "setup/cleanup.h"

#include <windows.h>

#include "setup/renamelist.h"
#include "stub/globals.h"
#include "stub/host.h"
#include "stub/messages.h"
#include "stub/msgdata.h"

enum : uint32_t {
  // A folder path, a backslash and a long name (below the temporary folder the folder part is
  // made of short names, so real entry paths stay far shorter).
  ENTRY_SIZE = 2 * PATH_SIZE,
  LINE_SIZE = ENTRY_SIZE + 8, // "NUL=" + entry path + CR LF + NUL
  RETRY_TIME = 1000,          // ms a locked file is retried before it is deferred
  RETRY_IDLE = 10,            // ms between two attempts, or less when a message comes
  // Rename lists beyond this size are left alone: the grown size must stay a positive 32-bit
  // file offset.
  LIST_SIZE_LIMIT = 0x7FFF0000,
};

int delete_file(const char *path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path) ? 0 : 1;
}

void defer_delete_by_rename_list(const char *path) {
  char line[LINE_SIZE];
  uint32_t line_len = rename_line_format(line, sizeof line, path);
  char list[MAX_PATH + 16];
  UINT n = GetWindowsDirectoryA(list, MAX_PATH);
  if (!line_len || n == 0 || n >= MAX_PATH)
    return;
  lstrcpyA(list + n, "\\WinInit.Ini");
  HANDLE file = CreateFileA(list, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD size = GetFileSize(file, nullptr);
  if (size <= LIST_SIZE_LIMIT) {
    DWORD new_size = size;
    // The mapping grows the file by zero bytes: room for the header and the line.
    HANDLE map = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0,
                                    size + line_len + RENAME_HEADER_LENGTH, nullptr);
    if (map) {
      uint8_t *view = (uint8_t *)MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0);
      if (view) {
        new_size = rename_list_insert(view, size, line, line_len);
        UnmapViewOfFile(view);
      }
      CloseHandle(map);
    }
    // Cut the file to its new text; this also takes back the growth when nothing was written.
    SetFilePointer(file, (LONG)new_size, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
  }
  CloseHandle(file);
}

void defer_delete(const char *path) {
  if (!MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    defer_delete_by_rename_list(path);
}

// out = dir, a backslash unless dir ends with one, name. False when that does not fit.
static bool entry_path(char *out, const char *dir, const char *name) {
  uint32_t n = 0;
  for (; dir[n]; ++n) {
    if (n >= ENTRY_SIZE - 1)
      return false;
    out[n] = dir[n];
  }
  if (n && out[n - 1] != '\\')
    out[n++] = '\\';
  for (; *name; ++name) {
    if (n >= ENTRY_SIZE - 1)
      return false;
    out[n++] = *name;
  }
  out[n] = 0;
  return true;
}

// Deletes a file, retrying for a second while something holds it; then leaves it for the next
// system start. The dialog stays responsive meanwhile.
static void delete_or_defer(const char *path) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < RETRY_TIME) {
    if (delete_file(path) == 0)
      return;
    pump_messages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, RETRY_IDLE, QS_ALLINPUT);
  }
  defer_delete(path);
}

bool remove_folder(const char *path) {
  if (g_no_cleanup)
    return false;
  if (!path || lstrlenA(path) < 4) {
    message_box(msg(MSG_CHDIR_FAILED), MB_OK);
    return false;
  }
  char entry[ENTRY_SIZE];
  WIN32_FIND_DATAA fd;
  HANDLE find = entry_path(entry, path, "*.*") ? FindFirstFileA(entry, &fd) : INVALID_HANDLE_VALUE;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // "." and ".." are told by the long name: most volumes give no entry a short name, and
      // ".profile" is a folder like any other.
      const char *l = fd.cFileName;
      if (l[0] == '.' && (!l[1] || (l[1] == '.' && !l[2])))
        continue;
      // Short names keep entry paths short, and the rename list wants them.
      if (!entry_path(entry, path, fd.cAlternateFileName[0] ? fd.cAlternateFileName : l))
        continue;
      DWORD attributes = fd.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link or junction, planted while the setup command ran: it goes itself, and what it
        // points at is never entered.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryA(entry);
        else
          DeleteFileA(entry);
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!remove_folder(entry))
          RemoveDirectoryA(entry);
      } else {
        delete_or_defer(entry);
      }
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  return RemoveDirectoryA(path) != 0;
}
