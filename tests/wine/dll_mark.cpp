// A DLL whose loading leaves a mark: when a process loads it, it creates the file "<its own
// path>.loaded". The tests plant it under the names of system DLLs beside a package to see
// whether the stub loads it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void *) {
  if (reason != DLL_PROCESS_ATTACH)
    return TRUE;
  char path[MAX_PATH + 8];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return TRUE;
  lstrcpyA(path + n, ".loaded");
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  return TRUE;
}
