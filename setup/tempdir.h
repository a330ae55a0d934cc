// The temporary folder: chosen when the dialog opens, created when the setup starts.
#pragma once
#include "stub/globals.h"

// Its path: chosen when the main dialog opens (choose_temp_folder), replaced by a fallback when
// it cannot be made (create_temp_folder). Read by the main dialog, which extracts into it,
// starts the setup command there and removes it.
extern char g_temp_path[PATH_SIZE];
// g_temp_path names a folder that this run made: written by create_temp_folder. Only such a
// folder is ever removed; the name reserved when the dialog opened may have been taken by
// someone else before the setup started.
extern bool g_temp_made;

void choose_temp_folder();
bool create_temp_folder();
