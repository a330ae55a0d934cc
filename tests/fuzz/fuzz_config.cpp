// Arbitrary bytes through the configuration block parser, the output path rules, the folder
// walk, the volume label number, the switch parser and the rename list insertion. Every buffer
// handed over has exactly its own size, so any read or write past it is reported.
#include "archive/label.h"
#include "archive/outpath.h"
#include "setup/renamelist.h"
#include "stub/config.h"
#include "stub/params.h"
#include "stub/switches.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok)
    abort();
}

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

// The part of a component before its first dot, blanks behind it dropped, in upper case.
std::string device_stem(const std::string &c) {
  std::string stem = c.substr(0, c.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (char &ch : stem)
    if (ch >= 'a' && ch <= 'z')
      ch = (char)(ch - 32);
  return stem;
}

bool is_device_stem(const std::string &s) {
  for (const char *d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
    if (s == d)
      return true;
  if (s.size() < 4 || (s.compare(0, 3, "COM") != 0 && s.compare(0, 3, "LPT") != 0))
    return false;
  std::string digit = s.substr(3);
  for (const char *d : {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
    if (digit == d)
      return true;
  return digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9';
}

// After a successful build no component of the name part may end in a dot or a blank (but for
// "."), name a device, or hold a colon, a control byte or a character Windows reserves.
void check_name_part(const char *s) {
  for (;;) {
    const char *start = s;
    while (*s && !is_sep(*s)) {
      check((uint8_t)*s >= 0x20 && strchr(":<>\"|?*", *s) == nullptr);
      ++s;
    }
    std::string c(start, s);
    check(c.empty() || c == "." || (c.back() != '.' && c.back() != ' '));
    check(!is_device_stem(device_stem(c)));
    if (!*s)
      return;
    ++s;
  }
}

void fuzz_paths(const std::string &folder, const std::string &name) {
  char out[OUTPATH_SIZE];
  int r = build_output_path(folder.c_str(), name.c_str(), out);
  check(r == OUTPATH_OK || r == OUTPATH_TOO_LONG || r == OUTPATH_UNSAFE);
  check((r == OUTPATH_UNSAFE) == (check_member_name(name.c_str()) == OUTPATH_UNSAFE));
  if (r == OUTPATH_OK) {
    size_t n = strlen(out);
    check(n < OUTPATH_SIZE && n >= folder.size());
    check(strchr(out, '/') == nullptr);
    check_name_part(out + folder.size());
    FolderWalk w;
    check(folder_walk_begin(&w, out));
    size_t last = 0;
    while (const char *p = folder_walk_next(&w)) {
      size_t len = strlen(p);
      check(len > last && len < n && strncmp(p, out, len) == 0);
      last = len;
    }
    file_name_part(out);
  }
  r = build_folder_entry_path(folder.c_str(), name.c_str(), out);
  check(r == OUTPATH_OK || r == OUTPATH_TOO_LONG || r == OUTPATH_UNSAFE);

  std::string trimmed = folder;
  trim_trailing_backslash(&trimmed[0]);
  check(strlen(trimmed.c_str()) + 1 >= folder.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  uint32_t flags = (data[0] & 1) ? FLAG_HAS_TITLE : 0;
  std::vector<uint8_t> block(data + 1, data + size);

  ConfigStrings c;
  if (config_parse(block.data(), (uint32_t)block.size(), flags, &c)) {
    check(strlen(c.info) < sizeof c.info && strlen(c.build_info) < sizeof c.build_info);
    check(c.has_prompt == (c.prompt[0] != 0));
  }

  // The bytes as text pieces: folder, name, label, command line.
  std::string text(block.begin(), block.end());
  std::vector<std::string> parts;
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    size_t z = text.find('\0', at);
    if (z == std::string::npos) {
      parts.push_back(text.substr(at));
      at = text.size();
    } else {
      parts.push_back(text.substr(at, z - at));
      at = z + 1;
    }
  }
  fuzz_paths(parts[0], parts[1]);
  label_number(parts[2].c_str());

  std::string line = parts[3];
  has_info_option(line.c_str());
  std::string tail = split_program_name(line.c_str());
  bool wait_mode = false, auto_mode = false;
  parse_switches(&tail[0], &wait_mode, &auto_mode, "AUTO", "WAIT", "NOAUTO");

  // The rename list: the whole input as the old text, the name as the path.
  char rline[OUTPATH_SIZE + 8];
  uint32_t len = rename_line_format(rline, sizeof rline, parts[1].c_str());
  if (len) {
    std::vector<uint8_t> view(block);
    view.resize(block.size() + len + RENAME_HEADER_LENGTH, 0);
    uint32_t n = rename_list_insert(view.data(), (uint32_t)block.size(), rline, len);
    check(n == block.size() + len || n == block.size() + len + RENAME_HEADER_LENGTH);
  }
  return 0;
}
