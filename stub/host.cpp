// The stub's host services on Win32: the counterpart of the native tests' tests/native/seams.cpp.
#include "stub/host.h"

#include "stub/globals.h"
#include "stub/seams.h"
#include "stub/texts.h"

void *mem_alloc(uint32_t size) {
  return (void *)LocalAlloc(LPTR, size);
}
void mem_free(void *p) {
  if (p)
    LocalFree((HLOCAL)p);
}

void fatal_error(const char *text) {
  message_box(text, MB_OK | MB_ICONERROR);
  abandon();
}

int message_box_owned(HWND owner, const char *text, const char *caption, UINT type) {
  return MessageBoxA(owner, text, caption, type);
}

int message_box(const char *text, UINT type) {
  return message_box_owned(g_main_window, text, g_caption, type);
}

bool confirm(const char *text) {
  return message_box(text, MB_OKCANCEL) == IDOK;
}

void pump_messages() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT)
      return;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}
