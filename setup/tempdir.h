// The temporary folder: chosen when the dialog opens, created when the setup starts.
#pragma once
#include "stub/globals.h"

extern char g_temp_path[PATH_SIZE];

void choose_temp_folder();
bool create_temp_folder();
