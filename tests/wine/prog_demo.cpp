// Drives the demo headless: starts the sample package, takes screenshots of what the user would
// see (the main dialog, the extraction, the running setup program) and answers the boxes.
//   prog_demo PACKAGE OUTDIR
#include <windows.h>

#include <stdio.h>
#include <string.h>

static DWORD g_pid;

static BOOL CALLBACK find_window(HWND w, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (IsWindowVisible(w) && strcmp(cls, "#32770") == 0 && (g_pid == 0 || pid == g_pid)) {
    if (g_pid == 0) {
      char title[128] = {};
      GetWindowTextA(w, title, sizeof title);
      if (strcmp(title, "Morvex Beispiel-Setup") != 0)
        return TRUE;
    }
    *(HWND *)lp = w;
    return FALSE;
  }
  return TRUE;
}

static HWND wait_window(DWORD pid, DWORD ms) {
  g_pid = pid;
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(20)) {
    HWND w = nullptr;
    EnumWindows(find_window, (LPARAM)&w);
    if (w)
      return w;
  }
  return nullptr;
}

static void screenshot(const char *dir, const char *name) {
  Sleep(300); // let the last paint reach the screen
  HDC screen = GetDC(nullptr);
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFOHEADER bi = {};
  bi.biSize = sizeof bi;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  int stride = ((w * 3 + 3) & ~3);
  DWORD size = (DWORD)stride * h;
  char *pixels = (char *)HeapAlloc(GetProcessHeap(), 0, size);
  GetDIBits(mem, bmp, 0, h, pixels, (BITMAPINFO *)&bi, DIB_RGB_COLORS);
  BITMAPFILEHEADER bf = {};
  bf.bfType = 0x4D42;
  bf.bfOffBits = sizeof bf + sizeof bi;
  bf.bfSize = bf.bfOffBits + size;
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\%s.bmp", dir, name);
  FILE *f = fopen(path, "wb");
  if (f) {
    fwrite(&bf, sizeof bf, 1, f);
    fwrite(&bi, sizeof bi, 1, f);
    fwrite(pixels, size, 1, f);
    fclose(f);
  }
  HeapFree(GetProcessHeap(), 0, pixels);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: prog_demo PACKAGE OUTDIR\n");
    return 2;
  }
  char cmd[MAX_PATH + 8];
  snprintf(cmd, sizeof cmd, "\"%s\"", argv[1]);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "prog_demo: cannot start %s\n", argv[1]);
    return 1;
  }
  HWND dlg = wait_window(pi.dwProcessId, 20000);
  if (!dlg) {
    fprintf(stderr, "prog_demo: the package showed no window\n");
    TerminateProcess(pi.hProcess, 1);
    return 1;
  }
  HWND meter = GetDlgItem(dlg, 201);
  if (meter) {
    // The main dialog: catch the meter while it runs, then the setup program's window.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(5))
      if (IsWindowVisible(meter) || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0)
        break;
    screenshot(argv[2], "1-extracting");
    HWND setup = wait_window(0, 30000);
    if (setup) {
      screenshot(argv[2], "2-setup-running");
      PostMessageA(setup, WM_COMMAND, IDOK, 0);
    }
  } else {
    screenshot(argv[2], "1-window");
    PostMessageA(dlg, WM_COMMAND, IDOK, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) {
    screenshot(argv[2], "9-stuck");
    fprintf(stderr, "prog_demo: the package did not end\n");
    TerminateProcess(pi.hProcess, 1);
    return 1;
  }
  printf("prog_demo: the package ended\n");
  return 0;
}
