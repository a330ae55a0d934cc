// The loaded message table.
#pragma once
#include <stdint.h>

// Inflates and converts the message table; every failure is the header error.
void load_message_table();
// Entry n (0..59: an ANSI text; 60: the main dialog template).
const char *msg(unsigned n);
// Inflates the password dialog template into a fresh zero-filled block of PWD_BUFFER_SIZE bytes
// (the caller frees it with mem_free). Out of memory: fatal "no memory for resources".
uint8_t *password_template();
// Frees the loaded table (teardown).
void free_message_table();
