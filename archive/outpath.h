// Output paths below the temporary folder, and the walk over the folders on such a path.
#pragma once
#include <stdint.h>

enum : uint32_t {
  // Member names and output paths: 263 characters and the NUL. A character is a byte of an ANSI
  // name, a UTF-16 unit of a UTF-8 name (which the wide file functions take in UTF-16).
  OUTPATH_SIZE = 264,
  // The bytes that a UTF-8 name or path of OUTPATH_SIZE - 1 units can take: at most three a unit
  // (a four-byte sequence is two units).
  OUTPATH_BYTES = 3 * (OUTPATH_SIZE - 1) + 1,
};

enum : int {
  OUTPATH_OK = 0,
  OUTPATH_TOO_LONG = 1, // the path would not fit OUTPATH_SIZE; nothing is cut short
  OUTPATH_UNSAFE = 2,   // the name could reach outside the temporary folder
};

// Checks a member name as it will be joined to the temporary folder. The name is ANSI bytes (an
// OEM name after its conversion, or a folder entry's name as stored) or UTF-8 (a name whose
// member has general-purpose bit 11, checked after it has been decoded). Every rule looks only
// at ASCII bytes, which never occur inside a UTF-8 multibyte sequence, so one byte-wise check
// serves both; the one exception, the superscript digits below, is matched in both encodings.
//
// One leading '/' or '\' is allowed (it is dropped or harmless). Refused are:
//   - a second leading separator (a rooted or network name) and any ':' (drive letters,
//     alternate streams);
//   - the characters < > " | ? * and the control bytes 1 to 31, which no Windows file name holds;
//   - a component whose last character is a dot or a blank, other than "." itself: the system
//     strips them, so "a.txt." would overwrite "a.txt", and ".." or "..." (which older systems
//     take as two levels up) reach outside;
//   - a component that names a device, in any case: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to
//     LPT9, CONIN$, CONOUT$ and CLOCK$, alone or followed by blanks or an extension ("nul.txt",
//     "aux .c", "LPT1."). COM and LPT with a superscript 1, 2 or 3 (0xB9, 0xB2, 0xB3 in code
//     page 1252; C2 B9, C2 B2, C2 B3 in UTF-8) are devices too on the NT family, whose path
//     parser takes those as digits. COM0 and LPT0 (reserved by the platform's naming rules, though
//     today's NT parser does not take them as devices) and CLOCK$ (a device of the DOS-based
//     Windows 95 family) are refused as well: no real package needs these names.
int check_member_name(const char *name);

// Builds the output path of a file member: the folder, a backslash unless the folder ends with
// '\' or '/', and the name without one leading '/' or '\'; then every '/' of it becomes '\'.
// With utf8, folder and name are well-formed UTF-8 and the path's length counts in UTF-16 units;
// otherwise in bytes. out holds OUTPATH_SIZE bytes (OUTPATH_BYTES with utf8) and may be the
// name's own buffer. On an error out is left unchanged.
int build_output_path(const char *folder, const char *name, char *out, bool utf8 = false);

// The path of a folder entry: the folder, a backslash unless the folder ends with '\' or '/',
// and the name as stored. Same checks and buffer rules as build_output_path.
int build_folder_entry_path(const char *folder, const char *name, char *out, bool utf8 = false);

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
  char path[OUTPATH_BYTES]; // working copy, cut at the current separator
  uint32_t pos;             // start of the part not yet walked
  uint32_t end;             // offset of the file name part
  uint32_t cut;             // offset of the current cut
  bool cut_pending;         // path[cut] holds the NUL of the last yielded prefix
};

// False, with an empty walk, when path does not fit OUTPATH_BYTES.
bool folder_walk_begin(FolderWalk *w, const char *path);
// The next prefix (valid until the following call), or null when the walk is done. Separators
// behind yielded prefixes are put back as backslashes.
const char *folder_walk_next(FolderWalk *w);
