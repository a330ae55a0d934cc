// The main dialog: it drives the whole job.
#pragma once
#include <windows.h>

extern volatile bool g_stop_request;
extern volatile bool g_command_running;
extern volatile bool g_awaiting_confirmation;
extern bool g_no_cleanup;
extern UINT_PTR g_meter_timer;

INT_PTR CALLBACK main_dialog_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
