// Program entry and main routine.
#include <windows.h>

#include "stub/params.h"

static int main_routine(HINSTANCE instance, char *tail) {
  (void)instance;
  // Touch the parameter block so that it is linked in.
  if (g_params->reserved == 0xFFFFFFFFu)
    tail = (char *)"";
  MessageBoxA(nullptr, tail, "Morvex Self-Extractor", MB_OK);
  return 0;
}

// The program entry: splits the program name off the command line and hands the rest on.
extern "C" void entry() {
  char *p = GetCommandLineA();
  char end = *p == '"' ? '"' : ' ';
  if (*p)
    ++p;
  while (*p && *p != end)
    ++p;
  if (*p)
    ++p;
  ExitProcess((UINT)main_routine(GetModuleHandleA(nullptr), p));
}
