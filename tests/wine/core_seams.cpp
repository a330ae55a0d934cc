// Host services for the portable core when it is linked into Win32 test programs.
#include <stdio.h>
#include <stdlib.h>

#include "archive/inflate.h"
#include "stub/seams.h"

void *mem_alloc(uint32_t size) {
  return calloc(1, size ? size : 1);
}
void mem_free(void *p) {
  free(p);
}
void fatal_error(const char *text) {
  fprintf(stderr, "fatal: %s\n", text);
  abort();
}
uint32_t input_refill() {
  g_in_count = 0;
  return 0;
}
void output_block_handler() {
  g_out_ptr -= g_out_fill;
  g_out_fill = 0;
}
