#include "stub/globals.h"

HINSTANCE g_instance;
uint32_t g_flags;
ConfigStrings *g_config;
char *g_msgbuf;
bool g_wait_mode;
bool g_auto_mode;
HICON g_package_icon;
HWND g_main_window;
bool g_quiet;
uint32_t g_exit_code;
