#include "setup/cleanup.h"

#include <windows.h>

#include "archive/unicode.h"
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

// The removal walks the folder through the wide functions on the NT family, so that names beyond
// the ANSI code page are removed too (most volumes of today's Windows give them no short name to
// fall back on), and through the ANSI functions on the Windows 95 family. One walk serves both:
// its paths are strings of units of either form, the find data is the form's own, and the calls
// go through the form's table. Set by remove_folder; a nested removal sets the same.
static const FileCalls *s_calls;
static uint32_t s_unit; // bytes a unit: sizeof(WCHAR) or sizeof(char)

static uint32_t unit_at(const void *s, uint32_t i) {
  return s_unit == 1 ? ((const uint8_t *)s)[i] : ((const WCHAR *)s)[i];
}
static void set_unit(void *s, uint32_t i, uint32_t c) {
  if (s_unit == 1)
    ((char *)s)[i] = (char)c;
  else
    ((WCHAR *)s)[i] = (WCHAR)c;
}

// out = dir, a backslash unless dir ends with one, name. False when that does not fit.
static bool entry_path(void *out, const void *dir, const void *name) {
  uint32_t n = 0, c;
  for (; (c = unit_at(dir, n)); ++n) {
    if (n >= ENTRY_SIZE - 1)
      return false;
    set_unit(out, n, c);
  }
  if (n && unit_at(out, n - 1) != '\\')
    set_unit(out, n++, '\\');
  for (uint32_t i = 0; (c = unit_at(name, i)); ++i, ++n) {
    if (n >= ENTRY_SIZE - 1)
      return false;
    set_unit(out, n, c);
  }
  set_unit(out, n, 0);
  return true;
}

// Deletes a file, retrying for a second while something holds it; then leaves it for the next
// system start. The dialog stays responsive meanwhile.
static void delete_or_defer(const void *path) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < RETRY_TIME) {
    s_calls->set_attributes(path, FILE_ATTRIBUTE_NORMAL);
    if (s_calls->delete_file(path))
      return;
    pump_messages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, RETRY_IDLE, QS_ALLINPUT);
  }
  if (s_unit == 1) {
    defer_delete((const char *)path);
    return;
  }
  // The rename list is ANSI text: a wide path goes there only when the ANSI code page holds it.
  char ansi[ENTRY_SIZE];
  if (!s_calls->move_file_ex(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) &&
      wide_to_ansi((const WCHAR *)path, ansi, ENTRY_SIZE))
    defer_delete_by_rename_list(ansi);
}

// Removes an emptied folder, retrying for a second while another process still has it open
// (a console host that a program launched through the shell leaves running in it for a moment).
// A folder that still holds a deferred file is left at once.
static bool remove_empty_folder(const void *path) {
  DWORD start = GetTickCount();
  for (;;) {
    if (s_calls->remove_directory(path))
      return true;
    DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_PATH_NOT_FOUND || GetTickCount() - start >= RETRY_TIME)
      return false;
    pump_messages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, RETRY_IDLE, QS_ALLINPUT);
  }
}

static bool remove_tree(const void *path) {
  WCHAR entry[ENTRY_SIZE];
  WIN32_FIND_DATAW found; // the form's own find data (WIN32_FIND_DATAA is the smaller)
  static const WCHAR kAll[] = L"*.*";
  static const char kAllAnsi[] = "*.*";
  HANDLE find = entry_path(entry, path, s_unit == 1 ? (const void *)kAllAnsi : kAll)
                    ? s_calls->find_first(entry, &found)
                    : INVALID_HANDLE_VALUE;
  if (find != INVALID_HANDLE_VALUE) {
    // Both forms of the find data have the long name at the same place; the short name follows
    // it.
    const void *name = found.cFileName;
    const void *short_name = (const uint8_t *)name + MAX_PATH * s_unit;
    do {
      // "." and ".." are told by the long name: most volumes give no entry a short name, and
      // ".profile" is a folder like any other.
      if (unit_at(name, 0) == '.' &&
          (!unit_at(name, 1) || (unit_at(name, 1) == '.' && !unit_at(name, 2))))
        continue;
      // Short names keep entry paths short, and the rename list wants them.
      if (!entry_path(entry, path, unit_at(short_name, 0) ? short_name : name))
        continue;
      DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link or junction, planted while the setup command ran: it goes itself, and what it
        // points at is never entered.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
          s_calls->remove_directory(entry);
        else
          s_calls->delete_file(entry);
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(entry);
      } else {
        delete_or_defer(entry);
      }
    } while (s_calls->find_next(find, &found));
    FindClose(find);
  }
  return remove_empty_folder(path);
}

bool remove_folder(const char *path) {
  if (g_no_cleanup)
    return false;
  if (!path || lstrlenA(path) < 4) {
    message_box(msg(MSG_CHDIR_FAILED), MB_OK);
    return false;
  }
  s_calls = &g_ansi_calls;
  s_unit = 1;
  WCHAR wide[ENTRY_SIZE];
  if (wide_names()) {
    s_calls = &g_wide_calls;
    s_unit = sizeof(WCHAR);
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, ENTRY_SIZE))
      return false;
    return remove_tree(wide);
  }
  return remove_tree(path);
}
