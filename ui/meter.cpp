#include "ui/meter.h"

#include "archive/output.h"
#include "stub/globals.h"

// The control keeps two 16-bit words in its window extra bytes: the range at byte 0 and the
// position at byte 2. A set message stores only the low 16 bits of its wParam; the position is
// not clamped to the range.
enum : int {
  RANGE_WORD = 0,
  POS_WORD = 2,
};

// What the meter painted last: the window, the bar's edge in pixels, its width and range, and
// the text. A meter's picture follows from its range, its position, its size and the text; a
// change of the first three forgets the record until the next paint.
static HWND s_painted;
static LONG s_painted_edge;
static LONG s_painted_width;
static LONG s_painted_range;
static char s_painted_text[METER_TEXT_SIZE];

// Swaps the background and the text colour of dc.
static void swap_colours(HDC dc) {
  SetBkColor(dc, SetTextColor(dc, GetBkColor(dc)));
}

static void paint(HWND w, HDC dc) {
  LONG range = (LONG)(WORD)SendMessageA(w, METER_GET_RANGE, 0, 0);
  LONG pos = (LONG)(WORD)SendMessageA(w, METER_GET_POS, 0, 0);
  if (range == 0) {
    range = 1;
    pos = 0;
  }
  char text[METER_TEXT_SIZE];
  decompression_status(text, METER_TEXT_SIZE);
  int len = lstrlenA(text);

  // A 6-point "Helv" for the display, whatever its resolution. Matching a font is slow on some
  // systems (a meter repaints twice per 64 KB extracted), so the font is made at the first paint
  // and kept for the run; the display's resolution does not change meanwhile.
  static HFONT font;
  if (!font) {
    HDC ic = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    LOGFONTA lf;
    memset(&lf, 0, sizeof lf);
    lf.lfHeight = -(GetDeviceCaps(ic, LOGPIXELSY) * 6 / 72);
    lf.lfFaceName[0] = 'H';
    lf.lfFaceName[1] = 'e';
    lf.lfFaceName[2] = 'l';
    lf.lfFaceName[3] = 'v';
    font = CreateFontIndirectA(&lf);
    DeleteDC(ic);
  }
  HGDIOBJ old_font = nullptr;
  if (font)
    old_font = SelectObject(dc, font);

  SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  SetTextAlign(dc, TA_CENTER);
  swap_colours(dc); // the bar: highlight background, highlight-text letters

  RECT client;
  GetClientRect(w, &client);
  LONG width = client.right;
  LONG height = client.bottom;
  LONG edge = pos * width / range;
  RECT part;
  SetRect(&part, 0, 0, edge, height);

  // The text stands a quarter of the free height below the top. When the extent cannot be
  // measured the bar is left out and the rest of the control gets its text at the top.
  int y = 0;
  SIZE extent;
  if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
    y = (height - extent.cy) >> 2;
    ExtTextOutA(dc, width / 2, y, ETO_OPAQUE | ETO_CLIPPED, &part, text, (UINT)len, nullptr);
  }

  // The rest of the control in the other colours. A position past the range leaves no rest: the
  // rectangle must not turn inside out and paint over the bar.
  if (edge > width)
    edge = width;
  SetRect(&part, edge, 0, width, height);
  s_painted = w;
  s_painted_edge = edge;
  s_painted_width = width;
  s_painted_range = range;
  lstrcpyA(s_painted_text, text);
  swap_colours(dc);
  ExtTextOutA(dc, width / 2, y, ETO_OPAQUE | ETO_CLIPPED, &part, text, (UINT)len, nullptr);

  if (font)
    SelectObject(dc, old_font);
}

bool meter_shows(HWND w, uint32_t pos) {
  if (w != s_painted)
    return false;
  LONG edge = (LONG)(WORD)pos * s_painted_width / s_painted_range; // a range of 0 paints as 1
  if (edge > s_painted_width)
    edge = s_painted_width;
  if (edge != s_painted_edge)
    return false;
  char text[METER_TEXT_SIZE];
  decompression_status(text, METER_TEXT_SIZE);
  return lstrcmpA(text, s_painted_text) == 0;
}

static LRESULT CALLBACK meter_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
  case WM_CREATE:
    SendMessageA(w, METER_SET_RANGE, 100, 0);
    SendMessageA(w, METER_SET_POS, 50, 0);
    return 0;
  case WM_SIZE:
    s_painted = nullptr;
    break;
  case METER_SET_RANGE:
  case METER_SET_POS: {
    // Even an unchanged value repaints, at once. The picture is drawn straight into the window:
    // an invalidation and its paint message cost several more round trips into the window
    // system on some platforms, at every step of a run.
    s_painted = nullptr;
    SetWindowWord(w, m == METER_SET_RANGE ? RANGE_WORD : POS_WORD, (WORD)wp);
    HDC dc = GetDC(w);
    if (dc) {
      paint(w, dc);
      ReleaseDC(w, dc);
    }
    return 0;
  }
  case METER_GET_RANGE:
    return GetWindowWord(w, RANGE_WORD);
  case METER_GET_POS:
    return GetWindowWord(w, POS_WORD);
  case WM_GETDLGCODE:
    return DLGC_STATIC; // never takes the keyboard focus
  case WM_PAINT: {
    PAINTSTRUCT ps;
    paint(w, BeginPaint(w, &ps));
    EndPaint(w, &ps);
    return 0;
  }
  }
  return DefWindowProcA(w, m, wp, lp);
}

void register_meter_class() {
  WNDCLASSA wc;
  memset(&wc, 0, sizeof wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = meter_proc;
  wc.cbWndExtra = 4;
  wc.hInstance = g_instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = "Meter";
  RegisterClassA(&wc);
}
