// The compressed message table and dialog templates. The data is generated at build time by
// tools/msgtable.py from stub/messages.txt; the generated source asserts that the sizes, entry
// numbers and control ids below are the ones the tool laid out.
//
// The message block inflates to the texts of the entries below MSG_MAIN_TEMPLATE (code page 850,
// each NUL-terminated, in entry order) followed by the main dialog template, entry
// MSG_MAIN_TEMPLATE. The password dialog block inflates to the password dialog template. Both are
// raw DEFLATE streams.
#pragma once
#include <stdint.h>

enum : uint32_t {
  MSG_OFFSET_COUNT = 61,
  // Length of the text part, a multiple of 4 so that the template behind it is DWORD aligned.
  MSG_TEXT_SIZE = 1828,
  MAIN_TEMPLATE_SIZE = 306,
  MSG_INFLATED_SIZE = MSG_TEXT_SIZE + MAIN_TEMPLATE_SIZE,
  // The loaded table: one zero-filled block with two guard bytes at its very end that catch an
  // inflated block longer than expected.
  MSG_LOADED_SIZE = 6231,
  MSG_GUARD1_OFFSET = MSG_LOADED_SIZE - 2,
  MSG_GUARD2_OFFSET = MSG_LOADED_SIZE - 1,
  MSG_GUARD1_VALUE = 0xDE,
  MSG_GUARD2_VALUE = 0xAD,
  // The start-up sequence copies this many bytes from the main template (MSG_MAIN_TEMPLATE),
  // more than the template holds;
  // the loaded block is zero behind the template for at least that far.
  MAIN_TEMPLATE_COPY = 1024,
  PWD_TEMPLATE_SIZE = 446,
  PWD_BUFFER_SIZE = 600,
};

static_assert(MSG_TEXT_SIZE + MAIN_TEMPLATE_COPY <= MSG_GUARD1_OFFSET,
              "the template copy must stay in front of the guard bytes");

// Offset of each entry inside the inflated message block; [MSG_MAIN_TEMPLATE] is the main dialog
// template's offset, which is also the length of the text part.
extern const uint32_t g_msg_offsets[MSG_OFFSET_COUNT];
extern const uint8_t g_msg_deflated[];
extern const uint32_t g_msg_deflated_size;
extern const uint8_t g_pwd_deflated[];
extern const uint32_t g_pwd_deflated_size;

// Entry numbers of the message table that the stub looks up.
enum : uint32_t {
  MSG_INCOMPLETE = 0,
  MSG_INSERT_DISK = 1,
  MSG_INSERT_LAST = 2,
  MSG_BAD_LABEL = 4,
  MSG_NO_PASSWORD = 5,
  MSG_WRONG_PASSWORD = 6,
  MSG_SW_NOAUTO = 7,
  MSG_SETUP = 8,
  MSG_SW_WAIT = 9,
  MSG_FERTIG = 10,
  MSG_CONFIRM_DONE = 11,
  MSG_CONFIRM_ABORT = 12,
  MSG_SW_AUTO = 13,
  MSG_NEED_WIN32 = 14,
  MSG_NO_TEMPDIR = 15,
  MSG_STILL_ACTIVE = 17,
  MSG_NO_COMMAND = 18,
  MSG_DELETING = 19,
  MSG_ASK_CANCEL = 20,
  MSG_CANCELLED = 22,
  MSG_RUN_FAILED = 23,
  MSG_CHDIR_FAILED = 24,
  MSG_TEMP_SUFFIX = 27,
  MSG_CANT_CREATE_FILE = 38,
  MSG_BAD_METHOD = 39,
  MSG_BAD_CRC = 40,
  MSG_BAD_HEADER = 41,
  MSG_CANT_CREATE_DIR = 42,
  MSG_DECOMPRESSING = 44,
  MSG_WRITE_ERROR = 45,
  MSG_READ_ERROR = 46,
  MSG_IO_ERROR = 47,
  MSG_ZIP_CHANGED = 49,
  MSG_INFO_FORMAT = 50,
  MSG_BAD_DRIVE = 56,
  MSG_MAIN_TEMPLATE = 60,
};

// Control ids of the two dialog templates (besides IDOK and IDCANCEL).
enum : unsigned {
  ID_ICON = 120,     // main dialog: the package icon
  ID_TEXT = 101,     // main dialog: the dialog text
  ID_INFO = 112,     // main dialog: the Info button
  ID_STATUS = 109,   // main dialog: the status line
  ID_METER = 201,    // main dialog: the progress meter, window class "Meter"
  ID_PWD_TEXT = 401, // password dialog: the request text
  ID_PWD_EDIT = 402, // password dialog: the password field
};
