#include "setup/launch.h"

#include "setup/tempdir.h"
#include "stub/globals.h"
#include "stub/host.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/params.h"
#include "stub/seams.h"

enum : UINT {
  STARTED = 33,          // result of a plain process start that worked
  WAIT_SLICE = 50,       // ms of one command wait
  SETTLE_TIME = 10000,   // ms of pumping before the clean-up program wait
  HELPER_TIMER = 70,     // wakes the blocking message read of the clean-up program wait
  HELPER_PERIOD = 10000, // ms
  IDLE_WAIT = 50,        // ms a wait blocks on the message queue instead of spinning
  SHELL_MASK = 0x640,    // SEE_MASK_NOCLOSEPROCESS | SEE_MASK_DOENVSUBST | SEE_MASK_FLAG_NO_UI
  HELPER_NAME_SIZE = sizeof(((StubParams *)nullptr)->helper_name),
  ELEVATION_REQUIRED = 740, // ERROR_ELEVATION_REQUIRED, Windows Vista and later
};

bool g_stop_request;
FARPROC g_shell_execute;

typedef BOOL(WINAPI *ShellExecuteExFn)(SHELLEXECUTEINFOA *);
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the shell launch record is 60 bytes");

// Sleeps until a message arrives or ms have passed, so that a waiting loop does not spin.
static void idle(DWORD ms) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
}

static const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t')
    ++p;
  return p;
}

// The program named at the start of the setup command (behind any blanks; quoted, or up to the
// next blank or tab) as a full path. The system's own search would look in the package file's
// folder first, where anyone who can write there may have put a program of the same name (a
// download folder is shared with everything else downloaded), so the program is searched for
// here in the temporary folder (a program of the package, in a subfolder too), then in the
// system folder, then along PATH; a name with a drive or a root stands as it is. A name without
// an extension gets ".exe", as the system's own search gives it. *args is set to the rest of
// the command behind the name and the blanks that follow it.
static bool find_program(const char *cmd, char *path, const char **args) {
  char name[CONFIG_SETUP_CMD_SIZE];
  const char *p = skip_blanks(cmd);
  bool quoted = *p == '"';
  if (quoted)
    ++p;
  uint32_t n = 0;
  for (; *p && (quoted ? *p != '"' : *p != ' ' && *p != '\t'); ++p)
    name[n++] = *p; // the command has at most CONFIG_SETUP_CMD_SIZE - 1 characters
  name[n] = 0;
  if (quoted && *p)
    ++p;
  *args = skip_blanks(p);
  if (n == 0)
    return false;
  // "<temporary folder>;<system folder>;<PATH>"
  DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0); // with its NUL; 0 when not set
  char *list = (char *)mem_alloc(2 * PATH_SIZE + size);
  if (!list)
    return false;
  lstrcpyA(list, g_temp_path);
  n = (uint32_t)lstrlenA(list);
  list[n++] = ';';
  UINT len = GetSystemDirectoryA(list + n, PATH_SIZE);
  if (len >= PATH_SIZE)
    len = 0;
  n += len;
  list[n++] = ';';
  if (GetEnvironmentVariableA("PATH", list + n, size) >= size)
    list[n] = 0;
  len = SearchPathA(list, name, ".exe", PATH_SIZE, path, nullptr);
  mem_free(list);
  if (len == 0 || len >= PATH_SIZE)
    return false;
  DWORD attr = GetFileAttributesA(path);
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Starts file (with parameters) through the shell; the result code as the shell reports it.
static UINT shell_launch(SHELLEXECUTEINFOA *sei, HANDLE *process) {
  sei->cbSize = sizeof *sei;
  sei->hwnd = g_main_window;
  sei->nShow = SW_SHOWNORMAL;
  if (!g_shell_execute)
    return 0;
  reinterpret_cast<ShellExecuteExFn>(reinterpret_cast<void (*)()>(g_shell_execute))(sei);
  *process = sei->hProcess;
  return (UINT)(UINT_PTR)sei->hInstApp;
}

UINT launch(HANDLE *process) {
  *process = nullptr;
  char *cmd = g_config->setup_cmd;
  char path[PATH_SIZE];
  const char *args;
  bool found = find_program(cmd, path, &args);
  UINT result = 0;
  SHELLEXECUTEINFOA sei = {};
  if ((g_flags & (FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL)) ==
      (FLAG_SHELL_LAUNCH | FLAG_RESOLVE_SHELL)) {
    sei.fMask = SHELL_MASK;
    sei.lpVerb = "Install";
    sei.lpFile = found && !*args ? path : cmd;
    result = shell_launch(&sei, process);
  } else if (found) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWDEFAULT;
    PROCESS_INFORMATION pi;
    // The program by its full path; the command line it sees is the setup command unchanged.
    if (CreateProcessA(path, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      *process = pi.hProcess;
      result = STARTED;
    } else if (GetLastError() == ELEVATION_REQUIRED) {
      // The program asks for more rights than the stub has (its manifest, or the system takes
      // it for an installer by its name). The shell's launch asks the user for consent; its
      // process is waited for like any other. Quiet mode lets the shell show no error box.
      sei.fMask = SEE_MASK_NOCLOSEPROCESS | (g_quiet ? SEE_MASK_FLAG_NO_UI : 0);
      sei.lpFile = path;
      sei.lpParameters = args;
      sei.lpDirectory = g_temp_path;
      result = shell_launch(&sei, process);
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
