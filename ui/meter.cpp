#include "ui/meter.h"

#include "stub/globals.h"

// TODO(dialog): the meter's painting.
static LRESULT CALLBACK meter_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

void register_meter_class() {
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = meter_proc;
  wc.cbWndExtra = 4;
  wc.hInstance = g_instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = "Meter";
  RegisterClassA(&wc);
}
