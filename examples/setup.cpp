// The sample package's setup program: shows where it runs and what it was given, so that a user
// trying the demo sees the temporary folder and the command line.
#include <windows.h>

#include <stdio.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof folder, folder);
  char files[1024] = {};
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("*", &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (fd.cFileName[0] == '.')
        continue;
      size_t used = strlen(files);
      snprintf(files + used, sizeof files - used, "  %s\n", fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  char text[2048];
  snprintf(text, sizeof text,
           "Das Beispiel-Setup l\xe4uft.\n\nOrdner:\n  %s\n\nBefehlszeile:\n  %s\n\nDateien:\n%s",
           folder, GetCommandLineA(), files);
  MessageBoxA(nullptr, text, "Morvex Beispiel-Setup", MB_OK | MB_ICONINFORMATION);
  return 0;
}
