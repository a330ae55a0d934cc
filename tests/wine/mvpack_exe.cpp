#include "tests/wine/mvpack_exe.h"

#include <algorithm>
#include <map>
#include <thread>

#include "tests/wine/bench.h"

namespace mvexe {

std::string path() {
  return bench::join(bench::binary_dir(), "pack\\mvpack.exe");
}

std::wstring wide(const std::string &s) {
  if (s.empty())
    return {};
  // The first call only measures the length in UTF-16 units; the second fills the string of that
  // size.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

std::string utf8(const std::wstring &w) {
  if (w.empty())
    return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
  return s;
}

std::string arg(const std::string &s) {
  // Backslashes are literal except before a quote, where each one must be doubled.
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      slashes++;
    } else {
      if (c == '"')
        out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, '\\');
  return out + "\"";
}

namespace {

// The wide environment block of this process with the changes made, sorted by name as Windows
// keeps it.
std::vector<wchar_t> environment(const std::vector<std::string> &changes) {
  // Keys are upper-cased so that a change replaces a variable of any case, and the map yields the
  // entries in the sorted order the block needs.
  std::map<std::wstring, std::wstring> vars; // upper-case name -> "NAME=VALUE"
  auto upper = [](std::wstring s) {
    CharUpperBuffW(&s[0], (DWORD)s.size());
    return s;
  };
  wchar_t *block = GetEnvironmentStringsW();
  for (const wchar_t *p = block; *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    // The search starts at 1 so that entries whose names begin with '=', such as the per-drive
    // folders, keep them.
    size_t eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos)
      vars[upper(kv.substr(0, eq))] = kv;
  }
  FreeEnvironmentStringsW(block);
  for (const std::string &c : changes) {
    std::wstring kv = wide(c);
    size_t eq = kv.find(L'=');
    vars[upper(kv.substr(0, eq))] = kv;
  }
  std::vector<wchar_t> env;
  for (const auto &v : vars) {
    env.insert(env.end(), v.second.begin(), v.second.end());
    env.push_back(0);
  }
  // A second null after the last entry's own null ends the block.
  env.push_back(0);
  return env;
}

// The \\?\ form of an absolute path.
std::wstring long_form(const std::string &path) {
  std::wstring w = wide(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  return w.compare(0, 4, L"\\\\?\\") == 0 ? w : L"\\\\?\\" + w;
}

} // namespace

Result run(const std::string &program, const std::string &tail, const std::vector<std::string> &env,
           const std::string &cwd, DWORD timeout_ms) {
  Result r;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &sa, 0))
    return r;
  // Only the write end goes to the child; the read end stays with this process.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = si.hStdError = write_end;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = wide(arg(program) + (tail.empty() ? "" : " " + tail));
  std::vector<wchar_t> block = environment(env);
  std::wstring dir = wide(cwd);
  BOOL ok = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(),
                           cwd.empty() ? nullptr : dir.c_str(), &si, &pi);
  // This process closes its copy of the write end so that ReadFile reports the end once the
  // child's copies close; otherwise the reader would never finish.
  CloseHandle(write_end);
  if (!ok) {
    CloseHandle(read_end);
    r.out = "could not start " + program;
    return r;
  }
  // Read on another thread so that a full pipe never stops the program.
  std::thread reader([&] {
    char buf[4096];
    DWORD n;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n)
      r.out.append(buf, n);
  });
  // On a time-out the program is killed with exit code 1 and ended stays false.
  r.ended = WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0;
  if (!r.ended)
    TerminateProcess(pi.hProcess, 1);
  GetExitCodeProcess(pi.hProcess, &r.code);
  // The reader writes to r.out and reads read_end, so it must finish before either is returned or
  // closed.
  reader.join();
  CloseHandle(read_end);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return r;
}

Result mvpack(const std::string &args, const std::vector<std::string> &env,
              const std::string &cwd) {
  return run(path(), args, env, cwd);
}

bool make_folders(const std::string &path) {
  std::wstring p = long_form(path);
  for (size_t i = 7; i <= p.size(); i++) // past \\?\C:\ (no folder to make before it)
    if (i == p.size() || p[i] == L'\\') {
      std::wstring part = p.substr(0, i);
      // A folder that already exists counts as made.
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    }
  return true;
}

bool put_file(const std::string &path, const std::string &bytes) {
  size_t slash = path.find_last_of("\\/");
  // A bare file name, with no separator, needs no folders.
  if (slash != std::string::npos && !make_folders(path.substr(0, slash)))
    return false;
  HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD done = 0;
  BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
  CloseHandle(h);
  // A short write counts as failure.
  return ok && done == bytes.size();
}

bool get_file(const std::string &path, std::string *bytes) {
  HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bytes->clear();
  char buf[65536];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n)
    bytes->append(buf, n);
  CloseHandle(h);
  return true;
}

namespace {

void list_below(const std::wstring &dir, const std::string &prefix, std::vector<std::string> &out) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE)
    return;
  do {
    std::wstring n = d.cFileName;
    if (n == L"." || n == L"..")
      continue;
    std::string rel = prefix + utf8(n);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder is listed before its contents, and its entries are prefixed with its relative
      // path plus a backslash.
      out.push_back(rel + "\\");
      list_below(dir + L"\\" + n, rel + "\\", out);
    } else {
      out.push_back(rel);
    }
  } while (FindNextFileW(h, &d));
  FindClose(h);
}

void remove_below(const std::wstring &p) {
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return;
  // Attributes are cleared first so that read-only, hidden and system files and folders can be
  // deleted.
  SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(p.c_str());
    return;
  }
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring n = d.cFileName;
      if (n != L"." && n != L"..")
        remove_below(p + L"\\" + n);
    } while (FindNextFileW(h, &d));
    FindClose(h);
  }
  // The folder goes only after its contents; any failure is ignored.
  RemoveDirectoryW(p.c_str());
}

} // namespace

std::vector<std::string> list_tree(const std::string &root) {
  std::vector<std::string> out;
  list_below(long_form(root), "", out);
  std::sort(out.begin(), out.end());
  return out;
}

void remove_tree(const std::string &path) {
  remove_below(long_form(path));
}

std::string unix_path(const std::string &path) {
  typedef char *(CDECL * UnixName)(LPCWSTR);
  UnixName unix_name =
      (UnixName)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!unix_name)
    return {};
  // Wine allocates the returned name on the process heap, so it is copied and then freed with
  // HeapFree.
  char *name = unix_name(wide(path).c_str());
  if (!name)
    return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

} // namespace mvexe
