// The stub's host services on Win32: the counterpart of the native tests' tests/native/seams.cpp.
#include "stub/host.h"

#include "archive/input.h"
#include "archive/outpath.h"
#include "stub/globals.h"
#include "stub/seams.h"
#include "stub/texts.h"

enum : uint32_t {
  LOG_ENTRY_SIZE = 1025, // wsprintfA writes at most 1024 characters and the NUL
};

void *mem_alloc(uint32_t size) {
  return (void *)LocalAlloc(LPTR, size);
}
void mem_free(void *p) {
  if (p)
    LocalFree((HLOCAL)p);
}

void (*g_before_fatal)();

void fatal_error(const char *text) {
  if (g_before_fatal)
    g_before_fatal();
  g_exit_code = EXIT_FAILED;
  message_box(text, MB_OK | MB_ICONERROR);
  abandon();
}

// Quiet mode's log: the package's file name with ".log" in place of its extension, in the base
// folder of the temporary folder (TMP, else TEMP). Each message is appended behind the local date
// and time and ends with CR LF; wsprintfA's limit of 1024 characters holds every text quiet mode
// can meet. Another user may have put something under that name (the Windows folder's TEMP is
// shared): the log is never written through a link, and never into a file that has a second
// name somewhere else.
static void log_message(const char *text) {
  char path[2 * MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, path);
  if (n == 0 || n >= MAX_PATH)
    return;
  char *extension = nullptr;
  for (const char *name = file_name_part(g_module_path); *name; ++name) {
    if (*name == '.')
      extension = path + n;
    path[n++] = *name;
  }
  lstrcpyA(extension ? extension : path + n, ".log");
  // The Windows 95 family knows no reparse points; the flag is given only where it means one.
  DWORD no_links = (GetVersion() & 0x80000000u) ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | no_links, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && info.nNumberOfLinks == 1) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char entry[LOG_ENTRY_SIZE];
    DWORD length = (DWORD)wsprintfA(entry, "%04u-%02u-%02u %02u:%02u:%02u %s\r\n", t.wYear,
                                    t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, text);
    SetFilePointer(file, 0, nullptr, FILE_END);
    WriteFile(file, entry, length, &length, nullptr);
  }
  CloseHandle(file);
}

int message_box_owned(HWND owner, const char *text, const char *caption, UINT type) {
  if (g_quiet) {
    // The answer that ends safely, by the box's buttons: OK; OK/Cancel: Cancel; Abort/Retry/
    // Ignore: Abort; Yes/No/Cancel: Cancel; Yes/No: No; Retry/Cancel and Cancel/Try/Continue:
    // Cancel.
    static const uint8_t safe_answer[] = {IDOK, IDCANCEL, IDABORT, IDCANCEL,
                                          IDNO, IDCANCEL, IDCANCEL};
    log_message(text);
    return safe_answer[type & MB_TYPEMASK];
  }
  return MessageBoxA(owner, text, caption, type);
}

int message_box(const char *text, UINT type) {
  return message_box_owned(g_main_window, text, g_caption, type);
}

bool confirm(const char *text) {
  return message_box(text, MB_OKCANCEL) == IDOK;
}

void pump_messages() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT)
      return;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}
