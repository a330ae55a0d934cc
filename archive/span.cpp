#include "archive/span.h"

uint16_t g_disk = 1;

// TODO(diskettes): disk requests.
void request_disk(uint16_t wanted, bool stub_volumes) {
  (void)wanted;
  (void)stub_volumes;
}
