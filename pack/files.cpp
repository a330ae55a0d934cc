// Files and folders by UTF-8 path: the POSIX calls as they are, or the wide Windows functions on
// absolute \\?\ paths.
#include "pack/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mvpack::files {

namespace {

// Every error report goes through here, so a null err discards the message. remove_tree passes
// nullptr to list and relies on this.
void set_err(std::string *err, const std::string &text) {
  if (err)
    *err = text;
}

// On Windows both slashes separate, so the helpers below accept paths that mix them. Elsewhere a
// backslash is an ordinary name character.
bool is_sep(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

} // namespace

// An empty dir yields name unchanged, with no leading separator. A dir that already ends in a
// separator gets none added: on POSIX, join("a/", "b") and join("a", "b") both give "a/b".
std::string join(const std::string &dir, const std::string &name) {
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  if (dir.empty())
    return name;
  return is_sep(dir.back()) ? dir + name : dir + sep + name;
}

// The last name of path: it starts at *start and ends before *end (separators behind it left out).
static void last_name(const std::string &path, size_t *start, size_t *end) {
  // Trailing separators are skipped but never the first character, so for "/" the range is empty
  // (start 1, end 1). For "a/b//" the range is 2..3, the "b".
  size_t e = path.size();
  while (e > 1 && is_sep(path[e - 1]))
    e--;
  size_t p = e;
  while (p > 0 && !is_sep(path[p - 1]))
    p--;
  *start = p;
  *end = e;
}

// A bare name has no separator before it (p == 0), so it has no folder part. Separators before the
// name are dropped down to the first character, so "/x" gives "/" and "a//b" gives "a".
std::string parent(const std::string &path) {
  size_t p, end;
  last_name(path, &p, &end);
  if (p == 0)
    return "";
  size_t q = p;
  while (q > 1 && is_sep(path[q - 1]))
    q--;
  return path.substr(0, q);
}

std::string name_of(const std::string &path) {
  size_t p, end;
  last_name(path, &p, &end);
  return path.substr(p, end - p);
}

bool is_absolute(const std::string &path) {
  if (path.empty())
    return false;
  if (is_sep(path[0]))
    return true;
#ifdef _WIN32
  // Only path[1] == ':' is checked, with no test of path[0].
  return path.size() >= 2 && path[1] == ':';
#else
  return false;
#endif
}

// Runs of separators, and leading or trailing ones, make no empty entries: "/a//b/" gives {"a",
// "b"}. "." and ".." are kept; absolute() resolves them over these pieces.
std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < path.size()) {
    size_t e = p;
    while (e < path.size() && !is_sep(path[e]))
      e++;
    if (e > p)
      out.push_back(path.substr(p, e - p));
    // Steps over the separator; once e has reached the end, p passes size and the loop ends.
    p = e + 1;
  }
  return out;
}

#ifdef _WIN32

// ---- Windows ------------------------------------------------------------------------------------

namespace {

// Works in two passes: the call with a null buffer returns the UTF-16 length, and the second call
// fills a string of exactly that size. An empty input returns before any system call.
std::wstring widen(const std::string &s) {
  if (s.empty())
    return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

// len counts wchar_t units with no terminator, and the same two-pass sizing as widen is used.
std::string narrow(const wchar_t *w, size_t len) {
  if (len == 0)
    return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, (int)len, nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, (int)len, &s[0], n, nullptr, nullptr);
  return s;
}
std::string narrow(const std::wstring &w) {
  return narrow(w.data(), w.size());
}

// A string shorter than the prefix compares unequal, so this is false for it.
bool starts_with(const std::wstring &s, const wchar_t *prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

// The path as the wide functions take it: absolute, '\' separators, "." and ".." resolved, with
// the \\?\ prefix that lifts the limit of MAX_PATH characters. GetFullPathNameW itself has no
// such limit.
std::wstring sys_path(const std::string &utf8) {
  std::wstring w = widen(utf8);
  // A path that already has the prefix passes through untouched, so applying sys_path twice
  // changes nothing. An empty path stays empty.
  if (w.empty() || starts_with(w, L"\\\\?\\"))
    return w;
  // With size 0 the call returns the buffer length including the terminator. The second call
  // returns the length without it, so resize trims the terminator. If it fails, the unconverted
  // wide path is used.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  full.resize(n);
  if (starts_with(full, L"\\\\.\\"))
    return full; // a device
  // A share \\server\x becomes \\?\UNC\server\x, dropping the two leading backslashes. A drive
  // path just gains \\?\.
  if (starts_with(full, L"\\\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The system's error as the C library words it on other systems, so that messages read the same
// everywhere.
std::string error_text(DWORD code) {
  // Windows codes are mapped to the nearest errno and worded by strerror; for example,
  // ERROR_ACCESS_DENIED becomes strerror(EACCES). Sharing and lock violations have no such errno
  // and get their own text. Unlisted codes show their number.
  int e = 0;
  switch (code) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_NAME:
  case ERROR_BAD_NETPATH:
    e = ENOENT;
    break;
  case ERROR_ACCESS_DENIED:
  case ERROR_WRITE_PROTECT:
    e = EACCES;
    break;
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return "the file is in use by another program";
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    e = ENOSPC;
    break;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    e = EEXIST;
    break;
  case ERROR_FILENAME_EXCED_RANGE:
    e = ENAMETOOLONG;
    break;
  case ERROR_DIRECTORY:
    e = ENOTDIR;
    break;
  case ERROR_DIR_NOT_EMPTY:
    e = ENOTEMPTY;
    break;
  case ERROR_NOT_SAME_DEVICE:
    e = EXDEV;
    break;
  default:
    return "Windows error " + std::to_string(code);
  }
  return strerror(e);
}

// Must run right after the failing call, before anything else that can change GetLastError.
void set_last(std::string *err) {
  set_err(err, error_text(GetLastError()));
}

int64_t unix_time(const FILETIME &ft) {
  uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  // 100-ns steps since 1601-01-01; floor to seconds since 1970.
  const int64_t k1970 = 116444736000000000LL;
  int64_t d = (int64_t)t - k1970;
  // Integer division truncates toward zero, so a negative difference is rounded away from zero to
  // get the floor. For example, d = -1 gives -1, and d = 15000000 gives 1.
  return d >= 0 ? d / 10000000 : -((-d + 9999999) / 10000000);
}

// A handle for reading the attributes of what path leads to (a folder too).
HANDLE open_for_facts(const std::wstring &p) {
  // Asks only for FILE_READ_ATTRIBUTES and shares every access, so files that others hold open can
  // still be examined. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Without
  // FILE_FLAG_OPEN_REPARSE_POINT, the open goes through a link to its target.
  return CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A fixed static buffer, so remove_doomed_now reads it without allocating. Only set_doomed writes
// it.
wchar_t g_doomed[32768];

} // namespace

Facts facts(const std::string &path, bool follow, std::string *err) {
  Facts f;
  std::wstring p = sys_path(path);
  WIN32_FILE_ATTRIBUTE_DATA a;
  // GetFileAttributesExW describes a reparse point itself, not its target. Only when follow is set
  // is the target opened and its attributes, size and time taken instead.
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) {
    set_last(err);
    return f;
  }
  f.link = (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  DWORD attrs = a.dwFileAttributes;
  uint64_t size = ((uint64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
  FILETIME written = a.ftLastWriteTime;
  if (f.link && follow) {
    HANDLE h = open_for_facts(p);
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    // err is set before CloseHandle, which could otherwise replace the last error. On any failure,
    // f stays Missing.
    if (!ok)
      set_last(err);
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    if (!ok)
      return f;
    attrs = info.dwFileAttributes;
    size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    written = info.ftLastWriteTime;
  }
  // There is no Other kind on Windows: anything that is not a folder counts as a File. Folders get
  // size 0.
  f.kind = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? Facts::Folder : Facts::File;
  f.size = f.kind == Facts::File ? size : 0;
  f.mtime = unix_time(written);
  return f;
}

std::optional<std::vector<std::string>> list(const std::string &dir, std::string *err) {
  std::wstring pattern = sys_path(dir);
  // A separator is added only when one is missing, so "C:\" becomes "C:\*", not "C:\\*".
  if (!pattern.empty() && pattern.back() != L'\\')
    pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(pattern.c_str(), &d);
  std::vector<std::string> names;
  if (h == INVALID_HANDLE_VALUE) {
    // ERROR_FILE_NOT_FOUND means nothing matched. If dir is still a folder, that is an empty
    // listing rather than an error.
    if (GetLastError() == ERROR_FILE_NOT_FOUND && is_folder(dir))
      return names;
    set_last(err);
    return std::nullopt;
  }
  do {
    if (wcscmp(d.cFileName, L".") != 0 && wcscmp(d.cFileName, L"..") != 0)
      names.push_back(narrow(d.cFileName, wcslen(d.cFileName)));
  } while (FindNextFileW(h, &d));
  // FindNextFileW ends the loop on any failure; only ERROR_NO_MORE_FILES is the normal end. The
  // code is read before FindClose can replace it.
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) {
    set_err(err, error_text(e));
    return std::nullopt;
  }
  return names;
}

std::optional<std::string> canonical(const std::string &path, std::string *err) {
  std::wstring p = sys_path(path);
  HANDLE h = open_for_facts(p);
  if (h == INVALID_HANDLE_VALUE) {
    set_last(err);
    return std::nullopt;
  }
  // Windows Vista and later resolve links; earlier ones have none to resolve but junctions.
  typedef DWORD(WINAPI * FinalPath)(HANDLE, LPWSTR, DWORD, DWORD);
  FinalPath final_path = (FinalPath)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                           "GetFinalPathNameByHandleW");
  std::wstring out;
  if (final_path) {
    // Two-pass sizing again. Flags 0 asks for the normalized name with a drive letter.
    DWORD n = final_path(h, nullptr, 0, 0);
    if (n) {
      out.resize(n);
      n = final_path(h, &out[0], n, 0);
      out.resize(n);
    }
  }
  CloseHandle(h);
  if (out.empty())
    out = p;
  return narrow(out);
}

bool is_folder(const std::string &path) {
  // facts follows links by default, so a link to a folder counts as one. Any error gives Missing
  // and so false.
  return facts(path).kind == Facts::Folder;
}

std::string absolute(const std::string &path) {
  std::wstring w = widen(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return narrow(full);
}

FILE *open(const std::string &path, const char *mode, std::string *err) {
  // Only 'r', '+' and 'x' are examined. Any mode without 'r' creates or truncates.
  bool read = strchr(mode, 'r') != nullptr, plus = strchr(mode, '+') != nullptr;
  bool excl = strchr(mode, 'x') != nullptr;
  DWORD access = read ? GENERIC_READ : GENERIC_WRITE;
  if (plus)
    access = GENERIC_READ | GENERIC_WRITE;
  // Files being written can be deleted while open, so that remove_doomed_now() can take one
  // away under the writer (Windows then removes it when the handle goes, at the latest when the
  // program ends).
  DWORD share =
      read && !plus ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ | FILE_SHARE_DELETE;
  // 'x' selects CREATE_NEW, which fails when the file exists; error_text words that failure as
  // EEXIST.
  DWORD how = read ? OPEN_EXISTING : excl ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE h = CreateFileW(sys_path(path).c_str(), access, share, nullptr, how, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_last(err);
    return nullptr;
  }
  // Once _open_osfhandle succeeds, the descriptor owns the handle. From then on, failures close
  // through _close, and fclose of the result closes all three layers.
  int flags = _O_BINARY | (plus ? _O_RDWR : read ? _O_RDONLY : _O_WRONLY);
  int fd = _open_osfhandle((intptr_t)h, flags);
  if (fd < 0) {
    CloseHandle(h);
    set_err(err, strerror(errno));
    return nullptr;
  }
  // The stdio mode is rebuilt in binary form from the same three letters, matching the _O_ flags
  // above.
  FILE *f = _fdopen(fd, plus ? (read ? "r+b" : "w+b") : read ? "rb" : "wb");
  if (!f) {
    _close(fd);
    set_err(err, strerror(errno));
  }
  return f;
}

bool rename(const std::string &from, const std::string &to, std::string *err) {
  // MOVEFILE_REPLACE_EXISTING makes an existing target be replaced, as POSIX rename does; without
  // it the move would fail there.
  if (MoveFileExW(sys_path(from).c_str(), sys_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  set_last(err);
  return false;
}

bool remove_file(const std::string &path) {
  return DeleteFileW(sys_path(path).c_str()) != 0;
}

bool make_folder(const std::string &path, std::string *err) {
  if (CreateDirectoryW(sys_path(path).c_str(), nullptr))
    return true;
  set_last(err);
  return false;
}

// Errors are ignored at every step: a missing path returns at once, and an entry that cannot be
// removed stays.
void remove_tree(const std::string &path) {
  std::wstring p = sys_path(path);
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return;
  // Reparse-point folders are not descended into. RemoveDirectoryW below then removes the link,
  // leaving the target's contents alone.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (auto names = list(path, nullptr))
      for (const std::string &n : *names)
        remove_tree(join(path, n));
  }
  // The read-only attribute is cleared first, since the removal calls refuse read-only entries.
  if (a & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(p.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if (a & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(p.c_str());
  else
    DeleteFileW(p.c_str());
}

// Both paths are opened, following links, and compared by volume serial and file index. Empty
// paths, or a failed open of either, give false.
bool same_file(const std::string &a, const std::string &b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  auto identify = [](const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
    HANDLE h = open_for_facts(sys_path(path));
    if (h == INVALID_HANDLE_VALUE)
      return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  return !a.empty() && !b.empty() && identify(a, ia) && identify(b, ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<std::string> env(const std::string &name) {
  // The wide getenv keeps non-ASCII values intact through the UTF-8 conversion.
  const wchar_t *v = _wgetenv(widen(name).c_str());
  if (!v)
    return std::nullopt;
  return narrow(v, wcslen(v));
}

void set_doomed(const std::string &path) {
  std::wstring p = path.empty() ? std::wstring() : sys_path(path);
  if (p.size() >= sizeof g_doomed / sizeof g_doomed[0])
    p.clear();
  memcpy(g_doomed, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
}

void remove_doomed_now() {
  // An empty buffer means no file is named.
  if (g_doomed[0])
    DeleteFileW(g_doomed);
}

#else

// ---- POSIX --------------------------------------------------------------------------------------

namespace {

char g_doomed[4096];

void set_errno(std::string *err) {
  set_err(err, strerror(errno));
}

} // namespace

Facts facts(const std::string &path, bool follow, std::string *err) {
  Facts f;
  struct stat st;
  // lstat reports on the link itself; stat runs only when following. Unfollowed, a link is neither
  // a folder nor a regular file, so its kind is Other.
  if (lstat(path.c_str(), &st) != 0) {
    set_errno(err);
    return f;
  }
  f.link = S_ISLNK(st.st_mode);
  if (f.link && follow && stat(path.c_str(), &st) != 0) {
    set_errno(err);
    return f;
  }
  // Devices, pipes, sockets and unfollowed links are all Other.
  f.kind = S_ISDIR(st.st_mode) ? Facts::Folder : S_ISREG(st.st_mode) ? Facts::File : Facts::Other;
  f.size = f.kind == Facts::File ? (uint64_t)st.st_size : 0;
  f.mtime = (int64_t)st.st_mtime;
  return f;
}

bool is_folder(const std::string &path) {
  return facts(path).kind == Facts::Folder;
}

std::optional<std::vector<std::string>> list(const std::string &dir, std::string *err) {
  DIR *d = opendir(dir.c_str());
  if (!d) {
    set_errno(err);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. That is
  // why it is reset before every call.
  errno = 0;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  int e = errno;
  closedir(d);
  if (e) {
    set_err(err, strerror(e));
    return std::nullopt;
  }
  return names;
}

std::optional<std::string> canonical(const std::string &path, std::string *err) {
  // With a null buffer, realpath allocates the result; it is freed after copying.
  char *r = realpath(path.c_str(), nullptr);
  if (!r) {
    set_errno(err);
    return std::nullopt;
  }
  std::string out = r;
  free(r);
  return out;
}

// Purely textual: ".." drops the previous component without looking at links, and ".." at the root
// stays at the root. With cwd "/home/u", "../x/./y" becomes "/home/u/../x/./y" and then
// "/home/x/y". If getcwd fails, the input is returned unchanged.
std::string absolute(const std::string &path) {
  std::vector<std::string> parts;
  std::string start = path;
  if (!is_absolute(path)) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
      return path;
    start = join(cwd, path);
  }
  for (const std::string &c : components(start)) {
    if (c == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (c != ".") {
      parts.push_back(c);
    }
  }
  std::string out;
  for (const std::string &c : parts)
    out += "/" + c;
  // When every component cancels out, the result is the root.
  return out.empty() ? "/" : out;
}

FILE *open(const std::string &path, const char *mode, std::string *err) {
  FILE *f = fopen(path.c_str(), mode); // glibc takes 'x' as O_EXCL
  if (!f)
    set_errno(err);
  return f;
}

bool rename(const std::string &from, const std::string &to, std::string *err) {
  if (::rename(from.c_str(), to.c_str()) == 0)
    return true;
  set_errno(err);
  return false;
}

bool remove_file(const std::string &path) {
  return unlink(path.c_str()) == 0;
}

bool make_folder(const std::string &path, std::string *err) {
  // The process umask reduces 0777.
  if (mkdir(path.c_str(), 0777) == 0)
    return true;
  set_errno(err);
  return false;
}

void remove_tree(const std::string &path) {
  struct stat st;
  // lstat makes a link to a folder count as a link, which is unlinked and never descended into.
  if (lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    if (auto names = list(path, nullptr))
      for (const std::string &n : *names)
        remove_tree(join(path, n));
    // The children go first, so the folder is empty when rmdir runs.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  // stat follows links, so a link and its target share device and inode numbers and compare equal.
  return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> env(const std::string &name) {
  const char *v = getenv(name.c_str());
  if (!v)
    return std::nullopt;
  return std::string(v);
}

void set_doomed(const std::string &path) {
  // The copy includes the terminator and happens only when it fits. A longer path empties the
  // buffer, which turns removal off.
  if (path.size() < sizeof g_doomed)
    memcpy(g_doomed, path.c_str(), path.size() + 1);
  else
    g_doomed[0] = 0;
}

void remove_doomed_now() {
  // unlink takes the fixed buffer, so nothing is allocated here.
  if (g_doomed[0])
    unlink(g_doomed);
}

#endif

} // namespace mvpack::files
