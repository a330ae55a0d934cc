// Program entry and main routine.
#include <windows.h>

#include "archive/inflate.h"
#include "archive/input.h"
#include "archive/output.h"
#include "setup/launch.h"
#include "stub/globals.h"
#include "stub/host.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/package.h"
#include "stub/params.h"
#include "stub/seams.h"
#include "stub/switches.h"
#include "stub/texts.h"
#include "ui/dialog.h"
#include "ui/meter.h"
#include "ui/recover.h"

static HMODULE s_shell_lib; // "Shell32.dll", loaded at start-up and freed by the teardown

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD);
typedef BOOL(WINAPI *SetDllDirectoryFn)(const char *);

// A function of KERNEL32, or null where the system is too old to have it.
static FARPROC kernel_function(const char *name) {
  return GetProcAddress(GetModuleHandleA("KERNEL32"), name);
}

// A DLL lying beside the package must never be loaded into the stub: the system looks in the
// program's own folder first, for the libraries it loads on the stub's behalf too, and a
// downloaded package shares its folder with whatever else was downloaded. Where the system can,
// DLLs come from the system folder only and the current folder is no place to look either; the
// shell library is loaded by its full path in the system folder.
static void load_shell_library() {
  if (FARPROC f = kernel_function("SetDefaultDllDirectories"))
    reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(f))(
        LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (FARPROC f = kernel_function("SetDllDirectoryA"))
    reinterpret_cast<SetDllDirectoryFn>(reinterpret_cast<void (*)()>(f))("");
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return;
  lstrcpyA(path + n, "\\Shell32.dll");
  s_shell_lib = LoadLibraryA(path);
}

// Resolves ShellExecuteEx, which the shell launch and the launch of a program that needs more
// rights use. With FLAG_RESOLVE_SHELL a system that lacks it shows the system's own text for the
// error.
static void resolve_shell_launcher() {
  if (s_shell_lib)
    g_shell_execute = GetProcAddress(s_shell_lib, "ShellExecuteEx");
  if (g_shell_execute || !(g_flags & FLAG_RESOLVE_SHELL))
    return;
  char *text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                 GetLastError(), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (char *)&text, 0,
                 nullptr);
  message_box_owned(nullptr, text ? text : "", g_caption, MB_OK | MB_ICONINFORMATION);
  LocalFree((HLOCAL)text);
}

// The module's own path, with its last component in long-name form.
static void find_module_path() {
  GetModuleFileNameA(nullptr, g_module_path, PATH_SIZE);
  g_module_path[PATH_SIZE - 1] = 0;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(g_module_path, &found);
  if (h == INVALID_HANDLE_VALUE)
    return;
  FindClose(h);
  char *last = g_module_path;
  for (char *p = g_module_path; *p; ++p)
    if (*p == '\\' || *p == '/')
      last = p + 1;
  uint32_t room = (uint32_t)(g_module_path + PATH_SIZE - last);
  uint32_t len = 0;
  while (found.cFileName[len])
    ++len;
  if (len >= room)
    return; // the long name would not fit: keep the name as the system gave it
  for (uint32_t i = 0; i <= len; ++i)
    last[i] = found.cFileName[i];
}

static void show_start_prompt_or_quit(bool *quit) {
  const char *caption = g_caption;
  if ((g_flags & FLAG_HAS_TITLE) && g_config->title[0])
    caption = g_config->title;
  UINT buttons = MB_OK;
  if (g_flags & FLAG_PROMPT_ASKS)
    buttons = (g_flags & FLAG_PROMPT_OK_CANCEL) ? MB_OKCANCEL : MB_YESNO;
  int answer = message_box_owned(nullptr, g_config->prompt, caption, buttons);
  *quit = answer == IDNO || answer == IDCANCEL;
}

static void run_main_dialog() {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MAIN_TEMPLATE_COPY);
  if (!block)
    return;
  uint8_t *p = (uint8_t *)GlobalLock(block);
  const char *tmpl = msg(MSG_MAIN_TEMPLATE);
  for (uint32_t i = 0; i < MAIN_TEMPLATE_COPY; ++i)
    p[i] = (uint8_t)tmpl[i];
  DialogBoxIndirectParamA(g_instance, (LPCDLGTEMPLATEA)p, nullptr, main_dialog_proc, 0);
  GlobalUnlock(block);
  GlobalFree(block);
}

static void teardown() {
  mem_free(g_window);
  mem_free(g_in_block);
  mem_free(g_out_block);
  if (g_package != HFILE_ERROR)
    _lclose(g_package);
  output_close();
  mem_free(g_config);
  mem_free(g_msgbuf);
  mem_free(g_msg_table);
  g_msg_table = nullptr;
  if (s_shell_lib)
    FreeLibrary(s_shell_lib);
}

// Ends without a return value: every way out leaves the exit code in g_exit_code, which the
// entry hands on when the package asks for it or in quiet mode.
static void main_routine(HINSTANCE instance, char *tail) {
  load_shell_library();
  g_instance = instance;
  g_flags = g_params->flags;
  g_quiet = quiet_switch(tail, "QUIET");
  g_exit_code = unfinished_code();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  DWORD version = GetVersion();
  find_module_path(); // before any box: quiet mode's log is named after the package
  resolve_shell_launcher();
  g_config = (ConfigStrings *)mem_alloc(sizeof(ConfigStrings));
  g_msgbuf = (char *)mem_alloc(MSGBUF_SIZE);

  RecoveryPoint startup;
  if (RECOVERY_SET(startup))
    return; // a fatal error at start-up has shown its message: the program ends
  if (!g_config || !g_msgbuf)
    header_error();
  package_init();

  if (has_info_option(tail)) {
    g_exit_code = 0;
    message_box_owned(nullptr, g_config->build_info, g_caption, MB_OK);
    return;
  }
  // Windows 95 family (or Win32s) below version 4: not supported. Every NT passes.
  if ((version & 0x80000000u) && LOBYTE(LOWORD(version)) < 4) {
    g_exit_code = EXIT_FAILED;
    message_box_owned(nullptr, msg(MSG_NEED_WIN32), g_caption, MB_OK);
    return;
  }
  if (g_params->complete == 0) {
    g_exit_code = EXIT_FAILED;
    message_box_owned(nullptr, msg(MSG_INCOMPLETE), g_caption, MB_OK | MB_ICONERROR);
    return;
  }
  g_wait_mode = (g_flags & FLAG_WAIT_MODE) != 0;
  register_meter_class();
  if (g_config->has_prompt && !g_quiet) {
    bool quit = false;
    show_start_prompt_or_quit(&quit);
    if (quit)
      return;
  }
  g_auto_mode = (g_flags & FLAG_AUTO_START) != 0;
  parse_switches(tail, &g_wait_mode, &g_auto_mode, msg(MSG_SW_AUTO), msg(MSG_SW_WAIT),
                 msg(MSG_SW_NOAUTO));
  if (g_quiet) {
    // Nobody is there to press a button: the job runs by itself, and the setup command's end
    // stands for the confirmation wait mode would ask for.
    g_auto_mode = true;
    g_wait_mode = false;
  }
  run_main_dialog();
  teardown();
}

// The program entry: splits the program name off the command line and hands the rest on.
extern "C" void entry() {
  char *line = GetCommandLineA();
  char *tail = line + (split_program_name(line) - line);
  main_routine(GetModuleHandleA(nullptr), tail);
  ExitProcess((g_quiet || (g_flags & FLAG_EXIT_CODE)) ? g_exit_code : 0);
}
