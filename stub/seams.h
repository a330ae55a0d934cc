// Services that portable code needs from its host. The stub's are in stub/host.cpp (zero-filled
// LocalAlloc, the error box and the unwind to a recovery point); the native tests provide their
// own in tests/native/seams.cpp, the Win32 test programs in tests/wine/core_seams.cpp.
#pragma once
#include <stdint.h>

// Zero-filled allocation; returns null when memory is exhausted.
void *mem_alloc(uint32_t size);
void mem_free(void *p);

// Shows text as an error and unwinds to the innermost recovery point. Never returns.
[[noreturn]] void fatal_error(const char *text);
