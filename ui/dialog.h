// The main dialog: it drives the whole job. It also reports the progress of an extraction run
// (archive/progress.h).
#pragma once
#include <windows.h>

INT_PTR CALLBACK main_dialog_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

// Centres a dialog on the screen and puts it on top, without activating it.
void centre_on_screen(HWND dlg);
