// Member names as the stub will create them: the stub's own name rules (check_member_name, the
// function the stub calls), its code page conversions, and the names that meet on Windows. The
// build-time checks, info, list and verify all judge names here, so the builder refuses exactly
// what the stub would refuse.
#pragma once
#include "pack/pack.h"

#include <string>
#include <vector>

namespace mvpack {

// Names come as StoredName (pack.h): the bytes as an archive stores them, code page 850 or, with
// general-purpose bit 11 (utf8), UTF-8.

// What the stub makes of a stored name.
struct NameView {
  // The name as the stub creates it, in UTF-8: a plain file name converted from code page 850,
  // a plain folder entry's bytes read as code page 1252 (the stub makes folder entries from the
  // name as stored), a bit-11 name as it is. Bytes that are no character show as \xNN, control
  // characters escaped the same way.
  std::string shown;
  bool folder = false;      // a folder entry: the name ends in '/' or '\'
  bool beyond_1252 = false; // has characters outside code page 1252: the Windows 95 family, which
                            // converts UTF-8 names to the ANSI code page, refuses it
  std::string problem;      // why the stub refuses the name or creates it under another name;
                            // empty when it takes the name as it is
};
NameView view_name(const StoredName &name);

// The length of a stored name as the stub holds it against MEMBER_NAME_MAX: the bytes of a code
// page 850 name, the UTF-16 units of a UTF-8 one (which the stub creates with the wide functions).
size_t name_length(const StoredName &name);
// The words for that length in messages: "264 bytes", "300 characters (UTF-16 units)".
std::string name_length_text(const StoredName &name);

// The name for messages: NameView::shown in double quotes.
std::string quoted_name(const StoredName &name);

// Every problem of an archive's names: in member order each name's own (view_name) and each
// member that names the same file as an earlier one on Windows (same_windows_name); then each
// file member where another member needs a folder of that name. Each problem names its members:
// member "a/nul.txt": ... Names with a problem of their own take no part in the comparisons.
std::vector<std::string> name_problems(const std::vector<StoredName> &names);

// The key under which Windows finds a path given in UTF-8: '/' and '\' alike, the leading
// separator, empty and "." components dropped, and letters in upper case. Case is folded for
// ASCII, Latin-1 and the rest of code page 1252, Latin Extended-A, Latin Extended Additional,
// Greek, Cyrillic, Armenian and the fullwidth Latin letters, as the NTFS upper-case table does
// for them. Not folded: title-case digraphs, Latin Extended-B, Georgian, Cherokee, Deseret and
// other scripts with case, and no two spellings of one character (precomposed and combining
// forms) are taken as equal, which matches Windows, which does not normalise names. Names that
// end in dots or blanks, which Windows would trim, never get this far: the name rules refuse them.
std::string windows_name_key(const std::string &utf8);
inline bool same_windows_name(const std::string &a, const std::string &b) {
  return windows_name_key(a) == windows_name_key(b);
}

} // namespace mvpack
