// Plays a Windows that starts the stub without administrator rights, where Wine starts every
// process with them: loaded into a running stub (tests/wine/test_elevation.cpp injects it), it
// makes the stub's own CreateProcessA refuse a program whose manifest asks for
// requireAdministrator with ERROR_ELEVATION_REQUIRED (740), as Windows refuses it to an
// unelevated caller. Everything else, and every other caller (the shell among them), starts
// processes as before. Each refusal appends "<application name>" and a line break to the file
// named by MVTEST_REFUSED.
//
// The DLL carries such a manifest itself (tests/wine/admin.rc), so a copy of it named like a
// program is one that the stub's CreateProcessA refuses and the shell cannot start either.
#include <windows.h>

#include <string.h>

typedef BOOL(WINAPI *CreateProcessAFn)(const char *, char *, SECURITY_ATTRIBUTES *,
                                       SECURITY_ATTRIBUTES *, BOOL, DWORD, void *, const char *,
                                       STARTUPINFOA *, PROCESS_INFORMATION *);

static CreateProcessAFn g_real;

static bool needs_administrator(const char *program) {
  HMODULE image = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!image)
    return false;
  bool found = false;
  HRSRC res = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
  if (res) {
    const char *text = (const char *)LockResource(LoadResource(image, res));
    DWORD size = SizeofResource(image, res);
    const char level[] = "requireAdministrator";
    for (DWORD i = 0; text && i + sizeof level - 1 <= size && !found; ++i)
      found = memcmp(text + i, level, sizeof level - 1) == 0;
  }
  FreeLibrary(image);
  return found;
}

static void note_refusal(const char *program) {
  char file[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("MVTEST_REFUSED", file, sizeof file);
  if (n == 0 || n >= sizeof file)
    return;
  HANDLE h = CreateFileA(file, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return;
  DWORD done;
  WriteFile(h, program, lstrlenA(program), &done, nullptr);
  WriteFile(h, "\r\n", 2, &done, nullptr);
  CloseHandle(h);
}

static BOOL WINAPI unelevated_create_process(const char *app, char *cmd, SECURITY_ATTRIBUTES *pa,
                                             SECURITY_ATTRIBUTES *ta, BOOL inherit, DWORD flags,
                                             void *env, const char *dir, STARTUPINFOA *si,
                                             PROCESS_INFORMATION *pi) {
  if (app && needs_administrator(app)) {
    note_refusal(app);
    SetLastError(740);
    return FALSE;
  }
  return g_real(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
}

// Points the main program's import of KERNEL32's CreateProcessA at the function above.
static void patch_import() {
  HMODULE kernel = GetModuleHandleA("KERNEL32");
  g_real = (CreateProcessAFn)(void *)GetProcAddress(kernel, "CreateProcessA");
  BYTE *base = (BYTE *)GetModuleHandleA(nullptr);
  IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
  IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress);
       dir.VirtualAddress && d->Name; ++d) {
    for (IMAGE_THUNK_DATA *t = (IMAGE_THUNK_DATA *)(base + d->FirstThunk); t->u1.Function; ++t) {
      if (t->u1.Function != (DWORD_PTR)g_real)
        continue;
      DWORD old;
      VirtualProtect(&t->u1.Function, sizeof t->u1.Function, PAGE_READWRITE, &old);
      t->u1.Function = (DWORD_PTR)&unelevated_create_process;
      VirtualProtect(&t->u1.Function, sizeof t->u1.Function, old, &old);
    }
  }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
  if (reason == DLL_PROCESS_ATTACH)
    patch_import();
  return TRUE;
}
