#include "archive/outpath.h"

#include "archive/utf8.h"

namespace {

inline bool is_sep(char c) {
  return c == '\\' || c == '/';
}

inline char upper(char c) {
  return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// The superscript digits that the NT path parser takes as the digit of COM1 to COM3 and LPT1 to
// LPT3: one byte in code page 1252, two in UTF-8.
inline bool is_superscript(const char *s, uint32_t len) {
  uint8_t last = (uint8_t)s[len - 1];
  bool digit = last == 0xB9 || last == 0xB2 || last == 0xB3;
  return digit && (len == 1 || (len == 2 && (uint8_t)s[0] == 0xC2));
}

// Device names, upper case, one after the other; a '#' stands for one digit.
const char kDevices[] = "CON\0PRN\0AUX\0NUL\0COM#\0LPT#\0CONIN$\0CONOUT$\0CLOCK$\0";

inline uint32_t device_length(const char *dev) {
  uint32_t n = 0;
  while (dev[n])
    ++n;
  return n;
}

// Whether a component names a device: the system compares the part before the first dot, with
// trailing blanks left off, with the device names and ignores case.
bool is_device(const char *s, uint32_t len) {
  uint32_t n = 0;
  while (n < len && s[n] != '.')
    ++n;
  while (n > 0 && s[n - 1] == ' ')
    --n;
  for (const char *dev = kDevices; *dev; dev += device_length(dev) + 1) {
    uint32_t i = 0;
    while (dev[i] && dev[i] != '#' && i < n && upper(s[i]) == dev[i])
      ++i;
    if (dev[i] == '#') {
      if (n == i + 1 && s[i] >= '0' && s[i] <= '9')
        return true;
      if (n > i && is_superscript(s + i, n - i))
        return true;
    } else if (!dev[i] && i == n) {
      return true;
    }
  }
  return false;
}

// Whether a byte may stand in a name: not one of the characters Windows reserves, not a control
// byte.
inline bool is_allowed(char c) {
  if ((uint8_t)c < 0x20)
    return false;
  for (const char *r = "<>\"|?*:"; *r; ++r)
    if (c == *r)
      return false;
  return true;
}

// One component of a name (without separators): refused when it ends in a dot or a blank
// (other than "." itself) or names a device. An empty component is harmless.
bool is_unsafe_component(const char *s, uint32_t len) {
  if (len == 0 || (len == 1 && s[0] == '.'))
    return false;
  if (s[len - 1] == '.' || s[len - 1] == ' ')
    return true;
  return is_device(s, len);
}

// Joins folder and name into out (OUTPATH_SIZE bytes, OUTPATH_BYTES with utf8). drop_leading
// leaves out one leading separator of the name; to_backslash turns every '/' of the result into
// '\'.
int join_checked(const char *folder, const char *name, char *out, bool drop_leading,
                 bool to_backslash, bool utf8) {
  if (check_member_name(name) != OUTPATH_OK)
    return OUTPATH_UNSAFE;
  if (drop_leading && is_sep(name[0]))
    ++name;

  char buf[OUTPATH_BYTES];
  uint32_t n = 0, length = 0; // bytes, and characters of the path's kind
  const char *parts[3] = {folder, "\\", name};
  for (const char *p : parts) {
    // The separator between folder and name, unless the folder ends in one.
    if (p == parts[1] && n && is_sep(buf[n - 1]))
      continue;
    for (; *p; ++p) {
      uint8_t c = (uint8_t)*p;
      length += utf8 ? utf16_units_of(c) : 1;
      if (length >= OUTPATH_SIZE || n + 1 >= OUTPATH_BYTES)
        return OUTPATH_TOO_LONG;
      buf[n++] = (to_backslash && c == '/') ? '\\' : (char)c;
    }
  }
  buf[n] = 0;
  for (uint32_t i = 0; i <= n; ++i)
    out[i] = buf[i];
  return OUTPATH_OK;
}

} // namespace

int check_member_name(const char *name) {
  const char *s = name;
  if (is_sep(*s)) {
    ++s;
    if (is_sep(*s))
      return OUTPATH_UNSAFE;
  }
  for (;;) {
    const char *start = s;
    while (*s && !is_sep(*s)) {
      if (!is_allowed(*s))
        return OUTPATH_UNSAFE;
      ++s;
    }
    if (is_unsafe_component(start, (uint32_t)(s - start)))
      return OUTPATH_UNSAFE;
    if (!*s)
      return OUTPATH_OK;
    ++s;
  }
}

int build_output_path(const char *folder, const char *name, char *out, bool utf8) {
  return join_checked(folder, name, out, true, true, utf8);
}

int build_folder_entry_path(const char *folder, const char *name, char *out, bool utf8) {
  return join_checked(folder, name, out, false, false, utf8);
}

const char *file_name_part(const char *path) {
  const char *part = path;
  if (!path[0])
    return path;
  for (const char *s = path + 1; *s; ++s) {
    if (is_sep(*s))
      part = s + 1;
  }
  return part;
}

void trim_trailing_backslash(char *path) {
  uint32_t n = 0;
  while (path[n])
    ++n;
  if (n == 0 || path[n - 1] != '\\')
    return;
  if (n == 1 || (path[n - 2] != '\\' && path[n - 2] != ':'))
    path[n - 1] = 0;
}

bool folder_walk_begin(FolderWalk *w, const char *path) {
  w->pos = 0;
  w->end = 0;
  w->cut = 0;
  w->cut_pending = false;
  uint32_t n = 0;
  for (; path[n]; ++n) {
    if (n + 1 >= OUTPATH_BYTES) {
      w->path[0] = 0;
      return false;
    }
    w->path[n] = path[n];
  }
  w->path[n] = 0;

  const char *p = w->path;
  uint32_t s = 0;
  if (p[0] == '\\' && p[1] == '\\') {
    // \\server\share: neither is ever tested or created.
    s = 2;
    while (p[s] && !is_sep(p[s]))
      ++s;
    if (p[s])
      ++s;
    while (p[s] && !is_sep(p[s]))
      ++s;
  }
  if (is_sep(p[s]))
    ++s;
  w->pos = s;
  w->end = (uint32_t)(file_name_part(p) - p);
  return true;
}

const char *folder_walk_next(FolderWalk *w) {
  char *p = w->path;
  if (w->cut_pending) {
    p[w->cut] = '\\';
    w->pos = w->cut + 1;
    w->cut_pending = false;
  }
  while (w->pos < w->end) {
    uint32_t c = w->pos;
    while (p[c] && !is_sep(p[c]))
      ++c;
    if (!p[c]) {
      w->pos = w->end;
      break;
    }
    if (c == 2 && p[1] == ':') {
      // A bare drive such as "C:" is there or not; it is never created.
      p[c] = '\\';
      w->pos = c + 1;
      continue;
    }
    p[c] = 0;
    w->cut = c;
    w->cut_pending = true;
    return p;
  }
  return nullptr;
}
