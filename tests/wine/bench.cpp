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

void remove_tree(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link goes as a link: what it points at is never entered (Wine's own calls would act on
    // the target).
    links::remove(path);
    return;
  }
  if (!is_dir(path)) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(join(path, "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..")
        continue;
      remove_tree(join(path, name));
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(path.c_str());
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
