// Services that portable code needs from its host. The stub implements them on Win32
// (zero-filled LocalAlloc, the fatal-error box and non-local exit); native tests provide their own.
#pragma once
#include <stdint.h>

// Zero-filled allocation; returns null when memory is exhausted.
void *mem_alloc(uint32_t size);
void mem_free(void *p);

// Shows text as an error and unwinds to the innermost recovery point. Never returns.
[[noreturn]] void fatal_error(const char *text);
