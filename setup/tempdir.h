// The temporary folder: chosen when the dialog opens, created when the setup starts.
#pragma once
#include "stub/globals.h"

// Its path: chosen when the main dialog opens (choose_temp_folder), replaced by a fallback when
// it cannot be made (create_temp_folder). Read by the main dialog, which extracts into it,
// starts the setup command there and removes it.
extern char g_temp_path[PATH_SIZE];

void choose_temp_folder();
bool create_temp_folder();
