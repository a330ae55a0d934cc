#include "stub/package.h"

#include "archive/crc32.h"
#include "archive/inflate.h"
#include "archive/input.h"
#include "archive/output.h"
#include "archive/span.h"
#include "archive/walk.h"
#include "stub/globals.h"
#include "stub/messages.h"
#include "stub/msgdata.h"
#include "stub/params.h"
#include "stub/seams.h"

enum : uint32_t {
  CONFIG_WORK_SIZE = CONFIG_MAX_COMPRESSED + CONFIG_MAX_INFLATED, // 3612
  PE_OFFSET_FIELD = 60,
  PE_HEADERS_SIZE = 248, // PE signature, file header, optional header
};

static uint32_t read_u32(const uint8_t *p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads the stub region again and compares its CRC with the one the builder stored.
static void integrity_check() {
  uint32_t n = g_params->archive_offset;
  if (n < 8)
    header_error();
  uint8_t *block = (uint8_t *)mem_alloc(n);
  if (!block || _llseek(g_package, 0, 0) != 0 || _lread(g_package, block, n) != n)
    header_error();
  uint32_t p = 0;
  for (;; ++p) {
    if (p > n - 8)
      header_error();
    uint32_t i = 0;
    while (i < 8 && block[p + i] == g_params->signature[i])
      ++i;
    if (i == 8)
      break;
  }
  // The CRC field is taken as zero; a signature at the very end of the region leaves (part of)
  // the field outside the block, where it does not count anyway.
  for (uint32_t i = p + 8; i < p + 12 && i < n; ++i)
    block[i] = 0;
  uint32_t s = 0;
  if (g_flags & FLAG_CRC_SKIPS_HEADERS) {
    // The first section header; an offset outside the block fails the check.
    if (n < PE_OFFSET_FIELD + 4)
      header_error();
    uint32_t pe = read_u32(block + PE_OFFSET_FIELD);
    if (pe >= n || n - pe <= PE_HEADERS_SIZE)
      header_error();
    s = pe + PE_HEADERS_SIZE;
  }
  crc_start();
  crc_update(block + s, n - s);
  if (crc_result() != g_params->stub_crc)
    header_error();
  mem_free(block);
}

// Inflates the message table and converts its texts; every failure is the header error.
static void load_message_table() {
  uint8_t *buf = (uint8_t *)mem_alloc(MSG_LOADED_SIZE);
  if (!buf)
    header_error();
  buf[MSG_GUARD1_OFFSET] = MSG_GUARD1_VALUE;
  buf[MSG_GUARD2_OFFSET] = MSG_GUARD2_VALUE;
  // The inflater is bounded to the guard bytes: output that would run into them is refused, and
  // a refused or undecodable block counts as damage just like changed guard bytes.
  if (inflate_memory(g_msg_deflated, g_msg_deflated_size, buf, MSG_GUARD1_OFFSET, nullptr) !=
          INFLATE_OK ||
      buf[MSG_GUARD1_OFFSET] != MSG_GUARD1_VALUE || buf[MSG_GUARD2_OFFSET] != MSG_GUARD2_VALUE)
    header_error();
  OemToCharBuffA((const char *)buf, (char *)buf, g_msg_offsets[MSG_MAIN_TEMPLATE]);
  uint8_t *table = (uint8_t *)mem_alloc(MSG_LOADED_SIZE);
  if (!table)
    header_error();
  for (uint32_t i = 0; i < MSG_LOADED_SIZE; ++i)
    table[i] = buf[i];
  mem_free(buf);
  g_msg_table = table;
}

// Inflates the configuration block and copies its strings into their buffers.
static void read_config() {
  uint32_t at = g_params->config_offset;
  if (at == 0)
    return;
  if (g_spanned)
    request_disk(1, true);
  uint32_t length = g_params->archive_offset - at;
  // A block that lies behind the archive or is larger than its input area is refused.
  if (at > g_params->archive_offset || length > CONFIG_MAX_COMPRESSED)
    header_error();
  uint8_t *work = (uint8_t *)mem_alloc(CONFIG_WORK_SIZE);
  if (!work || (uint32_t)_llseek(g_package, (LONG)at, 0) != at ||
      _lread(g_package, work, length) != length)
    header_error();
  // A block that does not decode, inflates to more than its output area or holds a string too
  // long for its buffer is refused like any other damage of the package head.
  uint32_t produced = 0;
  if (inflate_memory(work, length, work + CONFIG_MAX_COMPRESSED, CONFIG_MAX_INFLATED, &produced) !=
          INFLATE_OK ||
      !config_parse(work + CONFIG_MAX_COMPRESSED, produced, g_flags, g_config))
    header_error();
  mem_free(work);
  g_package_icon = LoadIconA(g_instance, MAKEINTRESOURCEA(1));
}

static void end_record_check() {
  uint32_t at = g_params->end_record_offset;
  if (g_spanned || at == 0)
    return;
  char sig[4];
  if ((uint32_t)_llseek(g_package, (LONG)at, 0) != at || _lread(g_package, sig, 4) != 4 ||
      sig[0] != g_sigs[SIG_END][0] || sig[1] != g_sigs[SIG_END][1] ||
      sig[2] != g_sigs[SIG_END][2] || sig[3] != g_sigs[SIG_END][3])
    fatal_error(msg(MSG_ZIP_CHANGED));
}

void package_init() {
  signature_setup();
  crc_build_table();
  g_package = _lopen(g_module_path, OF_READ | OF_SHARE_DENY_WRITE);
  if (g_package == HFILE_ERROR)
    header_error();
  if (g_params->stub_crc != 0)
    integrity_check();
  g_spanned = (g_flags & FLAG_SPANNED) != 0;
  g_stub_volumes = (g_flags & FLAG_STUB_VOLUMES) != 0;
  g_window = (uint8_t *)mem_alloc(WINDOW_ALLOC);
  g_in_block = (uint8_t *)mem_alloc(READ_AHEAD_ALLOC);
  g_out_block = (uint8_t *)mem_alloc(OUT_ALLOC);
  if (!g_window || !g_in_block || !g_out_block)
    header_error();
  load_message_table();
  if (g_spanned)
    request_disk(1, true);
  read_config();
  end_record_check();
}
