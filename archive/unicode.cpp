#include "archive/unicode.h"

#include "archive/outpath.h"
#include "archive/utf8.h"

// The tables hold the functions under one type for both forms; void (*)() is the type that
// converts to and from any other function pointer type without a warning.
#define ANY_CALL(f) ((void (*)())(f))
const FileCalls g_ansi_calls = {
    (DWORD(WINAPI *)(const void *))ANY_CALL(GetFileAttributesA),
    (BOOL(WINAPI *)(const void *, SECURITY_ATTRIBUTES *))ANY_CALL(CreateDirectoryA),
    (HANDLE(WINAPI *)(const void *, DWORD, DWORD, SECURITY_ATTRIBUTES *, DWORD, DWORD,
                      HANDLE))ANY_CALL(CreateFileA),
    (HANDLE(WINAPI *)(const void *, void *))ANY_CALL(FindFirstFileA),
    (BOOL(WINAPI *)(HANDLE, void *))ANY_CALL(FindNextFileA),
    (BOOL(WINAPI *)(const void *, DWORD))ANY_CALL(SetFileAttributesA),
    (BOOL(WINAPI *)(const void *))ANY_CALL(DeleteFileA),
    (BOOL(WINAPI *)(const void *))ANY_CALL(RemoveDirectoryA),
    (BOOL(WINAPI *)(const void *, const void *, DWORD))ANY_CALL(MoveFileExA),
};
FileCalls g_wide_calls;

// The wide functions by name, in the order of FileCalls.
static const char kWideEntries[] = "GetFileAttributesW\0"
                                   "CreateDirectoryW\0"
                                   "CreateFileW\0"
                                   "FindFirstFileW\0"
                                   "FindNextFileW\0"
                                   "SetFileAttributesW\0"
                                   "DeleteFileW\0"
                                   "RemoveDirectoryW\0"
                                   "MoveFileExW\0";

bool wide_names() {
  static int8_t s_wide; // 0: not decided yet; 1: the wide functions; -1: ANSI names only
  if (!s_wide) {
    s_wide = -1;
    if (!(GetVersion() & 0x80000000u)) {
      HMODULE kernel = GetModuleHandleA("KERNEL32");
      FARPROC *slot = (FARPROC *)&g_wide_calls;
      const char *name = kWideEntries;
      while (*name && (*slot++ = GetProcAddress(kernel, name)))
        name += lstrlenA(name) + 1;
      if (!*name)
        s_wide = 1;
    }
  }
  return s_wide > 0;
}

bool wide_to_ansi(const WCHAR *w, char *out, uint32_t cap) {
  // Character by character, each checked by converting it back: that finds the system's near
  // substitutes and its default character alike, on every family and in every ANSI code page
  // (WC_NO_BEST_FIT_CHARS is unknown to the Windows 95 family, and a code page of UTF-8 takes
  // no used-default flag).
  bool exact = true;
  uint32_t n = 0;
  for (int units; *w; w += units) {
    units = (w[0] >> 10) == (0xD800 >> 10) && (w[1] >> 10) == (0xDC00 >> 10) ? 2 : 1;
    char a[8];
    WCHAR back[4];
    int m = WideCharToMultiByte(CP_ACP, 0, w, units, a, sizeof a, nullptr, nullptr);
    if (m <= 0 || MultiByteToWideChar(CP_ACP, 0, a, m, back, 4) != units || back[0] != w[0] ||
        back[units - 1] != w[units - 1]) {
      a[0] = '?';
      m = 1;
      exact = false;
    }
    if (n + m >= cap) {
      exact = false;
      break;
    }
    for (int i = 0; i < m; ++i)
      out[n++] = a[i];
  }
  out[n] = 0;
  return exact;
}

bool utf8_to_ansi(const char *s, char *out, uint32_t cap) {
  WCHAR w[OUTPATH_BYTES]; // a byte is at most one unit
  bool valid = utf8_to_utf16(s, (uint16_t *)w, OUTPATH_BYTES);
  bool exact = wide_to_ansi(w, out, cap);
  return valid && exact;
}
