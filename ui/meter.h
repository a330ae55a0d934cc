// The progress meter control, window class "Meter".
#pragma once
#include <windows.h>

enum : UINT {
  METER_SET_RANGE = WM_USER + 0,
  METER_GET_RANGE = WM_USER + 1,
  METER_SET_POS = WM_USER + 2,
  METER_GET_POS = WM_USER + 3,
  METER_TEXT_SIZE = 100, // the decompression status as the meter paints it, NUL included
};

void register_meter_class();
