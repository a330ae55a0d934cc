// Package description files: one INI file, kept beside a product's sources, that gives every
// option of a package build.
//
//   ; Setup of the sample product
//   [package]
//   stub = ..\build\stub.exe
//   dir = files
//   output = out\SETUP.EXE
//   setup-command = SETUP.EXE /S
//   title = Beispiel
//   dialog-text = Installiert das Beispiel.\nBitte warten.
//   auto-start = yes
//   password-env = SETUP_PASSWORD
//
//   [version-info]
//   FileVersion = 2.1.0.7
//
// The keys are the names of the options of "mvpack build" (pack/options.h) without "--", so
// every option is a key without code here: switches take yes/no (true/false, on/off, 1/0),
// numbers are written as on the command line, paths relative to the file's folder, and texts
// with "\n" for a line break and "\\" for a backslash (double quotes around a value keep its
// outer blanks). Options of KEY=VALUE pairs get a section of their own name. Keys and section
// names are matched without regard to case. The file is UTF-8; a byte order mark is skipped.
#pragma once
#include "pack/options.h"

#include <string>
#include <vector>

namespace mvpack {

// The settings of a description file, in its order, each with "PATH:LINE" as where. Throws Error
// naming the file and the line for anything that is not a section, a "key = value" line, a
// comment (';' or '#' first) or a blank line; for a key no option has, one given twice, one that
// a description file may not give (the password), a value the option cannot take, and text that
// is not UTF-8.
std::vector<Setting> parse_description(const std::string &content, const std::string &path);
// Reads the file and parses it.
std::vector<Setting> read_description(const std::string &path);

// A text as a description file writes it, so that parse_description reads back the same text:
// backslashes doubled, line breaks (CR LF or LF) as "\n", double quotes around a value that
// starts with one or with or ends in a blank.
std::string ini_text(const std::string &utf8);

// The description file of an existing package (package_path names it): every option it was built
// with that the package records, with stub-from naming the package itself (by absolute path)
// and the input and the output left for the user to give. Throws Error when the package's
// parameter block or configuration block cannot be read.
std::string describe_package(const Bytes &package, const std::string &package_path);

} // namespace mvpack
