// What an extraction run reports to the window that shows it. The member output calls these; the
// main dialog implements them (ui/dialog.cpp), so the archive needs none of the dialog's headers.
#pragma once
#include <stdint.h>

// A member's data is about to be written: the status line names it (decompression_status)
// unless the meter shows that text itself.
void progress_member();
// Another METER_STEP bytes have gone through the output; count is the run's total so far.
void progress_moved(uint32_t count);
// After every write of the output block: lets the user be heard. When the user asks to cancel
// and confirms it, the run is given up (abandon) and this does not return.
void progress_poll();
