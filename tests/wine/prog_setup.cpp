// Plays a package's setup command, or the installer's clean-up program, for the Win32 tests.
// What it does comes from the environment, because a setup command holds at most 64 characters;
// the stub passes its environment on. Keys are read as MVTEST_<KEY>, or as MVTEST_CHILD_<KEY>
// in a child started with MVTEST_START (that child gets "--child <parent pid>" as arguments):
//
//   RECORD  file to append a record to: "exe=<own path>", "cmd=<command line>",
//           "cwd=<current folder>", "show=<STARTUPINFO dwFlags>,<wShowWindow>" and
//           "tick=<GetTickCount()>", one line each, then an empty line
//   TREE    not empty: create a tree of read-only, hidden and system files in nested folders,
//           with long names, in the current folder
//   HOLD    a file name relative to the current folder: create it and keep it open without
//           sharing while the program runs
//   SELF    not empty: keep the own program file open while running, so that it cannot be
//           opened exclusively (Windows does that for a running program, Wine does not)
//   START   not empty: start a child of this program and wait until it is ready
//   UNTIL   run until this file exists (at most two minutes)
//   RUN_MS  run for this many milliseconds
//   EXIT    exit code (default 0), decimal or 0x hexadecimal, any 32-bit value
//
// The record is written once everything is set up, so a test that sees it may rely on the held
// files and the child.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static std::string g_prefix = "MVTEST_";

static std::string key(const char *name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA((g_prefix + name).c_str(), buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

static void create_file(const std::string &path, DWORD attributes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD done = 0;
    WriteFile(h, path.data(), (DWORD)path.size(), &done, nullptr);
    CloseHandle(h);
  }
  SetFileAttributesA(path.c_str(), attributes);
}

static void make_tree() {
  CreateDirectoryA("tree", nullptr);
  CreateDirectoryA("tree\\Nested Folder Long", nullptr);
  CreateDirectoryA("tree\\Nested Folder Long\\deeper", nullptr);
  CreateDirectoryA("tree\\empty", nullptr);
  CreateDirectoryA("tree\\.dotdir", nullptr);
  create_file("top-ro.txt", FILE_ATTRIBUTE_READONLY);
  create_file("tree\\sys.dat",
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  create_file("tree\\.dotdir\\inside.txt", FILE_ATTRIBUTE_HIDDEN);
  create_file("tree\\Nested Folder Long\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  create_file("tree\\Nested Folder Long\\deeper\\Read Only File.text", FILE_ATTRIBUTE_READONLY);
  create_file("tree\\Nested Folder Long\\deeper\\plain.txt", FILE_ATTRIBUTE_NORMAL);
}

static void append_record(const std::string &path) {
  char exe[MAX_PATH] = {}, cwd[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  GetCurrentDirectoryA(sizeof cwd, cwd);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  std::string rec = std::string("exe=") + exe + "\r\ncmd=" + GetCommandLineA() + "\r\ncwd=" + cwd +
                    "\r\nshow=" + std::to_string(si.dwFlags) + "," +
                    std::to_string(si.wShowWindow) + "\r\ntick=" + std::to_string(GetTickCount()) +
                    "\r\n\r\n";
  HANDLE h = INVALID_HANDLE_VALUE;
  // Parent and child may both record; wait for a short moment if the other one writes.
  for (int i = 0; i < 500 && h == INVALID_HANDLE_VALUE; ++i) {
    h = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE)
      Sleep(10);
  }
  if (h == INVALID_HANDLE_VALUE)
    return;
  DWORD done = 0;
  WriteFile(h, rec.data(), (DWORD)rec.size(), &done, nullptr);
  CloseHandle(h);
}

static std::string ready_event_name(DWORD parent) {
  return "mvtest-child-ready-" + std::to_string(parent);
}

static bool start_child() {
  HANDLE ready =
      CreateEventA(nullptr, TRUE, FALSE, ready_event_name(GetCurrentProcessId()).c_str());
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string cmd = std::string("\"") + exe + "\" --child " + std::to_string(GetCurrentProcessId());
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  HANDLE both[2] = {ready, pi.hProcess};
  DWORD r = WaitForMultipleObjects(2, both, FALSE, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
  return r == WAIT_OBJECT_0;
}

int main(int argc, char **argv) {
  DWORD parent = 0;
  if (argc >= 3 && strcmp(argv[1], "--child") == 0) {
    g_prefix = "MVTEST_CHILD_";
    parent = (DWORD)strtoul(argv[2], nullptr, 10);
  }
  if (!key("TREE").empty())
    make_tree();
  HANDLE held = INVALID_HANDLE_VALUE, self = INVALID_HANDLE_VALUE;
  std::string hold = key("HOLD");
  if (!hold.empty())
    held = CreateFileA(hold.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!key("SELF").empty()) {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    self = CreateFileA(exe, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (!key("START").empty() && !start_child())
    return 99;
  std::string record = key("RECORD");
  if (!record.empty())
    append_record(record);
  if (parent) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_event_name(parent).c_str());
    if (ready) {
      SetEvent(ready);
      CloseHandle(ready);
    }
  }

  std::string until = key("UNTIL");
  if (!until.empty()) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 120000; Sleep(20))
      if (GetFileAttributesA(until.c_str()) != INVALID_FILE_ATTRIBUTES)
        break;
  }
  std::string run_ms = key("RUN_MS");
  if (!run_ms.empty())
    Sleep((DWORD)strtoul(run_ms.c_str(), nullptr, 10));

  if (held != INVALID_HANDLE_VALUE)
    CloseHandle(held);
  if (self != INVALID_HANDLE_VALUE)
    CloseHandle(self);
  return (int)strtoul(key("EXIT").c_str(), nullptr, 0);
}
