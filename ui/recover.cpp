#include "ui/recover.h"

#include "stub/host.h"

RecoveryPoint *g_recovery;

void abandon() {
  // The start-up point is set before any code that can fail runs, so there always is one.
  __builtin_longjmp(g_recovery->jb, 1);
}
