// Host services for the portable core in native tests: allocation, the fatal error as a C++
// exception, and the inflater's file-mode hooks forwarded to whatever a test installs.
#pragma once
#include <stdint.h>
#include <stdexcept>
#include <string>

struct FatalError : std::runtime_error {
  explicit FatalError(const std::string &text) : std::runtime_error(text) {}
};

// Installed by a test; null means "no more input" / "drop the block".
extern uint32_t (*test_input_refill)();
extern void (*test_output_block_handler)();
// When non-zero, mem_alloc fails once this many more allocations have succeeded.
extern int test_alloc_fail_after;
