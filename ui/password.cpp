#include "ui/password.h"

#include "archive/inflate.h"
#include "archive/password.h"
#include "stub/globals.h"
#include "stub/msgdata.h"
#include "stub/params.h"
#include "stub/seams.h"
#include "stub/texts.h"
#include "ui/dialog.h"

enum : uint32_t {
  PWD_TEXT_LIMIT = 255, // bytes read from the edit control, NUL included
};

// Inflates the password dialog template into a fresh zero-filled block of PWD_BUFFER_SIZE bytes,
// which the caller frees. No memory is fatal (ui/recover.h: this unwinds out of the main dialog).
static uint8_t *password_template() {
  uint8_t *buf = (uint8_t *)mem_alloc(PWD_BUFFER_SIZE);
  if (!buf)
    fatal_error(g_no_memory_resources);
  inflate_memory(g_pwd_deflated, g_pwd_deflated_size, buf, PWD_BUFFER_SIZE, nullptr);
  return buf;
}

// OK keeps the dialog open on an empty field and when the password cannot be stored; in the
// latter case the old password is gone as well.
static void take_password(HWND dlg) {
  char text[PWD_TEXT_LIMIT];
  UINT n = GetDlgItemTextA(dlg, ID_PWD_EDIT, text, PWD_TEXT_LIMIT);
  if (n == 0)
    return;
  if (g_password) {
    mem_free(g_password);
    g_password = nullptr;
  }
  char *p = (char *)mem_alloc(n + 1);
  if (!p)
    return;
  for (UINT i = 0; i < n; ++i)
    p[i] = text[i];
  g_password = p;
  EndDialog(dlg, 1);
}

static INT_PTR CALLBACK password_proc(HWND dlg, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) {
    centre_on_screen(dlg);
    return TRUE; // focus to the first tab stop, the edit control
  }
  if (message != WM_COMMAND)
    return FALSE;
  switch (LOWORD(wparam)) {
  case IDOK:
    take_password(dlg);
    return TRUE;
  case IDCANCEL:
    EndDialog(dlg, 0);
    return TRUE;
  }
  return FALSE;
}

uint8_t password_prompt(HWND owner) {
  // In quiet mode nobody can give a password: the run goes on without one, and the first
  // encrypted member ends it with its message.
  if (!(g_flags & FLAG_ASK_PASSWORD) || g_quiet)
    return 1;
  uint8_t *tmpl = password_template();
  uint8_t result = 0; // no block for the template: as if cancelled
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PWD_BUFFER_SIZE);
  if (block) {
    uint8_t *p = (uint8_t *)GlobalLock(block);
    if (p) {
      for (uint32_t i = 0; i < PWD_BUFFER_SIZE; ++i)
        p[i] = tmpl[i];
      // A dialog that cannot be created gives -1, whose low byte lets the run go on without a
      // password; its first encrypted member then reports the missing password.
      result =
          (uint8_t)DialogBoxIndirectParamA(g_instance, (LPCDLGTEMPLATEA)p, owner, password_proc, 0);
      GlobalUnlock(block);
    }
    GlobalFree(block);
  }
  mem_free(tmpl);
  return result;
}
