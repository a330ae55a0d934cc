// The progress meter control, window class "Meter".
#pragma once
#include <windows.h>
#include <stdint.h>

enum : UINT {
  METER_SET_RANGE = WM_USER + 0,
  METER_GET_RANGE = WM_USER + 1,
  METER_SET_POS = WM_USER + 2,
  METER_GET_POS = WM_USER + 3,
  METER_TEXT_SIZE = 100, // the decompression status as the meter paints it, NUL included
};

void register_meter_class();

// Whether the meter w, set to pos (of the range it last painted with), would paint the picture
// it shows now: the same edge of the bar in pixels and the same text, nothing of it waiting to be
// painted again.
bool meter_shows(HWND w, uint32_t pos);
