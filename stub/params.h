// The stub parameter block: a 48-byte record in the stub's initialised data that the package
// builder patches after linking. Shared by the stub and the builder.
#pragma once
#include <stdint.h>

struct StubParams {
  uint8_t signature[8];       // "QVB" 01 "sfx" 02
  uint32_t stub_crc;          // CRC-32 of bytes 0..archive_offset-1, this field taken as 0; 0 = off
  uint32_t archive_offset;    // first byte of the archive; also the length the stub CRC covers
  uint32_t config_offset;     // configuration block; 0 = none
  uint32_t end_record_offset; // end-of-central-directory record; 0 = no end-record check
  uint32_t total_size;        // sum of uncompressed member sizes
  uint32_t flags;             // option flags, see below
  char helper_name[10];       // clean-up helper base name, NUL padded
  int16_t complete;           // 0xFFFF in a finished package; 0 = incomplete
  uint32_t reserved;          // 7
};
static_assert(sizeof(StubParams) == 48, "parameter block is 48 bytes");

// Bytes of the signature, spelled out so that users of this header can build it at run time
// without placing a second copy of it in the stub image.
#define STUB_SIG_BYTES 'Q', 'V', 'B', 0x01, 's', 'f', 'x', 0x02

// Option flags.
enum : uint32_t {
  FLAG_WAIT_FOR_HELPER = 1u << 2,
  FLAG_HAS_TITLE = 1u << 4,
  FLAG_WAIT_MODE = 1u << 6,
  FLAG_ASK_PASSWORD = 1u << 8,
  FLAG_AUTO_START = 1u << 9,
  FLAG_CRC_SKIPS_HEADERS = 1u << 11,
  FLAG_SPANNED = 1u << 12,
  FLAG_INFO_ELLIPSIS = 1u << 13,
  FLAG_STUB_VOLUMES = 1u << 15,
  FLAG_SHELL_LAUNCH = 1u << 16,
  FLAG_RESOLVE_SHELL = 1u << 17,
  FLAG_TITLE_AS_CAPTION = 1u << 18,
  FLAG_PROMPT_ASKS = 1u << 19,
  FLAG_PROMPT_OK_CANCEL = 1u << 20,
  // The stub ends with the setup command's exit code, or with the codes of stub/globals.h,
  // instead of always with 0. Bits 24 to 31 are unused by every other builder of the format.
  FLAG_EXIT_CODE = 1u << 24,
};

// Configuration block limits.
enum : uint32_t {
  CONFIG_MAX_COMPRESSED = 1500,
  CONFIG_MAX_INFLATED = 2112,
};

// The stub's own parameter block. Nothing in the stub writes it: the builder patches it in the
// file after linking, so it is read through a volatile view that keeps the compiler from folding
// in the values it had at link time.
extern volatile StubParams *const g_params;
