// Shared helpers of the Win32 tests: where things are, fresh work folders, small file utilities.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace bench {

// The Win32 build folder and the source tree as Windows paths: the bench passes them in
// MV_WIN_BINARY_DIR and MV_WIN_SOURCE_DIR (so that it can show them through another path); the
// folders the build was configured in are the default. Tests only read from them: whatever a
// test writes, or whatever path length it depends on, lies below work_root().
std::string binary_dir();
std::string source_dir();
// The stub as built.
std::string stub_path();
// A path of the test programs (tests/wine/prog_*.cpp), e.g. prog_path("prog_setup").
std::string prog_path(const std::string &name);
// A DLL of the tests (tests/wine/dll_*.cpp), e.g. dll_path("dll_mark").
std::string dll_path(const std::string &name);

// The short, fixed folder every test works in (C:\mvt on the prefix's own drive), so that the
// paths a test builds are as long as the test means, wherever the project is cloned.
std::string work_root();
// An empty folder below work_root() for one test; whatever it held before is removed.
std::string fresh_dir(const std::string &name);
// Creates nested folders below parent until the path is exactly n characters long and returns
// it; "" when parent is too long for that.
std::string folder_of_length(const std::string &parent, size_t n);

std::string join(const std::string &a, const std::string &b);
bool write_file(const std::string &path, const std::string &bytes);
bool read_file(const std::string &path, std::string *bytes);
bool exists(const std::string &path);
bool is_dir(const std::string &path);
// Removes a folder with everything in it (read-only files included, and names beyond the ANSI
// code page). A link to a folder is removed as a link; what it points at stays.
void remove_tree(const std::string &path);
// Relative paths of every file and folder below root, folders ending in a backslash, sorted.
std::vector<std::string> list_tree(const std::string &root);

// Names beyond the ANSI code page, through the wide functions: UTF-8 to UTF-16 and back, and
// list_tree and read_file for paths and names in UTF-8 (an ASCII path is the same in both).
std::wstring widen_utf8(const std::string &utf8);
std::string utf8_of(const std::wstring &w);
std::vector<std::string> list_tree_utf8(const std::string &root);
bool read_file_utf8(const std::string &path, std::string *bytes);

// The Windows folder (the prefix's C:\windows under Wine).
std::string windows_dir();
// Folders directly in dir whose names match the wildcard pattern, as full paths, sorted.
std::vector<std::string> folders(const std::string &dir, const std::string &pattern);

// The quoted command line that starts a program with the given tail appended.
std::string command(const std::string &program, const std::string &tail = "");

} // namespace bench
