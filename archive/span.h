// Diskette sets: disk requests by volume label.
#pragma once
#include <stdint.h>

// The number of the disk in the drive: written by request_disk; read by the walk and the input
// refill, which ask for the next one. 1 before any request; never reset.
extern uint16_t g_disk;

// Returns with the wanted disk's volume file open as the package file, at its start.
// Gives up (abandon) when the user does; header error when the volume cannot be opened.
void request_disk(uint16_t wanted, bool stub_volumes);
