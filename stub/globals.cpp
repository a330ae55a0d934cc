#include "stub/globals.h"

HINSTANCE g_instance;
HCURSOR g_busy_cursor;
HCURSOR g_normal_cursor;
DWORD g_version;
HMODULE g_shell_lib;
FARPROC g_shell_execute;
char g_module_path[PATH_SIZE];
HICON g_package_icon;
ConfigStrings *g_config;
char *g_msgbuf;
uint32_t g_flags;
bool g_wait_mode;
bool g_auto_mode;
bool g_spanned;
bool g_stub_volumes;
HFILE g_package = HFILE_ERROR;
uint8_t *g_in_block;
uint8_t *g_out_block;
