#include "tests/wine/bench.h"

#include <algorithm>

#include "tests/wine/links.h"

namespace bench {

namespace {

// The value of an environment variable, or fallback when it is not set.
std::string variable(const char *name, const char *fallback) {
  char buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string(fallback);
}

} // namespace

std::string binary_dir() {
  static const std::string dir = variable("MV_WIN_BINARY_DIR", MV_WIN_BINARY_DIR);
  return dir;
}
std::string source_dir() {
  static const std::string dir = variable("MV_WIN_SOURCE_DIR", MV_WIN_SOURCE_DIR);
  return dir;
}
std::string stub_path() {
  return binary_dir() + "\\stub.exe";
}
std::string prog_path(const std::string &name) {
  return binary_dir() + "\\progs\\" + name + ".exe";
}
std::string dll_path(const std::string &name) {
  return binary_dir() + "\\progs\\" + name + ".dll";
}

std::string join(const std::string &a, const std::string &b) {
  if (a.empty())
    return b;
  char last = a.back();
  return (last == '\\' || last == '/') ? a + b : a + "\\" + b;
}

std::string work_root() {
  const char *root = "C:\\mvt";
  CreateDirectoryA(root, nullptr);
  return root;
}

std::string fresh_dir(const std::string &name) {
  std::string dir = join(work_root(), name);
  remove_tree(dir);
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

std::string folder_of_length(const std::string &parent, size_t n) {
  std::string p = parent;
  while (p.size() + 1 < n) {
    size_t rest = n - p.size() - 1; // behind the next backslash
    size_t part = std::min<size_t>(60, rest);
    if (rest - part == 1)
      --part; // one character left over could not make a component of its own
    p = join(p, std::string(part, 'L'));
    CreateDirectoryA(p.c_str(), nullptr);
  }
  return is_dir(p) && p.size() == n ? p : std::string();
}

bool write_file(const std::string &path, const std::string &bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD done = 0;
  BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
  CloseHandle(h);
  return ok && done == bytes.size();
}

bool read_file(const std::string &path, std::string *bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD size = GetFileSize(h, nullptr);
  bytes->assign(size, '\0');
  DWORD done = 0;
  BOOL ok = size == 0 || ReadFile(h, &(*bytes)[0], size, &done, nullptr);
  CloseHandle(h);
  return ok && done == size;
}

bool exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_dir(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Wide names throughout, so that names beyond the ANSI code page go too.
static void remove_wide(const std::wstring &path) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link goes as a link: what it points at is never entered (Wine's own calls would act on
    // the target).
    char ansi[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, ansi, sizeof ansi - 1, nullptr, nullptr);
    links::remove(ansi);
    return;
  }
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..")
        continue;
      remove_wide(path + L"\\" + name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
}

void remove_tree(const std::string &path) {
  std::wstring wide(path.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], (int)wide.size());
  if (n > 0) {
    wide.resize(n - 1);
    remove_wide(wide);
  }
}

static void list_into(const std::string &root, const std::string &rel,
                      std::vector<std::string> *out) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(join(join(root, rel), "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..")
      continue;
    std::string r = rel.empty() ? name : rel + "\\" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out->push_back(r + "\\");
      list_into(root, r, out);
    } else {
      out->push_back(r);
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

std::vector<std::string> list_tree(const std::string &root) {
  std::vector<std::string> out;
  list_into(root, "", &out);
  std::sort(out.begin(), out.end());
  return out;
}

std::wstring widen_utf8(const std::string &utf8) {
  std::wstring w(utf8.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], (int)w.size());
  w.resize(n > 0 ? n - 1 : 0);
  return w;
}

std::string utf8_of(const std::wstring &w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], (int)s.size(), nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

static void list_wide(const std::wstring &root, const std::string &rel,
                      std::vector<std::string> *out) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((root + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..")
      continue;
    std::string r = rel + utf8_of(name);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out->push_back(r + "\\");
      list_wide(root + L"\\" + name, r + "\\", out);
    } else {
      out->push_back(r);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

std::vector<std::string> list_tree_utf8(const std::string &root) {
  std::vector<std::string> out;
  list_wide(widen_utf8(root), "", &out);
  std::sort(out.begin(), out.end());
  return out;
}

bool read_file_utf8(const std::string &path, std::string *bytes) {
  HANDLE h = CreateFileW(widen_utf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bytes->clear();
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n)
    bytes->append(buf, n);
  CloseHandle(h);
  return true;
}

std::string windows_dir() {
  char buf[MAX_PATH] = {};
  GetWindowsDirectoryA(buf, sizeof buf);
  return buf;
}

std::vector<std::string> folders(const std::string &dir, const std::string &pattern) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(join(dir, pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return out;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      out.push_back(join(dir, fd.cFileName));
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

std::string command(const std::string &program, const std::string &tail) {
  return "\"" + program + "\"" + tail;
}

} // namespace bench
