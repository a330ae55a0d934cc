// The package builder: turns a stub, a configuration and a ZIP archive into a self-extracting
// package (or a diskette set), and reports what a package holds.
//
// Layers, from the bottom:
//   - helpers: CRC-32, raw DEFLATE, DOS time stamps, code pages, the traditional cipher;
//   - ZipWriter: writes archives member by member with full control over every field, so tests
//     can also produce unusual and damaged archives;
//   - archive reading: the central directory, and the sequential walk the extractor performs;
//   - packages: the tables of configuration texts and option flags, the configuration block;
//     wrap() puts stub + configuration block + archive together, span() lays the same out on
//     diskettes, inspect() reads a package back and verifies it;
//   - build(): what the command line does, with files in and out; the command line's option
//     table is in pack/options.h.
// Every failure is reported by throwing mvpack::Error with a message meant for the user.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mvpack {

using Bytes = std::vector<uint8_t>;

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- helpers -----------------------------------------------------------------------------------

// Standard CRC-32 as in ZIP. `crc` continues an earlier result.
uint32_t crc32_of(const uint8_t *p, size_t n, uint32_t crc = 0);
inline uint32_t crc32_of(const Bytes &b) {
  return crc32_of(b.data(), b.size());
}

// Raw DEFLATE (no zlib or gzip wrapper).
Bytes deflate_raw(const uint8_t *p, size_t n, int level = 9);
inline Bytes deflate_raw(const Bytes &b, int level = 9) {
  return deflate_raw(b.data(), b.size(), level);
}
// Inflates a raw DEFLATE stream; throws when it is damaged, incomplete or inflates to more than
// max_out bytes.
Bytes inflate_raw(const uint8_t *p, size_t n, size_t max_out);

struct DosDateTime {
  uint16_t time = 0;                       // hour << 11 | minute << 5 | second / 2
  uint16_t date = (0 << 9) | (1 << 5) | 1; // (year - 1980) << 9 | month << 5 | day
};
// Packs a broken-down local time; years before 1980 give 1980-01-01 00:00:00, years after 2107
// give 2107-12-31 23:59:58.
DosDateTime dos_time(int year, int month, int day, int hour, int minute, int second);
// A file time (seconds since 1970, UTC) as local DOS time; odd seconds round up.
DosDateTime dos_time_from_unix(int64_t t);

// Code pages. Conversions from UTF-8 throw Error naming the first character that has no place in
// the target code page (or the first malformed byte).
std::string utf8_to_cp850(const std::string &utf8);  // member names (OEM)
std::string utf8_to_cp1252(const std::string &utf8); // configuration texts, password (ANSI)
std::string cp850_to_utf8(const std::string &oem);
std::string cp1252_to_utf8(const std::string &ansi);

// A member name as stored: in code page 850 when every character has a place there and comes out
// of the extractor's conversion to the ANSI code page 1252 unchanged, otherwise as UTF-8 (general-
// purpose bit 11). With oem_only such a name is refused instead, naming the character. Throws on
// malformed UTF-8.
struct StoredName {
  std::string bytes;
  bool utf8 = false;
};
StoredName store_name(const std::string &utf8, bool oem_only);
// Strict UTF-8: no overlong forms, surrogates, code points above U+10FFFF or broken sequences.
bool is_utf8(const std::string &s);

// The traditional ZIP stream cipher (three keys, 12-byte encryption header).
struct ZipCipher {
  uint32_t k0, k1, k2;
  explicit ZipCipher(const std::string &password); // password bytes as the extractor sees them
  void update(uint8_t plain);
  uint8_t stream_byte() const;
  uint8_t encrypt(uint8_t plain);
  uint8_t decrypt(uint8_t cipher);
};

// ---- writing archives --------------------------------------------------------------------------

// General-purpose flag bits.
enum : uint16_t { GP_ENCRYPTED = 1u << 0, GP_DESCRIPTOR = 1u << 3, GP_UTF8 = 1u << 11 };

// The fields that a local header and its central directory entry share.
struct HeaderFields {
  uint16_t version = 10, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, csize = 0, usize = 0;
};

// One member as ZipWriter writes it. Every field is used as given: no name conversion and no
// checks, so odd and broken archives can be made on purpose.
struct ZipMember {
  std::string name;             // stored bytes (OEM code page; '/' separators by convention)
  Bytes data;                   // uncompressed content; source of the CRC and the size
  uint16_t method = 8;          // 8: deflated here, 0: stored; other values: data stored as is
  std::optional<Bytes> payload; // compressed bytes to store instead of compressing data
  uint16_t flags = 0;           // general-purpose flags; GP_DESCRIPTOR adds a data descriptor
  DosDateTime time;
  std::optional<uint32_t> crc;            // CRC written into the headers instead of the data's
  std::optional<uint32_t> usize;          // uncompressed size written instead of data.size()
  std::string password;                   // not empty: encrypt (sets GP_ENCRYPTED)
  std::optional<Bytes> encryption_header; // first 11 header bytes; random when absent
  Bytes extra;         // extra field, in the local header and the central directory
  std::string comment; // member comment (central directory)
  std::optional<uint32_t> external_attr; // default: 0x10 for names ending in '/' or '\', else 0x20
  bool local_sizes_zero = false;         // local header carries 0 for CRC and sizes
  bool descriptor_signature = true; // data descriptor with its signature (16 bytes) or not (12)
};

// Where a member went, as the central directory records it.
struct WrittenEntry {
  std::string name;
  uint32_t local_offset = 0;
  uint32_t crc = 0, csize = 0, usize = 0;
  uint16_t method = 0, flags = 0;
};

class ZipWriter {
public:
  // Appends a member: local header, name, extra field, data (with its encryption header when
  // encrypted) and, with GP_DESCRIPTOR, the data descriptor.
  void add(const ZipMember &m);
  // Convenience: a stored or deflated file member / a folder entry ("name/").
  void add_file(const std::string &name, const Bytes &data, uint16_t method = 8,
                DosDateTime time = {});
  void add_folder(const std::string &name, DosDateTime time = {});
  // Appends bytes as they are, between records (markers, garbage).
  void add_raw(const Bytes &b);
  // Appends the central directory and the end record and returns the whole archive.
  Bytes finish(const std::string &comment = {});

  size_t size() const { return out_.size(); }
  const std::vector<WrittenEntry> &entries() const { return entries_; }

private:
  struct Central {
    WrittenEntry e;
    uint16_t time, date, version;
    uint32_t external_attr;
    Bytes extra;
    std::string comment;
  };
  Bytes out_;
  std::vector<WrittenEntry> entries_;
  std::vector<Central> central_;
};

// Four-byte markers that may stand between records.
Bytes pk00_marker();     // 50 4B 30 30
Bytes spanning_marker(); // 50 4B 07 08

// ---- reading archives --------------------------------------------------------------------------

// A central directory entry; version is the version needed to extract.
struct ArchiveEntry : HeaderFields {
  std::string name; // stored bytes
  uint16_t version_made = 0;
  uint32_t local_offset = 0, external_attr = 0;
  uint16_t disk_start = 0;
  size_t cd_pos = 0; // position of the entry's signature in the buffer
};

struct Archive {
  std::vector<ArchiveEntry> entries;
  size_t cd_offset = 0, cd_size = 0, eocd_pos = 0;
  std::string comment;
  uint64_t total_usize = 0;
};

// Reads the end record and the central directory of the archive in buf. Offsets in the archive
// count from buf's first byte. Throws on anything that is not a plain single-file ZIP: no end
// record, ZIP64 fields or records, several disks, a central directory that does not fit.
Archive read_archive(const Bytes &buf);

// One record as the extractor meets it on its sequential walk.
struct WalkRecord {
  enum Kind { Marker, Member } kind = Member;
  size_t pos = 0;        // position of the signature
  size_t header_len = 0; // signature + 26 + name + extra
  size_t enc_len = 0;    // 12 for an encrypted file member with data, else 0
  size_t data_len = 0;   // member data after the encryption header
  size_t desc_len = 0;   // 16 with GP_DESCRIPTOR
  bool skipped = false;  // data passed over by a seek (folder entry), never read piecewise
  bool folder = false;
  size_t end() const { return pos + header_len + enc_len + data_len + desc_len; }
};

// Walks buf from `start` the way the extractor does, up to the first central directory header,
// and checks that the extractor can read every member: no stray bytes, a spanning marker only when
// spanned, names of 1 to 263 bytes (UTF-16 units for a UTF-8 name), sizes in the local header,
// 16-byte data descriptors, methods 0 and 8, folder entries without content, and local headers
// that match the central directory (when `arc` is given). Throws Error describing the first
// problem.
std::vector<WalkRecord> walk_archive(const Bytes &buf, size_t start, bool spanned,
                                     const Archive *arc);

// The members of an archive with their compressed data kept as it is (payload), for rewriting.
// Encrypted members are refused.
std::vector<ZipMember> members_of(const Bytes &zip, const Archive &arc);

// ---- packages ----------------------------------------------------------------------------------

// The eight configuration strings, as stored: ANSI code page, CR LF line breaks.
struct ConfigTexts {
  std::string info_text, setup_command, second_command, skipped, dialog_text, title_text,
      start_prompt, build_info;
};

// The configuration texts as a user gives them: UTF-8, "\n" line breaks; only those given are
// set. There is none for the skipped string.
struct TextsUtf8 {
  std::optional<std::string> info_text, setup_command, second_command, dialog_text, title_text,
      start_prompt, build_info;
};

// One configuration text. The table of them, text_slots(), is the one place that says where a
// text is stored, how much room the extractor has for it, and how the command line, the
// configuration file, messages, reports and the help text call it. Adding a text is adding a row
// (and a buffer to the extractor's configuration strings).
struct TextSlot {
  const char *key;        // configuration file key; the command-line option is "--" + key
  const char *label;      // name in messages: "setup command"
  const char *value_name; // placeholder in the help text: "CMD"
  const char *help;       // what the text is for, one line of the help text
  uint32_t buffer;        // the extractor's buffer, NUL included; 0: it has none
  std::string ConfigTexts::*stored;
  std::optional<std::string> TextsUtf8::*given; // nullptr: no user gives it (the skipped string)
};
// Every text in the order of the configuration block.
const std::vector<TextSlot> &text_slots();

// The option flags, one row each: the name the command line and reports use, the bit, and what
// it does in the help text.
struct FlagName {
  const char *name; // "wait-for-helper"
  uint32_t mask;
  const char *help;
};
const std::vector<FlagName> &flag_names();
// The names of the flags set, by spaces; other bits in hex; "(none)" when no bit is set.
std::string describe_flags(uint32_t flags);

// Limits of the extractor, NUL not counted. The builder's sources tie each to the extractor's own
// buffer where a header of the extractor declares it.
enum : uint32_t {
  HELPER_NAME_MAX = 9,   // the parameter block's name field
  MEMBER_NAME_MAX = 263, // member names and output paths (UTF-16 units for UTF-8 names)
  PASSWORD_MAX = 254,    // the password dialog reads at most 255 bytes, NUL included
};

// The inflated block: the strings NUL-terminated in order; the skipped 4th string as given (the
// builder leaves it empty) and an empty title when FLAG_HAS_TITLE is clear. Throws when a string
// is too long for its buffer, holds a NUL, or a title is given without FLAG_HAS_TITLE.
Bytes config_inflated(const ConfigTexts &t, uint32_t flags);
// The compressed block; also enforces the compressed and inflated size limits.
Bytes config_block(const ConfigTexts &t, uint32_t flags);
// Splits an inflated block the way the extractor reads it (title slot by FLAG_HAS_TITLE).
// Throws when the strings run past the end.
ConfigTexts parse_config(const Bytes &inflated, uint32_t flags);

// What a package asks Windows Vista and later for at start, through the requestedExecutionLevel
// of the stub's manifest (pack/pe.h has the names): asInvoker, highestAvailable,
// requireAdministrator.
enum class Elevation { Invoker, Highest, Admin };

struct PackageOptions {
  uint32_t flags = 0;
  std::string helper_name; // at most HELPER_NAME_MAX bytes
  bool incomplete = false; // complete marker 0
  bool with_config = true; // false: configuration offset 0, no block
  ConfigTexts config;
  std::optional<Bytes> raw_config_block; // compressed block written as given, unchecked
  bool stub_crc = true;                  // false: stub CRC 0 (no integrity check)
  bool end_record_check = true;          // false: end record offset 0
  std::optional<uint32_t> total_size;    // instead of the sum of the members' sizes
  bool check_archive = true;             // refuse archives the extractor cannot walk
  // Written into the stub's manifest before the stub CRC; nothing: the level the stub has.
  std::optional<Elevation> elevation;
};

// Where the parameter block sits in a stub. Throws unless the stub is a PE image that holds the
// parameter block signature exactly once.
struct StubLayout {
  size_t params_pos = 0;
  uint32_t pe_offset = 0; // u32 at offset 60
};
StubLayout inspect_stub(const Bytes &stub);

// First byte of the stub CRC region: 0, or the first section header with FLAG_CRC_SKIPS_HEADERS.
uint32_t crc_start(const Bytes &file, uint32_t flags);
// CRC of file[start .. archive_offset) with the 4 bytes at crc_field taken as 0.
uint32_t stub_crc(const Bytes &file, uint32_t archive_offset, size_t crc_field, uint32_t flags);

// A whole package: stub, configuration block, archive with its offsets moved behind them, and the
// patched parameter block. In a PE32 stub the PE checksum and the certificate table entry start as
// zero; when the stub CRC leaves the checksum out (FLAG_CRC_SKIPS_HEADERS, or no stub CRC), the
// checksum of the whole package is written.
Bytes wrap(const Bytes &stub, const Bytes &zip, const PackageOptions &opt);

// A diskette set. Disk n (1-based) carries the label "PKBACK# 00n" and its files.
struct DiskFile {
  std::string name;
  Bytes bytes;
};
struct Disk {
  unsigned number = 0;
  std::string label;
  std::vector<DiskFile> files;
  size_t used() const;
};
struct SpanOptions {
  uint32_t disk_size = 1457664; // bytes available on one diskette
  std::string base_name = "SETUP";
  // Files occupy whole clusters of this size; 1 lays out byte by byte. build() uses 512, the
  // cluster of a 1.44 MB FAT12 diskette (2847 data clusters = 1457664 bytes).
  uint32_t cluster = 1;
};
// Lays stub, configuration block and archive out on diskettes (sets FLAG_SPANNED). Without
// FLAG_STUB_VOLUMES disk 1 holds BASE.EXE (stub and configuration block) and every disk holds a
// volume BASE.ZIP; with it every volume is BASE.EXE and disk 1's starts with the stub. Records
// are kept whole where the extractor cannot change disks inside them.
std::vector<Disk> span(const Bytes &stub, const Bytes &zip, const PackageOptions &opt,
                       const SpanOptions &sopt);

// Reading a package back.
struct ParamsView {
  size_t pos = 0; // of the signature
  uint32_t stub_crc = 0, archive_offset = 0, config_offset = 0, end_record_offset = 0,
           total_size = 0, flags = 0;
  std::string helper_name;
  uint16_t complete = 0;
  uint32_t reserved = 0;
};
struct Report {
  bool ok = true;
  std::string text;                 // human-readable, one fact per line
  std::optional<ParamsView> params; // absent when no parameter block was found
  std::optional<ConfigTexts> config;
  std::vector<std::string> problems;
};
// Verifies a package (or disk 1's file of a set): parameter block, stub CRC, configuration
// block, end record, and the extractor's walk over the archive.
Report inspect(const Bytes &package);

// ---- building from files -----------------------------------------------------------------------

// Members for every file below dir (and folder entries for empty folders), sorted by name, with
// '/' separators, names in the OEM code page or UTF-8 as store_name() decides, deflated unless
// storing is smaller, DOS times and the extended timestamp from the files' modification times.
// Reads every file whole: for small trees and tests. The bytes are those build() writes.
std::vector<ZipMember> members_from_folder(const std::string &dir, int level = 6);
// Writes members into a fresh archive, each encrypted with password when it is not empty
// (folder entries stay plain).
Bytes make_zip(const std::vector<ZipMember> &members, const std::string &password = {});

// Configuration file: lines "key = value" with the keys of text_slots(); '#' starts a comment
// line; in values "\n" is a line break and "\\" a backslash; double quotes around a value keep its
// outer spaces. Returns UTF-8 texts; only keys present are set.
TextsUtf8 parse_config_file(const std::string &content);

// Where a build stands; bytes count uncompressed member data.
struct Progress {
  size_t files_done = 0, files_total = 0;
  uint64_t bytes_done = 0, bytes_total = 0;
};

struct BuildOptions {
  std::string stub_path;
  std::string stub_from; // instead of stub_path: take the stub out of this package
  std::string input_dir; // one of input_dir and input_zip
  std::string input_zip;
  std::string output; // package file, or the folder of a diskette set
  uint32_t flags = 0;
  std::string helper_name; // UTF-8
  bool incomplete = false;
  bool no_config = false;
  TextsUtf8 texts;        // UTF-8; line breaks become CR LF
  std::string password;   // UTF-8; implies FLAG_ASK_PASSWORD
  uint32_t span_size = 0; // not 0: write a diskette set
  std::string volume_name = "SETUP";
  bool crc_off = false;
  // Without it FLAG_CRC_SKIPS_HEADERS is set, so that signing the package (which rewrites the
  // PE checksum and the certificate table entry) leaves the stub CRC valid.
  bool crc_whole_file = false;
  // Nothing: highestAvailable when the stub has a manifest (a stub without one stays so).
  std::optional<Elevation> elevation;
  bool end_record_check = true;
  std::optional<uint32_t> total_size_override;
  int level = 6;               // 0 (store) .. 9
  unsigned threads = 0;        // compressing workers; 0: one per core
  bool oem_names_only = false; // refuse names that need UTF-8 (for the Windows 95 family)
  bool follow_links = false;   // pack what links out of the input folder point to
  // Called on the writing thread a few times a second and once at the end.
  std::function<void(const Progress &)> progress;
};
struct BuildResult {
  size_t members = 0;
  size_t bytes = 0;   // package size, or all disks together
  unsigned disks = 0; // 0 for a single package
  std::vector<std::string> warnings;
};
// Builds the package (or the set) and writes it through a temporary name next to the output,
// so a failure never leaves a partial result. A folder is streamed: its files are read in pieces
// while they are compressed on `threads` workers.
BuildResult build(const BuildOptions &opt);

// Asks a running build to stop; it then fails with "interrupted" and removes its temporary
// file. Safe to call from a signal handler.
void request_stop();
bool stop_requested();
// Removes the temporary file of a running build at once (for a second interrupt, when waiting
// for the build to unwind is not wanted). Safe to call from a signal handler.
void remove_temporary_file_now();

// File helpers (paths in UTF-8).
Bytes read_file(const std::string &path);
void write_file_atomic(const std::string &path, const Bytes &bytes);
void write_disk_set(const std::string &folder, const std::vector<Disk> &disks);

} // namespace mvpack
