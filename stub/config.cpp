#include "stub/config.h"

#include "stub/params.h"

namespace {

struct Reader {
  const uint8_t *p;
  uint32_t n;
  uint32_t pos;
};

// Copies the string at the read position into dst (cap bytes with the NUL) and moves past its
// NUL. dst may be null to step over the string. False when the string has no NUL before the end
// of the block or does not fit.
bool take_string(Reader *r, char *dst, uint32_t cap) {
  uint32_t len = 0;
  for (;;) {
    if (r->pos + len >= r->n)
      return false;
    uint8_t c = r->p[r->pos + len];
    if (c == 0)
      break;
    if (dst) {
      if (len + 1 >= cap)
        return false;
      dst[len] = (char)c;
    }
    ++len;
  }
  if (dst)
    dst[len] = 0;
  r->pos += len + 1;
  return true;
}

} // namespace

void config_clear(ConfigStrings *out) {
  uint8_t *b = (uint8_t *)out;
  for (uint32_t i = 0; i < sizeof(ConfigStrings); ++i)
    b[i] = 0;
}

bool config_parse(const uint8_t *p, uint32_t n, uint32_t flags, ConfigStrings *out) {
  config_clear(out);
  Reader r = {p, n, 0};
  bool ok = take_string(&r, out->info, sizeof out->info) &&
            take_string(&r, out->setup_cmd, sizeof out->setup_cmd) &&
            take_string(&r, out->second_cmd, sizeof out->second_cmd) &&
            take_string(&r, nullptr, 0) && take_string(&r, out->dialog, sizeof out->dialog);
  if (ok) {
    if (flags & FLAG_HAS_TITLE) {
      ok = take_string(&r, out->title, sizeof out->title);
    } else if (r.pos < r.n) {
      ++r.pos; // the title slot of a package without a title: one byte, whatever it holds
    } else {
      ok = false;
    }
  }
  ok = ok && take_string(&r, out->prompt, sizeof out->prompt) &&
       take_string(&r, out->build_info, sizeof out->build_info);
  if (!ok) {
    config_clear(out);
    return false;
  }
  out->has_prompt = out->prompt[0] != 0;
  return true;
}
