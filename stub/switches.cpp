#include "stub/switches.h"

#include <stdint.h>

namespace {

uint32_t text_length(const char *s) {
  uint32_t n = 0;
  while (s[n])
    ++n;
  return n;
}

// True when s begins with word; never reads s beyond its NUL.
bool starts_with(const char *s, const char *word) {
  for (; *word; ++s, ++word) {
    if (*s != *word)
      return false;
  }
  return true;
}

} // namespace

const char *split_program_name(const char *cmdline) {
  if (!cmdline)
    return "";
  if (!cmdline[0])
    return cmdline;
  char stop = cmdline[0] == '"' ? '"' : ' ';
  const char *s = cmdline + 1;
  while (*s && *s != stop)
    ++s;
  return *s ? s + 1 : s;
}

bool has_info_option(const char *tail) {
  for (; *tail; ++tail) {
    if (starts_with(tail, "-info"))
      return true;
  }
  return false;
}

// The text right behind the tail's first '-' or '/', or null when there is none.
static const char *first_switch(const char *tail) {
  while (*tail && *tail != '-' && *tail != '/')
    ++tail;
  return *tail ? tail + 1 : nullptr;
}

bool quiet_switch(const char *tail, const char *word) {
  const char *p = first_switch(tail);
  if (!p)
    return false;
  for (; *word; ++p, ++word) {
    if ((*p & ~0x20) != *word)
      return false;
  }
  return true;
}

void parse_switches(char *tail, bool *wait_mode, bool *auto_mode, const char *w_auto,
                    const char *w_wait, const char *w_noauto) {
  char *p = const_cast<char *>(first_switch(tail));
  if (!p)
    return;

  uint32_t shortest = text_length(w_auto);
  uint32_t len = text_length(w_wait);
  if (len < shortest)
    shortest = len;
  len = text_length(w_noauto);
  if (len < shortest)
    shortest = len;
  if (text_length(p) < shortest)
    return;

  for (char *q = p; *q && *q != ' '; ++q)
    *q = (char)(*q & ~0x20);

  if (starts_with(p, w_wait))
    *wait_mode = true;
  else if (starts_with(p, w_noauto))
    *auto_mode = false;
  else if (starts_with(p, w_auto))
    *auto_mode = true;
}
