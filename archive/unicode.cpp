#include "archive/unicode.h"

#include "archive/outpath.h"
#include "archive/utf8.h"

FileCalls g_ansi_calls, g_wide_calls;

// The file functions by name, in the order of FileCalls; the last character of each name is
// set to A or W before it is looked up.
static char s_entries[] = "GetFileAttributes_\0"
                          "CreateDirectory_\0"
                          "CreateFile_\0"
                          "FindFirstFile_\0"
                          "FindNextFile_\0"
                          "SetFileAttributes_\0"
                          "DeleteFile_\0"
                          "RemoveDirectory_\0"
                          "MoveFileEx_\0";

// Fills calls with the functions of one form ('A' or 'W'); false when one is missing.
static bool resolve(FileCalls *calls, char form) {
  HMODULE kernel = GetModuleHandleA("KERNEL32");
  FARPROC *slot = (FARPROC *)calls;
  for (char *entry = s_entries; *entry; entry += lstrlenA(entry) + 1) {
    entry[lstrlenA(entry) - 1] = form;
    if (!(*slot++ = GetProcAddress(kernel, entry)))
      return false;
  }
  return true;
}

bool wide_names() {
  static int8_t s_wide; // 0: not decided yet; 1: the wide functions; -1: ANSI names only
  if (!s_wide) {
    resolve(&g_ansi_calls, 'A');
    s_wide = !(GetVersion() & 0x80000000u) && resolve(&g_wide_calls, 'W') ? 1 : -1;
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
