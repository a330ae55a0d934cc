#include "setup/renamelist.h"

namespace {

const char k_header[RENAME_HEADER_LENGTH] = {'[', 'R', 'e', 'n', 'a', 'm', 'e', ']', '\r', '\n'};

// Offset of the first header in text[0..size), or size when there is none before the first
// zero byte.
uint32_t find_header(const uint8_t *text, uint32_t size) {
  uint32_t len = 0;
  while (len < size && text[len])
    ++len;
  for (uint32_t i = 0; i + RENAME_HEADER_LENGTH <= len; ++i) {
    uint32_t k = 0;
    while (k < RENAME_HEADER_LENGTH && text[i + k] == (uint8_t)k_header[k])
      ++k;
    if (k == RENAME_HEADER_LENGTH)
      return i;
  }
  return size;
}

} // namespace

uint32_t rename_line_format(char *buf, uint32_t cap, const char *path) {
  uint32_t path_len = 0;
  while (path[path_len])
    ++path_len;
  // "NUL=" + path + CR LF + NUL
  if (cap < 7 || path_len > cap - 7)
    return 0;
  uint32_t n = 0;
  buf[n++] = 'N';
  buf[n++] = 'U';
  buf[n++] = 'L';
  buf[n++] = '=';
  for (uint32_t i = 0; i < path_len; ++i)
    buf[n++] = path[i];
  buf[n++] = '\r';
  buf[n++] = '\n';
  buf[n] = 0;
  return n;
}

uint32_t rename_list_insert(uint8_t *view, uint32_t size, const char *line, uint32_t line_len) {
  uint32_t at = find_header(view, size);
  if (at < size) {
    uint32_t ins = at + RENAME_HEADER_LENGTH;
    // Move the rest of the text towards the end; the ranges overlap, so copy from the back.
    for (uint32_t i = size; i > ins; --i)
      view[i - 1 + line_len] = view[i - 1];
    for (uint32_t i = 0; i < line_len; ++i)
      view[ins + i] = (uint8_t)line[i];
    return size + line_len;
  }
  for (uint32_t i = 0; i < RENAME_HEADER_LENGTH; ++i)
    view[size + i] = (uint8_t)k_header[i];
  for (uint32_t i = 0; i < line_len; ++i)
    view[size + RENAME_HEADER_LENGTH + i] = (uint8_t)line[i];
  return size + RENAME_HEADER_LENGTH + line_len;
}
