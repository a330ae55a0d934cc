#include "ui/dialog.h"

#include "archive/input.h"
#include "archive/output.h"
#include "archive/progress.h"
#include "archive/walk.h"
#include "setup/cleanup.h"
#include "setup/launch.h"
#include "setup/tempdir.h"
#include "stub/globals.h"
#include "stub/host.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/params.h"
#include "stub/texts.h"
#include "ui/meter.h"
#include "ui/password.h"
#include "ui/recover.h"

enum : UINT {
  METER_TIMER = 69,
  METER_LATE_LIMIT = 0x80000,
  INFO_TEXT_SIZE = 1025, // wsprintfA writes at most 1024 characters and the NUL
  POLL_INTERVAL_MS = 10,
};
static_assert(CONFIG_INFO_SIZE + 80 <= INFO_TEXT_SIZE, "the Info box text fits whole");

// The dialog's own state (there is one main dialog per process). Windows are all on the main
// thread (the output's writer thread only writes and closes files): a handler that changes a
// flag runs inside a call that the waiting loop makes (pump_messages, DispatchMessageA), and the
// loop reads the flag again after that call.
static bool s_command_running;       // the setup command runs: closing asks first
static bool s_awaiting_confirmation; // wait mode: the setup command has ended, "&Fertig" waits
static bool s_busy;                  // an extraction run is in progress
static bool s_meter_visible;         // the meter shows, and paints the status text itself
static HWND s_meter;                 // the meter (control ID_METER), from the start of a run
static UINT_PTR s_meter_timer;       // the timer that shows the meter late, while it is set
static HCURSOR s_busy_cursor;        // IDC_WAIT, during a run
static HCURSOR s_normal_cursor;      // IDC_ARROW, after it
static DWORD s_last_poll;            // tick count of the last look at the message queue in a run
static bool s_status_changed;        // the status line has a new text, not yet painted at a step

void centre_on_screen(HWND dlg) {
  RECT r;
  GetWindowRect(dlg, &r);
  int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
  SetWindowPos(dlg, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

static void set_status(HWND dlg, const char *text) {
  SetDlgItemTextA(dlg, ID_STATUS, text);
}

static void enable_setup_button(HWND dlg) {
  EnableWindow(GetDlgItem(dlg, IDOK), TRUE);
}

// Leaves the temporary folder and removes it; ends the dialog. Before the setup has made the
// folder (the end of the session while the dialog waits) there is nothing of this run's to
// remove.
static INT_PTR cleanup_path(HWND dlg) {
  s_command_running = false;
  if (s_busy)
    output_flush(); // the session ends during a run: the files handed over are closed first
  char *path = g_msgbuf;
  uint32_t i = 0;
  for (; g_temp_path[i] && i < MSGBUF_SIZE - 4; ++i)
    path[i] = g_temp_path[i];
  path[i++] = '\\';
  path[i++] = '.';
  path[i++] = '.';
  path[i] = 0;
  if (g_temp_made && change_folder(path) == 0) {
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
  return FALSE;
}

// The meter takes the status line's place.
static void show_meter(HWND dlg, HWND meter) {
  ShowWindow(GetDlgItem(dlg, ID_STATUS), SW_HIDE);
  ShowWindow(meter, SW_SHOW);
  s_meter_visible = true;
}

// Before a run: the meter at 0 %. Small packages show it late (or never), so that a run that is
// over in a moment does not flash it; large packages and diskette sets show it at once.
static void meter_before_run(HWND dlg, HWND meter) {
  s_meter_visible = false;
  s_meter = meter;
  if (!meter)
    return;
  SendMessageA(meter, METER_SET_POS, 0, 0);
  SendMessageA(meter, METER_SET_RANGE, 100, 0);
  UINT_PTR timer = 0;
  if ((LONG)g_params->end_record_offset < (LONG)METER_LATE_LIMIT && !g_spanned)
    timer = SetTimer(dlg, METER_TIMER, 10, nullptr);
  if (timer)
    s_meter_timer = timer;
  else
    show_meter(dlg, meter);
}

// The late meter's timer: the meter shows unless the run is over or nearly so.
static void on_meter_timer(HWND dlg) {
  if (GetLastActivePopup(dlg) != dlg)
    return;
  KillTimer(dlg, METER_TIMER);
  s_meter_timer = 0;
  HWND meter = GetDlgItem(dlg, ID_METER);
  if (meter && s_busy && g_run.byte_count < g_params->total_size / 3) {
    show_meter(dlg, meter);
    InvalidateRect(meter, nullptr, FALSE);
  }
}

// After a run: the meter full, then hidden; a pending timer stopped; the status line empty.
static void meter_after_run(HWND dlg, HWND meter) {
  if (meter)
    SendMessageA(meter, METER_SET_POS, 100, 0);
  InvalidateRect(dlg, nullptr, FALSE);
  if (s_meter_visible)
    ShowWindow(meter, SW_HIDE);
  InvalidateRect(dlg, nullptr, FALSE);
  if (s_meter_timer) {
    KillTimer(dlg, METER_TIMER);
    s_meter_timer = 0;
  }
  set_status(dlg, "");
}

// One extraction run into the temporary folder, under its own recovery point: 0 when the walk
// reached the archive's end, 2 after a fatal error or a confirmed cancel.
static int extraction_run() {
  s_busy = true;
  int result = 0;
  RecoveryPoint rp;
  if (RECOVERY_SET(rp)) {
    recovery_leave(&rp);
    result = 2;
  } else {
    SetCursor(s_busy_cursor);
    extract_archive(g_temp_path);
    recovery_leave(&rp);
  }
  // A member cut short by the unwind keeps what was written; the clean-up removes it.
  output_close();
  SetCursor(s_normal_cursor);
  s_busy = false;
  return result;
}

// Wait mode: the Setup button becomes "&Fertig", and the dialog waits until the user confirms
// that the setup program is done (the IDOK handler removes the folder) or closes the dialog.
static INT_PTR await_confirmation(HWND dlg) {
  SetDlgItemTextA(dlg, IDOK, msg(MSG_FERTIG));
  enable_setup_button(dlg);
  s_awaiting_confirmation = true;
  while (!g_stop_request && s_awaiting_confirmation) {
    WaitMessage();
    pump_messages();
  }
  return TRUE;
}

// The Setup button's work once the temporary folder exists: the password, the extraction run, the
// setup command and its waits, the removal of the folder.
static INT_PTR extract_and_run(HWND dlg) {
  HWND meter = GetDlgItem(dlg, ID_METER);
  meter_before_run(dlg, meter);
  if (!password_prompt(dlg))
    return TRUE;
  int result = extraction_run();
  meter_after_run(dlg, meter);
  if (result != 0) {
    remove_folder(g_temp_path);
    set_status(dlg, msg(MSG_CANCELLED));
    EndDialog(dlg, 1);
    return FALSE;
  }
  if (!g_temp_path[0] || change_folder(g_temp_path) != 0) {
    g_exit_code = EXIT_FAILED;
    message_box(msg(MSG_CHDIR_FAILED), MB_OK);
    if (g_auto_mode)
      PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    return FALSE;
  }
  HANDLE process = nullptr;
  if (g_config->setup_cmd[0] && launch(&process) > 31) {
    g_stop_request = false;
    s_command_running = true;
    if (!process && g_quiet) {
      // Started, but with nothing to wait on, and nobody to end the wait: the files stay for
      // the program, and the stub cannot tell how it ended.
      g_no_cleanup = true;
      return cleanup_path(dlg);
    }
    command_wait(process);
    // The setup command's own exit code, unless the user gave up waiting for it.
    DWORD code;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code))
      g_exit_code = code;
    if (g_wait_mode)
      return await_confirmation(dlg);
    if ((g_flags & FLAG_WAIT_FOR_HELPER) && g_params->helper_name[0]) {
      settle();
      helper_wait();
    }
    return cleanup_path(dlg);
  }
  g_exit_code = EXIT_FAILED; // the setup command did not start
  if (!g_config->setup_cmd[0]) {
    g_exit_code = 0; // there is none: the extraction was the whole job
    message_box(msg(MSG_NO_COMMAND), MB_OK | MB_ICONERROR);
  }
  g_no_cleanup = true;
  return cleanup_path(dlg);
}

static INT_PTR setup_flow(HWND dlg) {
  if (!g_wait_mode) {
    SendMessageA(dlg, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageA(dlg, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dlg, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }
  EnableWindow(GetDlgItem(dlg, IDOK), FALSE);
  g_exit_code = unfinished_code(); // until this job reaches an end of its own
  if (!create_temp_folder()) {
    g_exit_code = EXIT_FAILED;
    message_box_owned(GetTopWindow(nullptr), msg(MSG_NO_TEMPDIR), g_caption, MB_OK | MB_ICONERROR);
    if (g_quiet)
      EndDialog(dlg, 1); // nobody is there to close the dialog
    return FALSE;        // with nowhere to extract to, the Setup button stays off
  }
  INT_PTR result = extract_and_run(dlg);
  // Whichever way the work ended, the button can be pressed again.
  enable_setup_button(dlg);
  return result;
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
  if (s_awaiting_confirmation) {
    if (message_box(msg(MSG_CONFIRM_ABORT), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
      g_stop_request = true;
      EndDialog(dlg, 1);
    }
    return TRUE;
  }
  if (s_command_running) {
    if (message_box(format_message(MSG_STILL_ACTIVE, g_config->setup_cmd),
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
      return FALSE;
  }
  g_stop_request = true;
  EndDialog(dlg, 1);
  return TRUE;
}

static void on_init(HWND dlg) {
  centre_on_screen(dlg);
  HWND meter = GetDlgItem(dlg, ID_METER);
  if (meter)
    ShowWindow(meter, SW_HIDE);
  if (g_package_icon) {
    SendDlgItemMessageA(dlg, ID_ICON, STM_SETICON, (WPARAM)g_package_icon, 0);
    SetWindowLongA(dlg, GWL_EXSTYLE, GetWindowLongA(dlg, GWL_EXSTYLE) | WS_EX_APPWINDOW);
    SetWindowLongA(dlg, GWL_STYLE, GetWindowLongA(dlg, GWL_STYLE) & ~WS_SYSMENU);
    SendMessageA(dlg, WM_SETICON, ICON_BIG, (LPARAM)g_package_icon);
  }
  s_command_running = false;
  s_busy = false;
  s_busy_cursor = LoadCursorA(nullptr, IDC_WAIT);
  s_normal_cursor = LoadCursorA(nullptr, IDC_ARROW);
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
  switch (m) {
  case WM_INITDIALOG:
    on_init(dlg);
    return TRUE;
  case WM_COMMAND:
    switch (wp) {
    case IDOK:
      if (s_awaiting_confirmation) {
        if (message_box(msg(MSG_CONFIRM_DONE), MB_YESNO | MB_ICONQUESTION) != IDYES)
          return TRUE;
        s_awaiting_confirmation = false;
        return cleanup_path(dlg); // await_confirmation ends and enables the button
      }
      return setup_flow(dlg);
    case IDCANCEL:
      return on_close(dlg);
    case ID_INFO:
      show_info();
      return FALSE;
    }
    return FALSE;
  case WM_WINDOWPOSCHANGING:
    // Quiet mode: the dialog drives the job but is never shown, not even by the dialog box's
    // own loop, which shows a dialog when its queue first runs empty.
    if (g_quiet)
      ((WINDOWPOS *)lp)->flags &= ~SWP_SHOWWINDOW;
    return FALSE;
  case WM_TIMER:
    if (wp == METER_TIMER)
      on_meter_timer(dlg);
    return FALSE;
  case WM_QUERYENDSESSION:
    cleanup_path(dlg);
    enable_setup_button(dlg);
    return FALSE;
  }
  return FALSE;
}

// ---- progress of a run (archive/progress.h) ---------------------------------------------------

void progress_member() {
  if (s_meter_visible)
    return; // the meter paints the same text itself
  char text[STATUS_SIZE];
  decompression_status(text, sizeof text);
  SetDlgItemTextA(g_main_window, ID_STATUS, text);
  InvalidateRect(GetDlgItem(g_main_window, ID_STATUS), nullptr, FALSE);
  s_status_changed = true;
}

// Every call into the window system is a round trip on some platforms, and a step comes after
// every 64 KB: the meter is repainted only when its picture changes (its bar or its text), and
// the status line only when a member has changed its text since the last step.
void progress_moved(uint32_t count) {
  if (s_meter_visible) {
    uint32_t pct = meter_percent(count, g_params->total_size);
    if (!meter_shows(s_meter, pct))
      SendMessageA(s_meter, METER_SET_POS, pct, 0);
  } else if (s_status_changed) {
    UpdateWindow(g_main_window);
  }
  s_status_changed = false;
}

// Takes the waiting messages during a run: mouse moves keep the busy cursor, and a click or a key
// on the main dialog asks whether to cancel. True when the user confirmed that.
static bool poll_cancel() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    switch (m.message) {
    case WM_SETCURSOR:
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
      SetCursor(s_busy_cursor);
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
      output_flush(); // Yes ends the run: the member's file keeps what it has so far
      return message_box(msg(MSG_ASK_CANCEL), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    default:
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  return false;
}

// Looking at the message queue costs a round trip to the window system on some platforms, far
// more than writing 2048 bytes; the queue is therefore looked at after a write only when the tick
// count has moved since the last look, which still answers a click within a tick or two.
void progress_poll() {
  DWORD now = GetTickCount();
  if (now - s_last_poll < POLL_INTERVAL_MS)
    return;
  s_last_poll = now;
  if (poll_cancel())
    abandon();
}
