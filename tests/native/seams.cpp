#include "tests/native/seams.h"

#include <stdlib.h>

#include "archive/inflate.h"
#include "stub/seams.h"

uint32_t (*test_input_refill)() = nullptr;
void (*test_output_block_handler)() = nullptr;
int test_alloc_fail_after = 0;

void *mem_alloc(uint32_t size) {
  if (test_alloc_fail_after > 0 && --test_alloc_fail_after == 0)
    return nullptr;
  return calloc(1, size ? size : 1);
}

void mem_free(void *p) {
  free(p);
}

void fatal_error(const char *text) {
  throw FatalError(text);
}

uint32_t input_refill() {
  if (test_input_refill)
    return test_input_refill();
  g_in_count = 0;
  return 0;
}

void output_block_handler() {
  if (test_output_block_handler) {
    test_output_block_handler();
    return;
  }
  g_out_ptr -= g_out_fill;
  g_out_fill = 0;
}
