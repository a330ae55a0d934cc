#include "stub/messages.h"

#include <windows.h>
#include <stdarg.h>

#include "stub/globals.h"
#include "stub/msgdata.h"

uint8_t *g_msg_table;

const char *msg(unsigned n) {
  return (const char *)g_msg_table + g_msg_offsets[n];
}

const char *format_message(unsigned n, ...) {
  va_list args;
  va_start(args, n);
  wvsprintfA(g_msgbuf, msg(n), args);
  va_end(args);
  return g_msgbuf;
}
