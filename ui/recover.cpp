#include "ui/recover.h"

#include <stdarg.h>

#include "archive/output.h"
#include "stub/globals.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/seams.h"
#include "stub/texts.h"

RecoveryPoint *g_recovery;
HWND g_main_window;

void *mem_alloc(uint32_t size) {
  return (void *)LocalAlloc(LPTR, size);
}
void mem_free(void *p) {
  if (p)
    LocalFree((HLOCAL)p);
}

int message_box_owned(HWND owner, const char *text, const char *caption, UINT type) {
  return MessageBoxA(owner, text, caption, type);
}

int message_box(const char *text, UINT type) {
  return message_box_owned(g_main_window, text, g_caption, type);
}

const char *format_message(unsigned n, ...) {
  va_list args;
  va_start(args, n);
  wvsprintfA(g_msgbuf, msg(n), args);
  va_end(args);
  return g_msgbuf;
}

[[noreturn]] void abandon() {
  // Nothing else is active outside the two recovery points; the start-up one is always set
  // before any code that can fail runs.
  __builtin_longjmp(g_recovery->jb, 1);
}

void fatal_error(const char *text) {
  message_box(text, MB_OK | MB_ICONERROR);
  abandon();
}

void header_error() {
  fatal_error(g_header_message);
}

void read_error() {
  fatal_error(format_message(MSG_READ_ERROR, g_module_path));
}

bool confirm(const char *text) {
  return message_box(text, MB_OKCANCEL) == IDOK;
}

// Looking at the message queue costs a round trip to the window system on some platforms, far
// more than writing 2048 bytes; the queue is therefore looked at after a write only when the tick
// count has moved since the last look, which still answers a click within a tick or two.
enum : DWORD { POLL_INTERVAL_MS = 10 };
static DWORD g_last_poll;

void check_write(UINT written, UINT expected) {
  if (written == (UINT)HFILE_ERROR || written != expected)
    fatal_error(format_message(MSG_WRITE_ERROR, g_out_name));
  DWORD now = GetTickCount();
  if (now - g_last_poll < POLL_INTERVAL_MS)
    return;
  g_last_poll = now;
  if (poll_cancel())
    abandon();
}

void set_cursor(HCURSOR cursor) {
  SetCursor(cursor);
}

bool poll_cancel() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    switch (m.message) {
    case WM_SETCURSOR:
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
      set_cursor(g_busy_cursor);
      continue;
    case WM_VKEYTOITEM:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (m.message == WM_CHAR && !(m.lParam & 0x80000000))
        continue;
      if (m.hwnd != g_main_window && GetParent(m.hwnd) != g_main_window)
        continue;
      return message_box(msg(MSG_ASK_CANCEL), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    default:
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  return false;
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
