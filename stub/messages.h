// The message table's texts, and a text formatted with its arguments.
#pragma once
#include <stdint.h>

// The loaded table: the texts of the entries below MSG_MAIN_TEMPLATE in code page 1252, then the
// main dialog template. Loaded once by the package initialisation (stub/package.cpp), freed by the
// teardown (stub/main.cpp); null before and after.
extern uint8_t *g_msg_table;

// Entry n of the loaded table (stub/msgdata.h names the entries).
const char *msg(unsigned n);
// Formats entry n with wvsprintfA into the message buffer (g_msgbuf) and returns it.
const char *format_message(unsigned n, ...);
