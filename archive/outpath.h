// Output paths below the temporary folder, and the walk over the folders on such a path.
#pragma once
#include <stdint.h>

enum : uint32_t { OUTPATH_SIZE = 264 }; // member names and output paths: 263 bytes and the NUL

enum : int {
  OUTPATH_OK = 0,
  OUTPATH_TOO_LONG = 1, // the path would not fit OUTPATH_SIZE; nothing is cut short
  OUTPATH_UNSAFE = 2,   // the name could reach outside the temporary folder
};

// Checks a member name as it will be joined to the temporary folder. One leading '/' or '\' is
// allowed (it is dropped or harmless); refused are a second leading separator (a rooted or
// network name), any ':' (drive letters, alternate streams), and any component made of dots and
// blanks only with two or more dots ("..", and "..." which older systems take as two levels up).
int check_member_name(const char *name);

// Builds the output path of a file member: the folder, a backslash unless the folder ends with
// '\' or '/', and the name without one leading '/' or '\'; then every '/' of it becomes '\'. out
// holds OUTPATH_SIZE bytes and may be the name's own buffer. On an error out is left unchanged.
int build_output_path(const char *folder, const char *name, char *out);

// The path of a folder entry: the folder, a backslash unless the folder ends with '\' or '/',
// and the name as stored. Same checks and buffer rules as build_output_path.
int build_folder_entry_path(const char *folder, const char *name, char *out);

// The position just after the last '\' or '/' of path, or path itself when there is none. A
// separator in the first position is not looked at.
const char *file_name_part(const char *path);

// Drops a trailing backslash unless the character before it is a backslash or a colon, so that
// C:\TEMP\ becomes C:\TEMP while C:\ stays. A lone backslash becomes empty.
void trim_trailing_backslash(char *path);

// Walk over the folders on a path, from the outside in. Each step yields the path cut at its
// next separator; the caller creates that folder when it does not exist. The server and share of
// a \\server\share\ path, a leading separator and a bare drive such as "C:" are never yielded.
// For a path that ends in a separator the last folder is yielded too; the file name part is not.
struct FolderWalk {
  char path[OUTPATH_SIZE]; // working copy, cut at the current separator
  uint32_t pos;            // start of the part not yet walked
  uint32_t end;            // offset of the file name part
  uint32_t cut;            // offset of the current cut
  bool cut_pending;        // path[cut] holds the NUL of the last yielded prefix
};

// False, with an empty walk, when path does not fit OUTPATH_SIZE.
bool folder_walk_begin(FolderWalk *w, const char *path);
// The next prefix (valid until the following call), or null when the walk is done. Separators
// behind yielded prefixes are put back as backslashes.
const char *folder_walk_next(FolderWalk *w);
