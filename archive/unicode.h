// Names beyond the ANSI code page: the wide file functions of the NT family beside the ANSI ones,
// and the ANSI form of a name for the Windows 95 family and for messages.
#pragma once
#include <windows.h>
#include <stdint.h>

// The file functions that member names and the clean-up need, in one of two forms: ANSI (paths
// of char) or wide (paths of WCHAR, UTF-16). Code that takes either form passes its paths as
// void pointers and calls through the table of its form.
struct FileCalls {
  DWORD(WINAPI *get_attributes)(const void *);
  BOOL(WINAPI *create_directory)(const void *, SECURITY_ATTRIBUTES *);
  HANDLE(WINAPI *create_file)
  (const void *, DWORD, DWORD, SECURITY_ATTRIBUTES *, DWORD, DWORD, HANDLE);
  HANDLE(WINAPI *find_first)(const void *, void *); // WIN32_FIND_DATAA or WIN32_FIND_DATAW
  BOOL(WINAPI *find_next)(HANDLE, void *);
  BOOL(WINAPI *set_attributes)(const void *, DWORD);
  BOOL(WINAPI *delete_file)(const void *);
  BOOL(WINAPI *remove_directory)(const void *);
  BOOL(WINAPI *move_file_ex)(const void *, const void *, DWORD);
};
// The ANSI functions, which every Windows has, and the wide ones: the Windows 95 family lacks
// most of those, and a stub that imported them would not load there. Both tables are filled by
// name at the first call of wide_names, the wide one on the NT family only.
extern FileCalls g_ansi_calls, g_wide_calls;

// Whether names outside the ANSI code page go through the wide functions: true on the NT family
// once every one of them has been found. The first call resolves the tables; every user of them
// calls it first.
bool wide_names();

// The ANSI form of the UTF-16 text w in out (cap bytes, NUL included): each character that the
// ANSI code page holds exactly, and a '?' for each one that it lacks (never a near substitute).
// True only when every character came out exactly and all of them fit; a text that does not fit
// is cut before the character that would not fit.
bool wide_to_ansi(const WCHAR *w, char *out, uint32_t cap);
// The same for the UTF-8 text s, of less than OUTPATH_BYTES bytes; each byte of a malformed
// sequence shows as '?' and makes it false.
bool utf8_to_ansi(const char *s, char *out, uint32_t cap);
