#include "setup/launch.h"

#include "stub/globals.h"
#include "stub/host.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/params.h"

enum : UINT {
  STARTED = 33,          // result of a plain process start that worked
  WAIT_SLICE = 50,       // ms of one command wait
  SETTLE_TIME = 10000,   // ms of pumping before the clean-up program wait
  HELPER_TIMER = 70,     // wakes the blocking message read of the clean-up program wait
  HELPER_PERIOD = 10000, // ms
  IDLE_WAIT = 50,        // ms a wait blocks on the message queue instead of spinning
  SHELL_MASK = 0x640,    // SEE_MASK_NOCLOSEPROCESS | SEE_MASK_DOENVSUBST | SEE_MASK_FLAG_NO_UI
  HELPER_NAME_SIZE = sizeof(((StubParams *)nullptr)->helper_name),
};

bool g_stop_request;
FARPROC g_shell_execute;

typedef BOOL(WINAPI *ShellExecuteExFn)(SHELLEXECUTEINFOA *);
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the shell launch record is 60 bytes");

// Sleeps until a message arrives or ms have passed, so that a waiting loop does not spin.
static void idle(DWORD ms) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
}

// The program named at the start of the command (quoted, or up to the first blank), looked up
// in the current folder, which at launch time is the temporary folder. A bare name without an
// extension gets ".exe", as the system's own search does. On success path holds the file's full
// path and *whole tells whether the command is nothing but that name. Names with a folder part
// are left to the system: relative ones resolve against the current folder anyway.
static bool package_program(const char *cmd, char *path, bool *whole) {
  DWORD n = GetCurrentDirectoryA(PATH_SIZE, path);
  if (n == 0 || n >= PATH_SIZE)
    return false;
  if (path[n - 1] != '\\')
    path[n++] = '\\';
  const char *p = cmd;
  bool quoted = *p == '"';
  if (quoted)
    ++p;
  DWORD start = n;
  bool extension = false;
  for (; *p && (quoted ? *p != '"' : *p != ' ' && *p != '\t'); ++p) {
    if (*p == '\\' || *p == '/' || *p == ':')
      return false;
    if (*p == '.')
      extension = true;
    path[n++] = *p; // the command has at most CONFIG_SETUP_CMD_SIZE - 1 characters
  }
  if (n == start)
    return false;
  if (!extension) {
    path[n++] = '.';
    path[n++] = 'e';
    path[n++] = 'x';
    path[n++] = 'e';
  }
  path[n] = 0;
  *whole = quoted ? *p == '"' && p[1] == 0 : *p == 0;
  DWORD attr = GetFileAttributesA(path);
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

UINT launch(HANDLE *process) {
  *process = nullptr;
  char *cmd = g_config->setup_cmd;
  // A program of the package must win over one of the same name lying next to the package
  // file, which the system's search would find first.
  char path[PATH_SIZE + CONFIG_SETUP_CMD_SIZE + 4];
  bool whole = false;
  bool local = package_program(cmd, path, &whole);
  UINT result = 0;
  if ((g_flags & (FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL)) ==
      (FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL)) {
    SHELLEXECUTEINFOA sei = {};
    sei.cbSize = sizeof sei;
    sei.fMask = SHELL_MASK;
    sei.hwnd = g_main_window;
    sei.lpVerb = "Install";
    sei.lpFile = local && whole ? path : cmd;
    sei.nShow = SW_SHOWNORMAL;
    if (g_shell_execute) {
      reinterpret_cast<ShellExecuteExFn>(reinterpret_cast<void (*)()>(g_shell_execute))(&sei);
      result = (UINT)(UINT_PTR)sei.hInstApp;
      *process = sei.hProcess;
    }
  } else {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWDEFAULT;
    PROCESS_INFORMATION pi;
    if (CreateProcessA(local ? path : nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &si, &pi)) {
      CloseHandle(pi.hThread);
      *process = pi.hProcess;
      result = STARTED;
    }
  }
  if (result > 31)
    return result;
  message_box(format_message(MSG_RUN_FAILED, cmd), MB_OK);
  return 0;
}

void command_wait(HANDLE process) {
  for (;;) {
    DWORD r = WaitForSingleObject(process, WAIT_SLICE);
    if (r == WAIT_OBJECT_0 || g_stop_request)
      return;
    // Without a usable handle the wait fails at once; block on the queue for the slice instead.
    if (r == WAIT_FAILED)
      idle(WAIT_SLICE);
    pump_messages();
  }
}

void settle() {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < SETTLE_TIME && !g_stop_request) {
    pump_messages();
    idle(IDLE_WAIT);
  }
}

// The clean-up program's file, found by the system's search for a bare name, is in use while
// it cannot be opened for reading with exclusive sharing. The search and the open go through
// SearchPathA and CreateFileA rather than OpenFile, whose 128-character path record fails (and
// so reported the program as gone) whenever the current folder's path is long.
bool helper_finished(const char *base_name) {
  char file[HELPER_NAME_SIZE + 5];
  UINT n = 0;
  while (n < HELPER_NAME_SIZE && base_name[n]) {
    file[n] = base_name[n];
    ++n;
  }
  lstrcpyA(file + n, ".exe");
  char path[MAX_PATH];
  DWORD len = SearchPathA(nullptr, file, nullptr, MAX_PATH, path, nullptr);
  if (len == 0 || len >= MAX_PATH)
    return true;
  HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(h);
  return true;
}

void helper_wait() {
  // The field holds up to 10 characters, with no NUL when all 10 are used.
  char name[HELPER_NAME_SIZE + 1];
  for (UINT i = 0; i < HELPER_NAME_SIZE; ++i)
    name[i] = g_params->helper_name[i];
  name[HELPER_NAME_SIZE] = 0;
  UINT_PTR timer = SetTimer(g_main_window, HELPER_TIMER, HELPER_PERIOD, nullptr);
  if (!helper_finished(name)) {
    while (!g_stop_request) {
      if (timer) {
        // Blocks until a message comes; the timer bounds that to 10 seconds.
        MSG m;
        BOOL got = GetMessageA(&m, nullptr, 0, 0);
        if (got == 0) {
          PostQuitMessage(1);
          return;
        }
        if (got > 0) {
          TranslateMessage(&m);
          DispatchMessageA(&m);
        }
      } else {
        idle(IDLE_WAIT);
      }
      pump_messages();
      if (helper_finished(name))
        break;
    }
  }
  if (timer)
    KillTimer(g_main_window, HELPER_TIMER);
}
