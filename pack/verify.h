// Reading a package the way the stub reads it, from files that are never held whole in memory:
// "mvpack verify" makes every check of the stub's start-up and of an extraction run without
// writing anything (member data inflated and CRC-checked), "mvpack list" shows the members as
// the stub will name them. Diskette sets are read volume by volume, as the stub asks for them.
#pragma once
#include "pack/names.h"
#include "pack/pack.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mvpack {

// One file of a package, read at any position.
class Source {
public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Reads up to n bytes from pos; fewer only at the end of the file. Throws Error when the file
  // cannot be read.
  virtual size_t read_at(uint64_t pos, uint8_t *out, size_t n) = 0;
};
// A file on disk (path in UTF-8); throws Error when it cannot be opened.
std::unique_ptr<Source> file_source(const std::string &path);
std::unique_ptr<Source> memory_source(Bytes bytes);

// The files of a package: the one with the stub, and for a diskette set its volumes.
struct PackageFiles {
  std::string name;            // for the report: the package, or disk 1's file
  std::unique_ptr<Source> exe; // the package, or disk 1's file that holds the stub
  // Disk n's volume file, named like exe with the extension ext (".EXE" or ".ZIP"), or null when
  // the set has no such file; *where then says where it was looked for.
  std::function<std::unique_ptr<Source>(unsigned n, const std::string &ext, std::string *where)>
      volume;
  // Disk n's volume label, or nothing when the set does not record labels.
  std::function<std::optional<std::string>(unsigned n)> label;
};
// A package file, or a diskette set given by disk 1's file, disk 1's folder or the set's folder
// (the folder that holds disk1, disk2, ... as "mvpack build --span" writes them). Throws Error when
// there is nothing to read.
PackageFiles open_package(const std::string &path);
// A single package in memory.
PackageFiles memory_package(Bytes package);
// A diskette set in memory, as span() lays it out.
PackageFiles memory_set(const std::vector<Disk> &disks);

// A member as the stub's walk meets it.
struct MemberInfo : HeaderFields {
  StoredName name;
  NameView view;
  unsigned disk = 0;   // diskette of the local header (1-based); 0 when not spanned
  uint64_t offset = 0; // of the local header in its file
  enum Data { Unread, Good, Bad, Locked } data = Unread; // Locked: encrypted, no password
};

struct ReadOptions {
  bool check_data = true;              // false: the headers only (list)
  std::optional<std::string> password; // as the stub would hold it: code page 1252
};

struct PackageReport {
  bool ok = false;
  std::string text; // one fact per line
  std::vector<std::string> problems;
  std::vector<MemberInfo> members; // in the order of the walk
  size_t locked = 0;               // encrypted members whose data was not checked
};

// Reads the package as the stub does at start-up and in an extraction run: parameter block,
// stub CRC, configuration block, end record, then the walk over the archive with every member's
// name, method, sizes and (with check_data) data, and the comparison with the central directory
// that ZIP tools read. Every problem names its member. Memory stays bounded whatever the
// package's size: member data streams through in pieces.
PackageReport verify_package(PackageFiles &files, const ReadOptions &opt);

// The members of a report as a table, one line each, in UTF-8.
std::string member_table(const PackageReport &report);

// "mvpack verify [--password PW] PACKAGE" and "mvpack list PACKAGE": the report on stdout, each
// problem again on stderr; 0 when there is none, else 1. Wrong use throws UsageError.
int verify_command(const std::vector<std::string> &args);
int list_command(const std::vector<std::string> &args);

} // namespace mvpack
