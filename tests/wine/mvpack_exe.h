// mvpack.exe as a Windows user runs it, for the Win32 tests: started with a command line in
// UTF-16 (so that any name reaches it), its output collected; files by UTF-8 path through the
// wide functions with the \\?\ prefix, so that a test can make and read trees whose paths are
// longer than MAX_PATH (the harness's own helpers take ANSI paths of at most MAX_PATH).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace mvexe {

// The builder as built for Windows.
std::string path();

struct Result {
  bool ended = false; // within the time-out
  DWORD code = 0;
  std::string out; // what it wrote to stdout and stderr (UTF-8)
};
// Runs program with the command-line tail, in the folder cwd (empty: this one). env adds or
// replaces variables ("NAME=VALUE", UTF-8).
Result run(const std::string &program, const std::string &tail,
           const std::vector<std::string> &env = {}, const std::string &cwd = "",
           DWORD timeout_ms = 120000);
// mvpack.exe with the arguments.
Result mvpack(const std::string &args, const std::vector<std::string> &env = {},
              const std::string &cwd = "");
// An argument quoted for a Windows command line.
std::string arg(const std::string &s);

std::wstring wide(const std::string &utf8);
std::string utf8(const std::wstring &w);

// Writes a file, making the folders on its way.
bool put_file(const std::string &path, const std::string &bytes);
bool get_file(const std::string &path, std::string *bytes);
bool make_folders(const std::string &path);
// Every file and folder below root, relative, '\' separators, folders ending in '\', sorted.
std::vector<std::string> list_tree(const std::string &root);
void remove_tree(const std::string &path);

// The Linux path of a path under Wine (the Linux side of drive C: or Z:).
std::string unix_path(const std::string &path);

} // namespace mvexe
