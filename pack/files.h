// Files and folders by UTF-8 path, the same way on every system. Every place where the builder
// opens, examines, lists, renames or removes something goes through here.
//
// On Windows each call converts the path to UTF-16 and makes it absolute with the \\?\ prefix
// (\\?\UNC\ for a share) before it reaches the wide functions of the system, so that names in any
// language and paths longer than MAX_PATH (260 characters) work; a path that already starts with
// \\?\ is used as it is. Elsewhere the path's bytes are used as they are.
//
// Paths are kept and shown as the user gave them; only these functions see the system's form.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace mvpack::files {

// What a path names.
struct Facts {
  enum Kind { Missing, File, Folder, Other } kind = Missing;
  bool link = false; // the path itself is a symbolic link (on Windows: a reparse point)
  uint64_t size = 0; // files only
  int64_t mtime = 0; // last modification, seconds since 1970 (UTC)
};
// What is at path; with follow, what a link leads to. Missing also when the path cannot be
// examined; err then says why.
Facts facts(const std::string &path, bool follow = true, std::string *err = nullptr);
bool is_folder(const std::string &path);

// The names in a folder, without "." and "..", in no particular order. nullopt, with err, when
// the folder cannot be read.
std::optional<std::vector<std::string>> list(const std::string &dir, std::string *err);

// The absolute path with every link resolved, in the system's own form; nullopt, with err, when
// it does not exist or cannot be resolved.
std::optional<std::string> canonical(const std::string &path, std::string *err = nullptr);
// The absolute form of a path as a user writes it (no \\?\ prefix added), "." and ".." resolved;
// links are left as they are.
std::string absolute(const std::string &path);
// The components of a canonical path, for comparisons.
std::vector<std::string> components(const std::string &path);

// dir and name with the system's separator between them.
std::string join(const std::string &dir, const std::string &name);
// The folder part of a path ("" for a bare name) and the last component.
std::string parent(const std::string &path);
std::string name_of(const std::string &path);
// True for a path that does not depend on the current folder (on Windows also "C:x" and "\x").
bool is_absolute(const std::string &path);

// fopen() by UTF-8 path; mode as fopen takes it ("rb", "wb", "w+b"). null, with err, on failure.
FILE *open(const std::string &path, const char *mode, std::string *err = nullptr);
// Puts from in to's place, replacing a file there. false, with err, on failure.
bool rename(const std::string &from, const std::string &to, std::string *err = nullptr);
bool remove_file(const std::string &path);
bool make_folder(const std::string &path, std::string *err = nullptr);
// Removes a folder with everything below it; links are removed, never followed.
void remove_tree(const std::string &path);
// True when a and b name the same existing file (another spelling, a hard link, a link).
bool same_file(const std::string &a, const std::string &b);

// An environment variable's value (UTF-8); nullopt when it is not set.
std::optional<std::string> env(const std::string &name);

// The path of a file that is being written, kept so that remove_now() can take it away from a
// signal handler without allocating. Empty string: none.
void set_doomed(const std::string &path);
// Removes the file named by set_doomed() at once. Safe to call from a signal handler.
void remove_doomed_now();

} // namespace mvpack::files
