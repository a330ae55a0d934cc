// Diskettes for the Win32 tests: drive A: is a removable drive whose contents are a folder. A swap
// goes through the system's mount manager, so a program that is already running sees the new
// diskette (and its label) at its next volume query.
#pragma once
#include <string>

namespace diskette {

// Makes folder (a Windows path on a mapped drive) the diskette in drive A:. The folder's label is
// the text of its ".windows-label" file. True when the mount manager took the change and the drive
// then shows the label the folder carries.
bool insert(const std::string &folder);
// Puts an empty diskette without a label back into drive A:.
bool eject();
// The label the system reports for drive A:; false when it cannot read one.
bool label(std::string *text);
// Writes or removes (remove == true) the label file of a diskette folder.
bool set_label(const std::string &folder, const std::string &text, bool remove = false);

} // namespace diskette
