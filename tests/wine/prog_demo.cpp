// Drives the demo headless: starts the sample package (built in auto mode), takes screenshots of
// what a user would see (the main dialog with the progress meter running, then the sample setup
// program started in the temporary folder) and answers the setup program's box.
//   prog_demo PACKAGE OUTDIR
// Writes OUTDIR\1-extracting.bmp and OUTDIR\2-setup-running.bmp; exits with 0 when the package
// ran to its end.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "tests/wine/stub_ui.h"

using harness::kSampleSetupCaption;

struct Find {
  DWORD pid;
  HWND found;
};

static BOOL CALLBACK find_main_dialog(HWND w, LPARAM lp) {
  Find *f = (Find *)lp;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (pid == f->pid && IsWindowVisible(w) && strcmp(cls, "#32770") == 0 &&
      GetDlgItem(w, METER_ID)) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

static bool running(HANDLE process) {
  return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// Polls every 10 ms until pred holds, the package has ended or ms have passed.
template <typename Pred> static bool wait_for(HANDLE process, DWORD ms, Pred pred) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(10)) {
    if (pred())
      return true;
    if (!running(process))
      return pred();
  }
  return pred();
}

// Saves the part of the screen around the given windows as a 24-bit BMP.
static void screenshot(const char *dir, const char *name, HWND a, HWND b) {
  Sleep(150); // painting reaches the screen shortly after it is done
  RECT r = {}, rb = {};
  GetWindowRect(a, &r);
  if (b && GetWindowRect(b, &rb))
    UnionRect(&r, &r, &rb);
  InflateRect(&r, 16, 16);
  RECT screen_rect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  IntersectRect(&r, &r, &screen_rect);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0)
    return;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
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
    printf("prog_demo: %s\n", path);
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
  HANDLE process = pi.hProcess;
  Find main_dialog = {pi.dwProcessId, nullptr};
  wait_for(process, 20000, [&] {
    EnumWindows(find_main_dialog, (LPARAM)&main_dialog);
    return main_dialog.found != nullptr;
  });
  HWND dlg = main_dialog.found;
  if (!dlg) {
    fprintf(stderr, "prog_demo: the package showed no main dialog\n");
    TerminateProcess(process, 1);
    return 1;
  }

  // The meter while the run is under way: catch it between a fifth and the end.
  HWND meter = GetDlgItem(dlg, METER_ID);
  // The run is over in a fraction of a second, so the package is held still for the picture.
  bool meter_seen = wait_for(process, 30000, [&] {
    DWORD_PTR pos = 0;
    if (!IsWindowVisible(meter) ||
        !SendMessageTimeoutA(meter, METER_GET_POS, 0, 0, SMTO_ABORTIFHUNG, 1000, &pos) || pos < 20)
      return false;
    SuspendThread(pi.hThread);
    return true;
  });
  if (!meter_seen)
    fprintf(stderr, "prog_demo: the meter was not seen running\n");
  screenshot(argv[2], "1-extracting", dlg, nullptr);
  if (meter_seen)
    ResumeThread(pi.hThread);

  // The sample setup program runs in the temporary folder; the package waits for it.
  HWND setup = nullptr;
  wait_for(process, 30000, [&] {
    setup = FindWindowA("#32770", kSampleSetupCaption.c_str());
    return setup && IsWindowVisible(setup);
  });
  if (!setup) {
    fprintf(stderr, "prog_demo: the setup program did not show\n");
    screenshot(argv[2], "9-stuck", dlg, nullptr);
    TerminateProcess(process, 1);
    return 1;
  }
  screenshot(argv[2], "2-setup-running", dlg, setup);
  PostMessageA(setup, WM_COMMAND, IDOK, 0);

  if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) {
    fprintf(stderr, "prog_demo: the package did not end\n");
    TerminateProcess(process, 1);
    return 1;
  }
  printf("prog_demo: the package ran to its end\n");
  return 0;
}
