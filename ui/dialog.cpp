#include "ui/dialog.h"

#include "archive/output.h"
#include "archive/password.h"
#include "archive/walk.h"
#include "setup/cleanup.h"
#include "setup/launch.h"
#include "setup/tempdir.h"
#include "stub/globals.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/params.h"
#include "stub/texts.h"
#include "ui/meter.h"
#include "ui/recover.h"

volatile bool g_stop_request;
volatile bool g_command_running;
volatile bool g_awaiting_confirmation;
bool g_no_cleanup;
UINT_PTR g_meter_timer;

enum : UINT {
  METER_TIMER = 69,
  METER_LATE_LIMIT = 0x80000,
  INFO_TEXT_SIZE = 1025, // wsprintfA writes at most 1024 characters and the NUL
};
static_assert(CONFIG_INFO_SIZE + 80 <= INFO_TEXT_SIZE, "the Info box text fits whole");

static void set_status(HWND dlg, const char *text) {
  SetDlgItemTextA(dlg, ID_STATUS, text);
}

// Leaves the temporary folder and removes it; ends the dialog.
static INT_PTR cleanup_path(HWND dlg) {
  g_command_running = false;
  char *path = g_msgbuf;
  uint32_t i = 0;
  for (; g_temp_path[i] && i < MSGBUF_SIZE - 4; ++i)
    path[i] = g_temp_path[i];
  path[i++] = '\\';
  path[i++] = '.';
  path[i++] = '.';
  path[i] = 0;
  if (change_folder(path) == 0) {
    HWND status = GetDlgItem(dlg, ID_STATUS);
    if (status) {
      ShowWindow(status, SW_SHOW);
      set_status(dlg, msg(MSG_DELETING));
      UpdateWindow(dlg);
      pump_messages();
    }
    remove_folder(g_temp_path);
  }
  EndDialog(dlg, 1);
  if (g_auto_mode)
    PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
  EnableWindow(GetDlgItem(dlg, IDOK), TRUE);
  return FALSE;
}

static INT_PTR setup_flow(HWND dlg) {
  HWND meter = GetDlgItem(dlg, ID_METER);
  if (!g_wait_mode) {
    SendMessageA(dlg, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageA(dlg, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dlg, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }
  EnableWindow(GetDlgItem(dlg, IDOK), FALSE);
  if (!create_temp_folder()) {
    message_box_owned(GetTopWindow(nullptr), msg(MSG_NO_TEMPDIR), g_caption, MB_OK | MB_ICONERROR);
    return FALSE;
  }
  g_meter_visible = false;
  if (meter) {
    SendMessageA(meter, METER_SET_POS, 0, 0);
    SendMessageA(meter, METER_SET_RANGE, 100, 0);
    // Small packages show the meter late (or never), so that a run that is over in a moment
    // does not flash it; large and spanned ones show it at once.
    UINT_PTR timer = 0;
    if ((LONG)g_params->end_record_offset < (LONG)METER_LATE_LIMIT && !g_spanned)
      timer = SetTimer(dlg, METER_TIMER, 10, nullptr);
    if (timer)
      g_meter_timer = timer;
    else {
      ShowWindow(GetDlgItem(dlg, ID_STATUS), SW_HIDE);
      ShowWindow(meter, SW_SHOW);
      g_meter_visible = true;
    }
  }
  g_byte_count = 0;
  g_last_update = 0;
  if (!password_prompt(dlg)) {
    EnableWindow(GetDlgItem(dlg, IDOK), TRUE);
    return TRUE;
  }
  int result = extraction_run();
  if (meter)
    SendMessageA(meter, METER_SET_POS, 100, 0);
  InvalidateRect(dlg, nullptr, FALSE);
  if (g_meter_visible)
    ShowWindow(meter, SW_HIDE);
  InvalidateRect(dlg, nullptr, FALSE);
  if (g_meter_timer) {
    KillTimer(dlg, METER_TIMER);
    g_meter_timer = 0;
  }
  set_status(dlg, "");
  if (result != 0) {
    remove_folder(g_temp_path);
    set_status(dlg, msg(MSG_CANCELLED));
    EndDialog(dlg, 1);
    EnableWindow(GetDlgItem(dlg, IDOK), TRUE);
    return FALSE;
  }
  if (!g_temp_path[0] || change_folder(g_temp_path) != 0) {
    message_box(msg(MSG_CHDIR_FAILED), MB_OK);
    if (g_auto_mode)
      PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    EnableWindow(GetDlgItem(dlg, IDOK), TRUE);
    return FALSE;
  }
  HANDLE process = nullptr;
  if (g_config->setup_cmd[0] && launch(&process) > 31) {
    g_stop_request = false;
    g_command_running = true;
    command_wait(process);
    if (g_wait_mode) {
      SetDlgItemTextA(dlg, IDOK, msg(MSG_FERTIG));
      EnableWindow(GetDlgItem(dlg, IDOK), TRUE);
      g_awaiting_confirmation = true;
      while (!g_stop_request && g_awaiting_confirmation) {
        WaitMessage();
        pump_messages();
      }
      return TRUE;
    }
    if ((g_flags & FLAG_WAIT_FOR_HELPER) && g_params->helper_name[0]) {
      settle();
      helper_wait();
    }
    return cleanup_path(dlg);
  }
  if (!g_config->setup_cmd[0])
    message_box(msg(MSG_NO_COMMAND), MB_OK | MB_ICONERROR);
  g_no_cleanup = true;
  return cleanup_path(dlg);
}

// The information text with the credit text below it. The information text alone may be longer
// than the message buffer, so the box text is formatted into a buffer of wsprintfA's own limit,
// which holds both texts whole.
static void show_info() {
  if (!g_config->info[0]) {
    message_box(g_credit_text, MB_OK);
    return;
  }
  char text[INFO_TEXT_SIZE];
  wsprintfA(text, msg(MSG_INFO_FORMAT), g_config->info, g_credit_text);
  message_box(text, MB_OK);
}

static INT_PTR on_close(HWND dlg) {
  if (g_awaiting_confirmation) {
    if (message_box(msg(MSG_CONFIRM_ABORT), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
      g_stop_request = true;
      EndDialog(dlg, 1);
    }
    return TRUE;
  }
  if (g_command_running) {
    if (message_box(format_message(MSG_STILL_ACTIVE, g_config->setup_cmd),
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
      return FALSE;
  }
  g_stop_request = true;
  EndDialog(dlg, 1);
  return TRUE;
}

static void on_init(HWND dlg) {
  RECT r;
  GetWindowRect(dlg, &r);
  SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE);
  HWND meter = GetDlgItem(dlg, ID_METER);
  if (meter)
    ShowWindow(meter, SW_HIDE);
  if (g_package_icon) {
    SendDlgItemMessageA(dlg, ID_ICON, STM_SETICON, (WPARAM)g_package_icon, 0);
    SetWindowLongA(dlg, GWL_EXSTYLE, GetWindowLongA(dlg, GWL_EXSTYLE) | WS_EX_APPWINDOW);
    SetWindowLongA(dlg, GWL_STYLE, GetWindowLongA(dlg, GWL_STYLE) & ~WS_SYSMENU);
    SendMessageA(dlg, WM_SETICON, ICON_BIG, (LPARAM)g_package_icon);
  }
  g_command_running = false;
  g_busy = false;
  SetDlgItemTextA(dlg, ID_TEXT, g_config->dialog);
  wsprintfA(g_msgbuf, "%s - %s", g_caption, file_name_part(g_module_path));
  SetWindowTextA(dlg, g_msgbuf);
  if (g_flags & FLAG_INFO_ELLIPSIS)
    SetDlgItemTextA(dlg, ID_INFO, "&Info...");
  if (g_flags & FLAG_TITLE_AS_CAPTION)
    SetWindowTextA(dlg, g_config->title[0] ? g_config->title : msg(MSG_SETUP));
  choose_temp_folder();
  g_main_window = dlg;
  if (g_auto_mode)
    PostMessageA(dlg, WM_COMMAND, IDOK, 0);
}

INT_PTR CALLBACK main_dialog_proc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  (void)lp;
  switch (m) {
  case WM_INITDIALOG:
    on_init(dlg);
    return TRUE;
  case WM_COMMAND:
    switch (wp) {
    case IDOK:
      if (g_awaiting_confirmation) {
        if (message_box(msg(MSG_CONFIRM_DONE), MB_YESNO | MB_ICONQUESTION) != IDYES)
          return TRUE;
        g_awaiting_confirmation = false;
        return cleanup_path(dlg);
      }
      return setup_flow(dlg);
    case IDCANCEL:
      return on_close(dlg);
    case ID_INFO:
      show_info();
      return FALSE;
    }
    return FALSE;
  case WM_TIMER:
    if (wp == METER_TIMER) {
      if (GetLastActivePopup(dlg) != dlg)
        return FALSE;
      KillTimer(dlg, METER_TIMER);
      g_meter_timer = 0;
      HWND meter = GetDlgItem(dlg, ID_METER);
      if (meter && g_busy && g_byte_count < g_params->total_size / 3) {
        ShowWindow(GetDlgItem(dlg, ID_STATUS), SW_HIDE);
        g_meter_visible = true;
        ShowWindow(meter, SW_SHOW);
        InvalidateRect(meter, nullptr, FALSE);
      }
    }
    return FALSE;
  case WM_QUERYENDSESSION:
    return cleanup_path(dlg);
  }
  return FALSE;
}
