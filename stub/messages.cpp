#include "stub/messages.h"

#include <windows.h>

#include "archive/inflate.h"
#include "stub/msgdata.h"
#include "stub/seams.h"
#include "stub/texts.h"
#include "ui/recover.h"

static uint8_t *g_table; // the loaded message table, MSG_LOADED_SIZE bytes

void load_message_table() {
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
  g_table = table;
}

const char *msg(unsigned n) {
  return (const char *)g_table + g_msg_offsets[n];
}

uint8_t *password_template() {
  uint8_t *buf = (uint8_t *)mem_alloc(PWD_BUFFER_SIZE);
  if (!buf)
    fatal_error(g_no_memory_resources);
  inflate_memory(g_pwd_deflated, g_pwd_deflated_size, buf, PWD_BUFFER_SIZE, nullptr);
  return buf;
}

void free_message_table() {
  mem_free(g_table);
  g_table = nullptr;
}
