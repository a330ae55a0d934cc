// The builder's own version: what "mvpack --version" prints and what mvpack.exe's version
// resource says.
#pragma once

#define MVPACK_VERSION_MAJOR 1
#define MVPACK_VERSION_MINOR 0
#define MVPACK_VERSION_PATCH 0
#define MVPACK_VERSION "1.0.0"
