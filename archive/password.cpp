#include "archive/password.h"

#include "archive/output.h"
#include "archive/walk.h"
#include "archive/zcrypt.h"
#include "stub/globals.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/seams.h"
#include "ui/recover.h"

enum : uint32_t {
  PWD_TEXT_LIMIT = 255, // bytes read from the edit control, NUL included
  ENC_HEADER_SIZE = 12,
};

char *g_password;

static void centre_on_screen(HWND dlg) {
  RECT r;
  GetWindowRect(dlg, &r);
  int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
  SetWindowPos(dlg, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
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
  if (!g_member_encrypted)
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

bool password_check() {
  if (!g_password)
    return false;
  // A compressed size that cannot even hold the encryption header is a damaged member: reading
  // on would take the next record's bytes for member data.
  if (g_remaining < ENC_HEADER_SIZE)
    read_error();
  uint8_t header[ENC_HEADER_SIZE];
  if (_lread(g_package, header, ENC_HEADER_SIZE) != ENC_HEADER_SIZE)
    read_error();
  g_remaining -= ENC_HEADER_SIZE;
  keys_init(g_password);
  decrypt_piece(header, ENC_HEADER_SIZE);
  // The keys stay as they are: the member's data is decrypted on from here by the input refill.
  uint8_t check = g_data_descriptor ? (uint8_t)(g_lh.time >> 8) : (uint8_t)(g_lh.crc >> 24);
  return header[ENC_HEADER_SIZE - 1] == check;
}
