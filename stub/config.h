// The configuration block: once inflated, a row of NUL-terminated strings in a fixed order, each
// copied into a buffer of fixed size.
#pragma once
#include <stdint.h>

enum : uint32_t {
  CONFIG_INFO_SIZE = 516,
  CONFIG_SETUP_CMD_SIZE = 65,
  CONFIG_SECOND_CMD_SIZE = 65,
  CONFIG_DIALOG_SIZE = 257,
  CONFIG_TITLE_SIZE = 65,
  CONFIG_PROMPT_SIZE = 514,
  CONFIG_BUILD_INFO_SIZE = 512,
};

struct ConfigStrings {
  char info[CONFIG_INFO_SIZE];             // information text (Info button)
  char setup_cmd[CONFIG_SETUP_CMD_SIZE];   // command run after extraction; empty = none
  char second_cmd[CONFIG_SECOND_CMD_SIZE]; // stored, unused
  char dialog[CONFIG_DIALOG_SIZE];         // text field of the main dialog
  char title[CONFIG_TITLE_SIZE];           // only read with FLAG_HAS_TITLE
  char prompt[CONFIG_PROMPT_SIZE];         // start prompt, valid when has_prompt
  bool has_prompt;                         // the start prompt string was not empty
  char build_info[CONFIG_BUILD_INFO_SIZE]; // shown for -info
};

// Sets every string empty and has_prompt false (the state of a package without a block).
void config_clear(ConfigStrings *out);

// Splits the inflated block p[0..n) into out. The fourth string is stepped over whatever its
// length; without FLAG_HAS_TITLE exactly one byte is stepped over in the title's place. Bytes
// after the eighth string's NUL are ignored.
// Returns false, with out cleared, when a string does not fit its buffer (with the NUL) or the
// strings run past n. Never reads p[n] or beyond.
bool config_parse(const uint8_t *p, uint32_t n, uint32_t flags, ConfigStrings *out);
