// Text edits of the rename list file: lines "NUL=<path>\r\n" below the section header, which
// the system acts on at its next start.
#pragma once
#include <stdint.h>

enum : uint32_t { RENAME_HEADER_LENGTH = 10 }; // "[Rename]\r\n"

// Writes "NUL=<path>\r\n" and a NUL into buf (cap bytes). Returns the line's length without the
// NUL, or 0 (buf untouched) when it does not fit.
uint32_t rename_line_format(char *buf, uint32_t cap, const char *path);

// Inserts the rename line (line_len bytes, no NUL needed) into the text view[0..size). The view
// must hold at least size + RENAME_HEADER_LENGTH + line_len bytes. The first "[Rename]\r\n" (case
// matters; the search stops at the first zero byte or at size) gets the line right behind it,
// and the text after it moves line_len bytes on: the result is size + line_len. Without a header,
// the header and the line are written at offset size: the result is size + 10 + line_len.
uint32_t rename_list_insert(uint8_t *view, uint32_t size, const char *line, uint32_t line_len);
