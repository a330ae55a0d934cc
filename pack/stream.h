// Building an archive from files: the folder scan with its name and link rules, and the writer
// that compresses members on all cores and streams them into a package or an archive, so that
// memory stays bounded by the number of workers, not by the size of the tree.
#pragma once
#include "pack/pack.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mvpack {

// One member to be, as the scan found it.
struct SourceEntry {
  std::string rel;  // UTF-8 with '/' separators, as found; folders end in '/'
  std::string path; // the file to read (UTF-8)
  std::string name; // as stored: code page 850, or UTF-8 when utf8; folders end in '/'
  bool folder = false;
  bool utf8 = false; // general-purpose bit 11
  uint64_t size = 0;
  int64_t mtime = 0; // seconds since 1970, UTC, capped by SOURCE_DATE_EPOCH
};

struct ScanOptions {
  bool oem_names_only = false; // refuse names that need UTF-8
  bool follow_links = false;   // also follow links that lead out of the folder
};

// Every file below dir, and a folder entry for each folder without anything inside, sorted by
// name. Symbolic links are followed when their target lies inside dir (links to folders too,
// which then appear under both names); a link out of dir is refused unless follow_links, a
// dangling link or a loop always. Collects every problem (names the extractor cannot store or
// refuses, links, files of 4 GiB or more, special files, the format's count and total size
// limits) and throws one Error that lists them all; an empty folder is an error too.
std::vector<SourceEntry> scan_folder(const std::string &dir, const ScanOptions &opt);

// SOURCE_DATE_EPOCH from the environment, when set. Throws when it is not a number of seconds.
std::optional<int64_t> source_date_epoch();

// The extra field of a member: the extended timestamp (0x5455, modification time in UTC), and
// the Unicode path (0x7075) when the name is stored in code page 850 and holds other than ASCII.
Bytes member_extra(const SourceEntry &e);

// Raw DEFLATE as the writer makes it: in pieces of kPieceSize input bytes, each compressed with
// the 32 KiB before it as dictionary and closed by a sync flush, the last one finished. Pieces
// can be compressed in any order on any thread; the stream is the same.
enum : size_t { kPieceSize = 1u << 20 };
Bytes deflate_pieces(const uint8_t *p, size_t n, int level);

// A place an archive is written to: the package's temporary file, or memory. Positions count
// from its first byte. Write errors throw Error.
class Sink {
public:
  virtual ~Sink() = default;
  virtual void write(const uint8_t *p, size_t n) = 0; // at pos(), which moves on
  virtual void seek(uint64_t pos) = 0;
  virtual void read(uint64_t pos, uint8_t *p, size_t n) = 0; // bytes written earlier
  virtual uint64_t pos() const = 0;
  void write(const Bytes &b) { write(b.data(), b.size()); }
};

class MemorySink : public Sink {
public:
  using Sink::write;
  void write(const uint8_t *p, size_t n) override;
  void seek(uint64_t pos) override { pos_ = (size_t)pos; }
  void read(uint64_t pos, uint8_t *p, size_t n) override;
  uint64_t pos() const override { return pos_; }
  // What was written, cut at the current position.
  Bytes take();

private:
  Bytes buf_;
  size_t pos_ = 0;
};

struct WriteOptions {
  int level = 6;                  // 0: store everything
  unsigned threads = 1;           // compressing workers
  std::string password;           // as the extractor compares it; not empty: encrypt file members
  uint64_t max_end = 0xFFFFFFFEu; // the archive must end at or before this position
  std::string too_large;          // the message when it would not
  // Called on the writing thread about five times a second and once at the end.
  std::function<void(const Progress &)> progress;
};

struct ArchiveSummary {
  size_t members = 0;
  uint64_t total_usize = 0;
  uint64_t eocd_pos = 0; // position of the end record in the sink
};

// Writes the entries as an archive at the sink's position: members in the given order (the same
// bytes whatever the number of workers), then the central directory and the end record. Each
// file is read in pieces while it is compressed; a member that deflating does not make smaller is
// stored. A file that changed since the scan is an error. Checks stop_requested() often.
ArchiveSummary write_archive(Sink &out, const std::vector<SourceEntry> &entries,
                             const WriteOptions &opt);

} // namespace mvpack
