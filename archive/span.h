// Diskette sets: disk requests by volume label.
#pragma once
#include <stdint.h>

extern uint16_t g_disk; // current disk number; 1 before any request

// Returns with the wanted disk's volume file open as the package file, at its start.
// Gives up (abandon) when the user does; header error when the volume cannot be opened.
void request_disk(uint16_t wanted, bool stub_volumes);
