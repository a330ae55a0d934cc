#include "archive/output.h"

#include "archive/inflate.h"

uint32_t g_remaining;
uint32_t g_byte_count;
uint32_t g_last_update;
volatile bool g_meter_visible;
HFILE g_out_file = HFILE_ERROR;
char g_out_name[OUTPATH_SIZE];

// TODO(extraction): member output.
uint32_t input_refill() {
  g_in_count = 0;
  return 0;
}
void output_block_handler() {}
void make_output_path() {}
void create_folders(const char *path) {
  (void)path;
}
void extract_member() {}
void decompression_status(char *buf, uint32_t cap) {
  if (cap)
    buf[0] = 0;
}
void show_status_line() {}
bool path_exists(const char *path) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path, &fd);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  FindClose(h);
  return true;
}
int create_folder(const char *path) {
  return CreateDirectoryA(path, nullptr) ? 0 : 1;
}
int change_folder(char *path) {
  return SetCurrentDirectoryA(path) ? 0 : 1;
}
