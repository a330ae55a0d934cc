// Reading a package as the stub reads it: the files of a package, the start-up checks, the walk
// over the archive with every member's data, and the comparison with the central directory
// that ZIP tools read.
#include "pack/verify.h"
#include "archive/label.h"
#include "pack/bytes.h"
#include "pack/options.h"
#include "pack/parameters.h"
#include "pack/pe.h"
#include "pack/report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <zlib.h>

namespace fs = std::filesystem;

namespace mvpack {

namespace {

// ---- sources -----------------------------------------------------------------------------------

class MemorySource : public Source {
public:
  explicit MemorySource(Bytes b) : b_(std::move(b)) {}
  uint64_t size() const override { return b_.size(); }
  // Copies at most what lies between pos and the end, so a read at or past the end gives 0. For
  // example, with 10 bytes held, reading 5 at position 8 copies 2.
  size_t read_at(uint64_t pos, uint8_t *out, size_t n) override {
    if (pos >= b_.size())
      return 0;
    n = (size_t)std::min<uint64_t>(n, b_.size() - pos);
    memcpy(out, &b_[(size_t)pos], n);
    return n;
  }

private:
  // The whole package, held for the life of the source.
  Bytes b_;
};

// A file read through a window of kWindow bytes, so that the walk's many small reads (signatures,
// headers, names) cost no system call each. Reads of a window or more go straight to the file.
class FileSource : public Source {
public:
  // Takes over the open stream, which the destructor closes, and the size the caller measured. The
  // window buffer is allocated once at full size.
  FileSource(FILE *f, uint64_t size, std::string path)
      : f_(f), size_(size), path_(std::move(path)), win_(kWindow) {}
  ~FileSource() override { fclose(f_); }
  uint64_t size() const override { return size_; }
  // Each pass of the loop does one of three things: it copies what the window already holds, it
  // reads a large remainder straight from the file, or it moves the window to the current
  // position. For example, with the window over 0..65535, a read of 100 bytes at 65500 takes 36
  // bytes from the window, then refills the window at 65536 and takes the other 64 from it.
  size_t read_at(uint64_t pos, uint8_t *out, size_t n) override {
    if (pos >= size_)
      return 0;
    // Clamping to the measured size means a short result comes only from a file that holds fewer
    // bytes than that size.
    n = (size_t)std::min<uint64_t>(n, size_ - pos);
    size_t done = 0;
    while (done < n) {
      uint64_t p = pos + done;
      if (p >= win_pos_ && p < win_pos_ + win_len_) {
        size_t k = (size_t)std::min<uint64_t>(n - done, win_pos_ + win_len_ - p);
        memcpy(out + done, &win_[(size_t)(p - win_pos_)], k);
        done += k;
        continue;
      }
      // Large remainders bypass the window and leave it as it was, so a following small read near
      // the old window still hits it.
      if (n - done >= kWindow) {
        size_t k = raw_read(p, out + done, n - done);
        if (k == 0)
          break;
        done += k;
        continue;
      }
      // The window now starts at p, and the next pass copies from it. An empty refill ends the
      // loop, which would otherwise spin forever on a file that has shrunk.
      win_pos_ = p;
      win_len_ = raw_read(p, win_.data(), kWindow);
      if (win_len_ == 0)
        break;
    }
    return done;
  }

private:
  static constexpr size_t kWindow = 65536;
  // Seeks only when the wanted position differs from where the stream stands, so back-to-back
  // reads cost no seek. A failed seek or a stream error throws Error; running into the end of the
  // file just returns the shorter count.
  size_t raw_read(uint64_t pos, uint8_t *out, size_t n) {
    if (pos != file_pos_) {
#ifdef _WIN32
      int rc = _fseeki64(f_, (int64_t)pos, SEEK_SET);
#else
      int rc = fseeko(f_, (off_t)pos, SEEK_SET);
#endif
      if (rc != 0)
        throw Error("cannot read \"" + path_ + "\": " + strerror(errno));
      file_pos_ = pos;
    }
    size_t got = fread(out, 1, n, f_);
    if (got < n && ferror(f_))
      throw Error("cannot read \"" + path_ + "\": read error");
    // Tracks the stream position so that the next read can tell whether it has to seek.
    file_pos_ += got;
    return got;
  }
  FILE *f_;
  uint64_t size_;
  std::string path_;
  // A freshly opened stream stands at 0.
  uint64_t file_pos_ = 0;
  Bytes win_;
  uint64_t win_pos_ = 0;
  // An empty window at 0, so the first read always fills it.
  size_t win_len_ = 0;
};

// Only a to z change; every other byte stays as it is, UTF-8 sequences included. For example,
// "disk1" becomes "DISK1".
std::string upper_ascii(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z')
      c = (char)(c - 32);
  return s;
}

// The entry of folder named name, ignoring case as the stub's file system does; empty when there
// is none.
fs::path find_entry(const fs::path &folder, const std::string &name, bool want_folder) {
  // When the folder cannot be opened, the iterator constructed with ec is empty, and the function
  // returns an empty path.
  std::error_code ec;
  std::string want = upper_ascii(name);
  for (const auto &e : fs::directory_iterator(folder, ec)) {
    // The kind must match as well, so a file named like the wanted folder is never taken. The
    // first match in iteration order wins.
    if (upper_ascii(e.path().filename().u8string()) == want && e.is_directory(ec) == want_folder)
      return e.path();
  }
  return {};
}

// The name without its extension, as the stub cuts it: everything from the last '.' goes.
std::string base_of(const std::string &file_name) {
  // For example, "SETUP.EXE" gives "SETUP", "a.b.c" gives "a.b", a name without a dot stays whole,
  // and ".x" gives an empty base.
  size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

// ---- the stub's messages, for what a problem makes the stub do ---------------------------------

std::string stops(const char *text) {
  // Quotes the stub's message text inside a problem line.
  return std::string("the stub stops with \"") + text + "\"";
}
const char kHeaderMessage[] = "Morvex Self-Extractor-Dateikopf ungültig";
// These message texts are quoted exactly as the stub shows them, so they must not be reworded.
const char kBadRecord[] = "Ungültiger ZIP-Dateikopf";                        // 41
const char kReadError[] = "Fehler beim Lesen von ...";                       // 46
const char kCrcError[] = "ZIP beschädigt: Datei ...: Fehlerhafte Prüfsumme"; // 40

// ---- reading -----------------------------------------------------------------------------------

enum : size_t {
  // Used for reads on diskette sets; refill and check_data size their buffers by the same choice.
  PIECE = 2048,        // the stub reads member data in pieces of this size
  BIG_PIECE = 65536,   // the same reads where no diskette can end inside them
  // Both the member walk and the central directory reading stop once they pass this count.
  MAX_MEMBERS = 65535, // the most a ZIP archive without ZIP64 can list
};

// A central directory entry, as the walk passes it.
struct CentralInfo : HeaderFields {
  std::string name;
  // Stored counting from 0, while the walk numbers diskettes from 1; compare_directory adds 1
  // before it compares.
  uint16_t disk = 0;
  uint32_t local = 0;
};

// Used once per package. run does the start-up checks, then walk fills rep_.members and central_,
// compare_directory matches the two, and write_summary closes the report. The volume state (cur_,
// disk_, pos_) is shared by every read helper, so reads must happen in archive order.
class PackageReader {
public:
  // The writer appends to the report's text and problem list, and these make up the result.
  PackageReader(PackageFiles &files, const ReadOptions &opt, PackageReport &rep)
      : files_(files), opt_(opt), rep_(rep), w_(rep.text, rep.problems) {}
  void run();

private:
  // Thrown only after the problem is written. run catches it, so the walk and the directory
  // comparison end, but the summary is still written.
  struct Stop {}; // the walk cannot go on; the problem is reported
  [[noreturn]] void stop(const std::string &problem) {
    w_.problem(problem);
    throw Stop();
  }

  // Start-up.
  bool find_params();
  void check_stub_crc();
  void check_end_record();
  void check_config();

  // The open volume and the reads the stub makes in it.
  std::string where(uint64_t pos) const {
    // For example, on a set with disk_ 2 and pos 30 this gives "disk 2, offset 30".
    return (spanned_ ? "disk " + num(disk_) + ", offset " : "offset ") + num(pos);
  }
  void request_disk(unsigned n);
  void check_label(unsigned n);
  // pos_ advances only by what was actually read, so after a short read it stands at the end of
  // the volume.
  size_t rd(uint8_t *out, size_t n) {
    size_t got = cur_->read_at(pos_, out, n);
    pos_ += got;
    return got;
  }
  bool read_record(uint8_t *out, size_t n, uint64_t *at);
  size_t refill(uint8_t *buf, uint32_t &remaining, const std::string &label);
  void skip_data(uint32_t remaining, const std::string &label);

  // The walk.
  void walk();
  void member(uint64_t at);
  void file_data(MemberInfo &m, const std::string &label);
  void check_data(MemberInfo &m, uint32_t remaining, ZipCipher *cipher, const std::string &label);
  void central_entry(uint64_t at);
  void end_record(uint64_t at);
  void rest_of_spanned_directory();
  void compare_directory();
  void write_summary();

  PackageFiles &files_;
  const ReadOptions &opt_;
  PackageReport &rep_;
  ReportWriter w_;

  // Its pos field is set to the block's offset in the file by find_params.
  ParamsView pv_;
  bool spanned_ = false, stub_volumes_ = false;
  Source *cur_ = nullptr;       // the file the walk reads
  // Owns the current volume when it is a separate file; cur_ points either at it or at files_.exe.
  std::unique_ptr<Source> vol_; // that file when it is not the package itself
  unsigned disk_ = 0;           // the diskette in the drive; 0 when not spanned
  // Indexed by disk number, so each label is read and checked at most once.
  std::vector<bool> label_checked_;
  uint64_t pos_ = 0;
  // Keeps the "no password asked" problem to one report per package.
  bool told_no_ask_ = false;

  std::vector<CentralInfo> central_;
  // Used by compare_directory to check the offset the end record stores.
  uint64_t central_at_ = 0; // where the first central directory entry starts
  bool have_end_ = false;
  uint64_t end_at_ = 0;
  // The 18 bytes that follow the end record's signature; compare_directory reads the entry count,
  // the size and the offset from them.
  uint8_t end_[18] = {};
};

// Returns false only when no usable block exists; a zero complete marker is reported, but reading
// goes on.
bool PackageReader::find_params() {
  Source &s = *files_.exe;
  // The first occurrence of the signature, as the builder places the block: read in windows
  // that overlap by 7 bytes so that no occurrence is cut.
  const uint8_t sig[8] = {STUB_SIG_BYTES};
  Bytes buf(65536 + 7);
  uint64_t found = UINT64_MAX;
  // Windows advance by 65536 but read 65543 bytes, and positions up to 65535 are tested in each,
  // so every start position is tried exactly once. A signature at 65530, which runs to 65537, is
  // found in the first window.
  for (uint64_t at = 0; at < s.size() && found == UINT64_MAX; at += 65536) {
    size_t n = s.read_at(at, buf.data(), buf.size());
    for (size_t i = 0; i + 8 <= n; i++)
      if (memcmp(&buf[i], sig, 8) == 0) {
        found = at + i;
        break;
      }
  }
  // The whole block must fit in the file, or it is not taken.
  if (found == UINT64_MAX || found + P_SIZE > s.size()) {
    w_.heading("parameter block", "not found");
    w_.problem("no parameter block: not a package of this system");
    return false;
  }
  Bytes block(P_SIZE);
  s.read_at(found, block.data(), P_SIZE);
  pv_ = read_params(block, 0);
  // read_params was given the block alone, so the position is replaced with the block's real
  // offset in the file.
  pv_.pos = (size_t)found;
  spanned_ = (pv_.flags & FLAG_SPANNED) != 0;
  stub_volumes_ = (pv_.flags & FLAG_STUB_VOLUMES) != 0;
  w_.heading("parameter block",
             "at offset " + num(found) + ", option flags " + describe_flags(pv_.flags));
  if (pv_.complete == 0)
    w_.problem("the complete marker is 0: the stub refuses to run (\"This is an incomplete "
               "self-extractor\")");
  return true;
}

// Computes CRC-32 over the bytes from start up to the archive offset, with the four bytes of the
// stored CRC field counted as zeros. start is 0, or, when headers are skipped, the 32-bit value at
// offset 60 plus 248.
void PackageReader::check_stub_crc() {
  if (pv_.stub_crc == 0) {
    w_.row("stub CRC", "off");
    return;
  }
  Source &s = *files_.exe;
  uint64_t n = pv_.archive_offset, start = 0;
  std::string fail;
  if (n > s.size()) {
    fail = "the archive offset lies past the end of the file";
  } else if (pv_.pos + 8 > n) {
    fail = "the parameter block lies outside the region the stub CRC covers";
  } else if (pv_.flags & FLAG_CRC_SKIPS_HEADERS) {
    uint8_t b[4] = {};
    // Reading the 4 bytes at offset 60 needs at least 64 bytes of file.
    if (n < 64 || s.read_at(60, b, 4) != 4)
      fail = "the file is too short for a PE header offset";
    else
      start = (uint64_t)get32(b) + 248;
    if (fail.empty() && start >= n)
      fail = "the CRC region is empty: the first section header lies at or beyond the archive "
             "offset";
  }
  if (!fail.empty()) {
    w_.row("stub CRC", hex32(pv_.stub_crc) + " (cannot check)");
    w_.problem("stub CRC: " + fail + "; " + stops(kHeaderMessage));
    return;
  }
  Bytes buf(BIG_PIECE);
  uint32_t crc = 0;
  uint64_t field = pv_.pos + P_CRC;
  // Reads in chunks of at most BIG_PIECE bytes and never past the archive offset; the CRC is
  // chained through crc32_of starting from 0.
  for (uint64_t at = start; at < n;) {
    size_t k = s.read_at(at, buf.data(), (size_t)std::min<uint64_t>(buf.size(), n - at));
    // The size was measured earlier, so a zero read means the file shrank since then.
    if (k == 0)
      throw Error("\"" + files_.name + "\" became shorter while it was read");
    // Zeroes only those field bytes that fall in this chunk, which also handles a field split
    // across two chunks. For example, with the field at 65534..65537 and start 0, two bytes are
    // zeroed in the first chunk and two in the second.
    for (uint64_t f = field; f < field + 4; f++)
      if (f >= at && f < at + k)
        buf[(size_t)(f - at)] = 0;
    crc = crc32_of(buf.data(), k, crc);
    at += k;
  }
  if (crc == pv_.stub_crc) {
    w_.row("stub CRC", hex32(crc) + " (ok)");
    return;
  }
  w_.row("stub CRC", hex32(pv_.stub_crc) + " (MISMATCH)");
  // A signature is the usual cause when the CRC covers the headers: signing rewrote two fields.
  Bytes head(4096);
  head.resize(s.read_at(0, head.data(), head.size()));
  std::optional<PeHeaders> pe = read_pe(head);
  // The signing hint is given only when the CRC region includes the headers.
  bool signed_ = pe && certificate_table(head, *pe) && !(pv_.flags & FLAG_CRC_SKIPS_HEADERS);
  w_.problem("stub CRC mismatch: stored " + hex32(pv_.stub_crc) + ", computed " + hex32(crc) +
             (signed_ ? ": the package was signed, but its stub CRC covers the PE headers "
                        "that signing rewrites (it was built with --crc-whole-file; mvpack info "
                        "tells more); "
                      : ": the stub or its configuration block was changed; ") +
             stops(kHeaderMessage));
}

// Only the 4-byte signature at the stored offset is checked. On a diskette set the check is
// skipped here, and the walk reads the end record later.
void PackageReader::check_end_record() {
  if (spanned_) {
    w_.row("end record", "not checked at start-up (spanned)");
    return;
  }
  if (pv_.end_record_offset == 0) {
    w_.row("end record", "check off");
    return;
  }
  uint8_t b[4] = {};
  // A read that comes up short, because the offset lies near or past the end, counts as BAD.
  if (files_.exe->read_at(pv_.end_record_offset, b, 4) == 4 && get32(b) == SIG_END) {
    w_.row("end record", "at offset " + num(pv_.end_record_offset) + " (ok)");
    return;
  }
  w_.row("end record", "at offset " + num(pv_.end_record_offset) + " (BAD)");
  w_.problem("no end record at the end record offset: the archive was changed or cut short; " +
             stops("ZIP ist beschädigt oder wurde seit Erstellung der EXE Datei verändert"));
}

// The compressed configuration runs from its offset up to the archive offset. Any Error from the
// size limit, from inflating or from parsing is reported as a problem, without stopping the
// reader.
void PackageReader::check_config() {
  if (pv_.config_offset == 0) {
    w_.row("configuration", "none");
    return;
  }
  Source &s = *files_.exe;
  // This also catches an archive offset past the end of the file, before the size is computed from
  // it.
  if (pv_.config_offset >= pv_.archive_offset || pv_.archive_offset > s.size()) {
    w_.row("configuration", "misplaced");
    w_.problem("the configuration block lies outside the file or after the archive offset; " +
               stops(kHeaderMessage));
    return;
  }
  uint64_t size = pv_.archive_offset - pv_.config_offset;
  try {
    if (size > CONFIG_MAX_COMPRESSED)
      throw Error("it is " + num(size) + " bytes; at most " + num(CONFIG_MAX_COMPRESSED) + " fit");
    Bytes in((size_t)size);
    s.read_at(pv_.config_offset, in.data(), in.size());
    Bytes texts = inflate_raw(in.data(), in.size(), CONFIG_MAX_INFLATED);
    ConfigTexts t = parse_config(texts, pv_.flags);
    w_.row("configuration", num(size) + " bytes, inflates to " + num(texts.size()) + " (ok)");
    // Slots with buffer 0 are not checked. A text whose length equals the buffer size is reported
    // as well as a longer one.
    for (const TextSlot &slot : text_slots())
      if (slot.buffer && (t.*(slot.stored)).size() >= slot.buffer)
        w_.problem(std::string(slot.label) + " does not fit its buffer of " + num(slot.buffer) +
                   " bytes");
  } catch (const Error &e) {
    w_.row("configuration", num(size) + " bytes, unreadable");
    w_.problem(std::string("configuration block: ") + e.what());
  }
}

// The diskette with the stub is disk 1; every later one is asked for by number, and its volume
// file is named like the package with the volume extension.
void PackageReader::request_disk(unsigned n) {
  // Disk numbers beyond 16 bits end the walk.
  if (n > 0xFFFF)
    stop("the walk asks for more diskettes than a set can have");
  std::string ext = stub_volumes_ ? ".EXE" : ".ZIP";
  // With stub volumes, disk 1 is the package itself. The reset releases any volume opened before.
  if (n == 1 && stub_volumes_) {
    vol_.reset();
    cur_ = files_.exe.get();
  } else {
    std::string where;
    // where receives a description of the file that is missing, for the problem text.
    vol_ = files_.volume ? files_.volume(n, ext, &where) : nullptr;
    if (!vol_)
      stop("the stub asks for disk " + num(n) + ", but the set has no " + where);
    cur_ = vol_.get();
  }
  disk_ = n;
  // Each new volume is read from its start. read_record and refill rely on this when a record or
  // piece continues there.
  pos_ = 0;
  check_label(n);
}

// Without a label function, or with no label for the disk, nothing is checked.
void PackageReader::check_label(unsigned n) {
  if (label_checked_.size() <= n)
    label_checked_.resize(n + 1);
  if (label_checked_[n] || !files_.label)
    return;
  label_checked_[n] = true;
  std::optional<std::string> label = files_.label(n);
  if (!label)
    return;
  // Only the first LABEL_SIZE - 1 characters are compared.
  std::string l = label->substr(0, LABEL_SIZE - 1);
  // The label must name disk n. For example, disk 7 expects "PKBACK# 007".
  if (label_number(l.c_str()) != (int16_t)n)
    w_.problem("disk " + num(n) + ": its label \"" + l + "\" does not name disk " + num(n) +
               " (\"PKBACK# " +
               (n < 10    ? "00"
                : n < 100 ? "0"
                          : "") +
               num(n) + "\"): the stub would ask for the diskette again");
}

// A record that must lie whole on one volume (a signature, a local header block): on a spanned
// archive a short read asks for the next disk and reads the record again from its start. at is
// where the record was read.
bool PackageReader::read_record(uint8_t *out, size_t n, uint64_t *at) {
  *at = pos_;
  // On a set, the partial bytes at the end of the old disk are dropped and the whole record is
  // read again from the new disk's start, so at becomes 0.
  if (rd(out, n) == n)
    return true;
  if (!spanned_)
    return false;
  request_disk(disk_ + 1);
  *at = 0;
  // If the next disk is also too short, this fails.
  return rd(out, n) == n;
}

// The next piece of member data, as the stub's input refill reads it: on a spanned archive a
// piece that comes up short (but not empty) continues on the next disk.
size_t PackageReader::refill(uint8_t *buf, uint32_t &remaining, const std::string &label) {
  // Never asks for more than is left of the member or than a piece holds, so buf must hold a full
  // piece.
  size_t ask = std::min<size_t>(remaining, spanned_ ? PIECE : BIG_PIECE);
  size_t got = rd(buf, ask);
  // A short but non-empty piece on a set counts as complete, and the rest follows from the next
  // disk on the next call. For example, with 5000 bytes remaining and 300 left on the disk, ask is
  // 2048, 300 arrive, the next disk is requested and remaining becomes 4700. An empty read stops
  // the walk.
  if (spanned_ && got >= 1 && got < ask) {
    request_disk(disk_ + 1);
    ask = got;
  }
  if (got != ask)
    stop(label + ": its data ends early, at " + where(pos_) + "; " + stops(kReadError));
  remaining -= (uint32_t)got;
  return got;
}

void PackageReader::skip_data(uint32_t remaining, const std::string &label) {
  if (!spanned_) {
    // Without a set the position just jumps ahead, even past the end; the next read_record then
    // comes up short.
    pos_ += remaining;
    return;
  }
  // The data may go on over the next diskettes: follow it piece by piece.
  uint8_t buf[PIECE];
  while (remaining > 0)
    refill(buf, remaining, label);
}

void PackageReader::walk() {
  // A set starts at disk 1. With stub volumes the archive follows the stub inside the package,
  // otherwise disk 1's volume file is read from 0.
  if (spanned_) {
    request_disk(1);
    if (stub_volumes_)
      pos_ = pv_.archive_offset;
  } else {
    cur_ = files_.exe.get();
    pos_ = pv_.archive_offset;
    if (pos_ >= cur_->size())
      stop("nothing follows the archive offset: " + stops("E/A-Fehler bei Datei") + " or \"" +
           kReadError + "\"");
  }
  // Dispatches on each 4-byte signature. It returns only at an end record, or on a set after the
  // first central entry; every other way out is stop.
  for (;;) {
    uint8_t sig[4];
    uint64_t at;
    if (!read_record(sig, 4, &at))
      stop(where(at) + ": the archive ends without an end record; " + stops(kReadError));
    switch (get32(sig)) {
    case SIG_LOCAL:
      member(at);
      break;
    case SIG_SPAN:
      if (!spanned_)
        stop(where(at) + ": a spanning marker in an archive that is not spanned; " +
             stops(kBadRecord));
      break;
    // Like a spanning marker, this signature is passed over with only its 4 bytes consumed.
    case SIG_PK00:
      break;
    case SIG_CENTRAL:
      // Only the first entry's position is kept, as the start of the directory.
      if (central_.empty())
        central_at_ = at;
      central_entry(at);
      if (spanned_) { // the stub's walk ends at the first central directory entry
        rest_of_spanned_directory();
        return;
      }
      break;
    case SIG_END:
      end_record(at);
      return;
    default:
      stop(where(at) + ": unexpected bytes where a ZIP record should start; " + stops(kBadRecord));
    }
  }
}

void PackageReader::member(uint64_t at) {
  MemberInfo m;
  // disk_ is 0 outside a set, so members then carry disk 0.
  m.disk = disk_;
  m.offset = at;
  uint8_t h[26];
  uint64_t block_at;
  // The 26 bytes after the signature; read_record may move to the next disk, and the name is then
  // read there.
  if (!read_record(h, 26, &block_at))
    stop(where(at) + ": a local header is cut short; " + stops(kReadError));
  static_cast<HeaderFields &>(m) = get_header_fields(h);
  size_t name_len = get16(h + 22), extra_len = get16(h + 24);
  // Checked before the member is added, so at most MAX_MEMBERS members are kept.
  if (rep_.members.size() >= MAX_MEMBERS)
    stop(where(at) + ": more than " + num(MAX_MEMBERS) +
         " members: ZIP tools cannot list them all without ZIP64");
  std::string name(name_len, '\0');
  if (rd((uint8_t *)&name[0], name_len) != name_len)
    stop(where(at) + ": a member name is cut short; " + stops(kReadError));
  // The extra field is passed over unread, so pos_ may go past the end of the volume.
  pos_ += extra_len;
  m.name = {name, (m.flags & GP_UTF8) != 0};
  m.view = view_name(m.name);
  std::string label = "member \"" + m.view.shown + "\"";

  if (m.view.folder) {
    // Folder entries make folders; their data is passed over when they have no content.
    if (m.usize != 0 && m.csize > 0)
      stop(label + ": a folder entry with " + num(m.usize) +
           " bytes of content: the stub does not pass over its data and reads it as the next "
           "record");
    // An empty folder entry's data, if any, is skipped by moving the position.
    if (m.csize > 0)
      pos_ += m.csize;
  } else {
    file_data(m, label);
  }
  // Always passes 16 bytes. It only checks that they start with SIG_SPAN, and it peeks through
  // cur_ without moving pos_.
  if (m.flags & GP_DESCRIPTOR) {
    uint8_t d[4] = {};
    if (cur_->read_at(pos_, d, 4) != 4 || get32(d) != SIG_SPAN)
      w_.problem(label + ": its data descriptor is not the 16-byte form with signature: the stub "
                         "passes over 16 bytes and misses the next record");
    pos_ += 16;
  }
  rep_.members.push_back(std::move(m));
}

void PackageReader::file_data(MemberInfo &m, const std::string &label) {
  uint32_t remaining = m.csize;
  bool encrypted = (m.flags & GP_ENCRYPTED) != 0;
  std::optional<ZipCipher> cipher;
  if (encrypted) {
    // Reported once, for the first encrypted member only.
    if (!(pv_.flags & FLAG_ASK_PASSWORD) && !told_no_ask_) {
      told_no_ask_ = true;
      w_.problem(label + ": encrypted, but the package does not ask for a password; " +
                 stops("Kein Kennwort angegeben"));
    }
    if (m.csize < 12)
      stop(label + ": encrypted, but its data is shorter than the 12-byte encryption header");
    uint8_t head[12];
    if (rd(head, 12) != 12)
      stop(label + ": its encryption header is cut short" +
           (spanned_ ? " (it must lie whole on one diskette)" : "") + "; " + stops(kReadError));
    // From here on, remaining counts the data after the encryption header.
    remaining -= 12;
    if (!opt_.check_data) {
      skip_data(remaining, label);
      return;
    }
    // Without a password the data cannot be checked, so the member is counted in locked and passed
    // over.
    if (!opt_.password) {
      m.data = MemberInfo::Locked;
      rep_.locked++;
      skip_data(remaining, label);
      return;
    }
    // Decrypting all 12 header bytes advances the cipher's keys to where the data starts; the last
    // decrypted byte is the check byte.
    cipher.emplace(*opt_.password);
    uint8_t last = 0;
    for (uint8_t b : head)
      last = cipher->decrypt(b);
    // For example, with no descriptor and a CRC of 0x1A2B3C4D the check byte must be 0x1A.
    uint8_t check = (m.flags & GP_DESCRIPTOR) ? (uint8_t)(m.time >> 8) : (uint8_t)(m.crc >> 24);
    if (last != check) {
      m.data = MemberInfo::Bad;
      w_.problem(label + ": the password does not fit it; " + stops("Falsches Kennwort angegeben"));
      skip_data(remaining, label);
      return;
    }
  }
  // Only stored (0) and deflate (8) are accepted; an empty member passes whatever method it names.
  if (remaining > 0 && m.method != 0 && m.method != 8) {
    m.data = MemberInfo::Bad;
    w_.problem(label + ": compression method " + num(m.method) +
               ", which the stub does not support; " +
               stops("Nicht unterstützte Kompressionsmethode"));
    skip_data(remaining, label);
    return;
  }
  if (!opt_.check_data) {
    skip_data(remaining, label);
    return;
  }
  check_data(m, remaining, cipher ? &*cipher : nullptr, label);
}

// Streams the member's data through the cipher and zlib's inflate, never holding more than a
// piece of it, and compares what comes out with the header.
void PackageReader::check_data(MemberInfo &m, uint32_t remaining, ZipCipher *cipher,
                               const std::string &label) {
  // The input buffer has the size refill asks for, so a piece always fits.
  Bytes in(spanned_ ? PIECE : BIG_PIECE), out(BIG_PIECE);
  uint32_t crc = 0;
  uint64_t produced = 0, after_end = 0;
  // A deflate member with no data is treated like stored data: its CRC 0 and size 0 must then
  // match the header.
  bool deflated = m.method == 8 && remaining > 0;
  bool ended = false, too_big = false;
  std::string damage;
  z_stream zs{};
  // A negative window size makes zlib inflate raw deflate data without a zlib wrapper.
  if (deflated && inflateInit2(&zs, -15) != Z_OK)
    throw Error("cannot start the decompressor");
  // Calls inflateEnd on every way out, including a Stop thrown by refill in the loop.
  struct End {
    z_stream *zs;
    bool on;
    ~End() {
      if (on)
        inflateEnd(zs);
    }
  } end_guard{&zs, deflated};

  // All data is read even after inflating ends or fails, so pos_ reaches the member's end and the
  // walk can go on.
  while (remaining > 0) {
    size_t got = refill(in.data(), remaining, label);
    if (cipher)
      for (size_t i = 0; i < got; i++)
        in[i] = cipher->decrypt(in[i]);
    if (!deflated) {
      crc = crc32_of(in.data(), got, crc);
      produced += got;
      continue;
    }
    if (ended || !damage.empty() || too_big) {
      // Only bytes after a proper stream end count as trailing data.
      after_end += ended ? got : 0;
      continue;
    }
    zs.next_in = in.data();
    zs.avail_in = (uInt)got;
    // Repeats while the output buffer fills up or input is left, so one piece may give several
    // output buffers.
    do {
      zs.next_out = out.data();
      zs.avail_out = (uInt)out.size();
      int rc = inflate(&zs, Z_NO_FLUSH);
      size_t n = out.size() - zs.avail_out;
      crc = crc32_of(out.data(), n, crc);
      produced += n;
      // The CRC already includes this output. For example, with usize 100, a first call that
      // yields 150 bytes sets too_big.
      if (produced > m.usize) { // no more than the header promises: a bomb stops here
        too_big = true;
        break;
      }
      if (rc == Z_STREAM_END) {
        ended = true;
        // Input left over in this piece after the end lies beyond the stream; later pieces are
        // added at the top of the loop.
        after_end += zs.avail_in;
        break;
      }
      // Z_BUF_ERROR only means inflate could make no progress on this call and is not taken as
      // damage.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        damage = zs.msg ? zs.msg : "inflate error " + std::to_string(rc);
        break;
      }
    } while (zs.avail_out == 0 || zs.avail_in > 0);
  }

  // Starts as Bad, and only the case where every check passes sets Good. Just the first failing
  // check is reported.
  m.data = MemberInfo::Bad;
  if (!damage.empty())
    w_.problem(label + ": its deflate data is damaged (" + damage + "); " + stops(kCrcError));
  else if (too_big)
    w_.problem(label + ": it inflates to more than the " + num(m.usize) +
               " bytes its header gives");
  else if (deflated && !ended)
    w_.problem(label + ": its deflate stream is cut short; " + stops(kReadError));
  else if (crc != m.crc) {
    char buf[120];
    snprintf(buf, sizeof buf, ": CRC mismatch: the data gives %08x, the header says %08x; ", crc,
             m.crc);
    w_.problem(label + buf + stops(kCrcError));
  } else if (produced != m.usize)
    w_.problem(label + ": it holds " + num(produced) + " bytes, but its header says " +
               num(m.usize));
  else
    m.data = MemberInfo::Good;
  // Trailing data is reported independently, even for a member marked Good.
  if (after_end > 0)
    w_.problem(label + ": " + num(after_end) +
               " bytes of its data follow the end of its deflate stream: data that no tool "
               "extracts, where a member could hide");
}

void PackageReader::central_entry(uint64_t at) {
  // The fixed part after the signature. The header fields start 2 bytes into it, in the layout
  // get_header_fields reads.
  uint8_t c[42];
  if (rd(c, 42) != 42)
    stop(where(at) + ": a central directory entry is cut short; " + stops(kReadError));
  if (central_.size() >= MAX_MEMBERS)
    stop(where(at) + ": more than " + num(MAX_MEMBERS) + " central directory entries");
  CentralInfo e;
  static_cast<HeaderFields &>(e) = get_header_fields(c + 2);
  e.disk = get16(c + 30);
  e.local = get32(c + 38);
  size_t name_len = get16(c + 24);
  e.name.resize(name_len);
  if (rd((uint8_t *)&e.name[0], name_len) != name_len)
    stop(where(at) + ": a central directory entry is cut short; " + stops(kReadError));
  // The two lengths at 26 and 28 are skipped together, so the fields after the name are passed
  // over unread.
  pos_ += (uint64_t)get16(c + 26) + get16(c + 28);
  central_.push_back(std::move(e));
}

void PackageReader::end_record(uint64_t at) {
  if (rd(end_, 18) != 18)
    stop(where(at) + ": the end record is cut short; " + stops(kReadError));
  // The length at the end of the record is skipped, so the variable part is passed over.
  pos_ += get16(end_ + 16);
  have_end_ = true;
  end_at_ = at;
}

// The stub's walk over a diskette set ends at the first central directory entry; ZIP tools read
// the rest of the directory and the end record from the volumes that follow.
void PackageReader::rest_of_spanned_directory() {
  // Only further central entries and one end record may follow; anything else stops.
  for (;;) {
    uint8_t sig[4];
    uint64_t at;
    if (!read_record(sig, 4, &at))
      stop(where(at) + ": the central directory ends without an end record");
    if (get32(sig) == SIG_CENTRAL) {
      central_entry(at);
    } else if (get32(sig) == SIG_END) {
      end_record(at);
      return;
    } else {
      stop(where(at) + ": unexpected bytes inside the central directory");
    }
  }
}

// What the stub extracts must be what ZIP tools list: the same members, in the same places,
// under the same names.
void PackageReader::compare_directory() {
  // Without an end record, which happens after a Stop, there is nothing to compare against.
  if (!have_end_)
    return;
  uint16_t entries = get16(end_ + 6);
  uint32_t cd_size = get32(end_ + 8), cd_offset = get32(end_ + 12);
  if (!spanned_) {
    // ZIP tools take the last end record of the file.
    uint64_t size = cur_->size(), from = size > 65557 ? size - 65557 : 0;
    Bytes tail((size_t)(size - from));
    cur_->read_at(from, tail.data(), tail.size());
    uint64_t last = UINT64_MAX;
    // Searches backwards from the last place a 22-byte record can start, so the highest match
    // wins. For example, a 100-byte file is searched from 78 down. A tail shorter than 22 bytes
    // leaves last at UINT64_MAX, which never matches.
    for (size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;)
      if (get32(&tail[i]) == SIG_END) {
        last = from + i;
        break;
      }
    if (last != end_at_) {
      w_.problem("ZIP tools read the end record at offset " + num(last) +
                 ", but the stub's walk ends at the one at offset " + num(end_at_) +
                 ": they see different archives");
      // When the two end records differ, the counts and entries are not compared.
      return;
    }
    // The stored offset is compared as a position in the package file itself. With no entries, the
    // directory starts at the end record.
    uint64_t cd_start = central_.empty() ? end_at_ : central_at_;
    if (cd_offset != cd_start || (uint64_t)cd_offset + cd_size != end_at_)
      w_.problem("the end record places the central directory at offset " + num(cd_offset) + " (" +
                 num(cd_size) + " bytes), but the stub's walk finds it at offset " + num(cd_start) +
                 " (" + num(end_at_ - cd_start) +
                 " bytes): ZIP tools would list other members than the stub extracts");
  }
  if (entries != central_.size())
    w_.problem("the end record counts " + num(entries) +
               " entries, but the central directory "
               "holds " +
               num(central_.size()));
  const std::vector<MemberInfo> &ms = rep_.members;
  if (ms.size() != central_.size())
    w_.problem("the stub extracts " + num(ms.size()) +
               " members, but the central directory, "
               "which ZIP tools list, has " +
               num(central_.size()));
  // Members and entries are paired by order; a surplus on either side was reported above.
  for (size_t i = 0; i < ms.size() && i < central_.size(); i++) {
    const MemberInfo &m = ms[i];
    const CentralInfo &e = central_[i];
    std::string label = "member \"" + m.view.shown + "\"";
    if (e.name != m.name.bytes) {
      w_.problem(label + ": the central directory, which ZIP tools list, names it \"" +
                 view_name({e.name, (e.flags & GP_UTF8) != 0}).shown + "\"");
      // A name mismatch makes the other fields meaningless for this pair.
      continue;
    }
    std::vector<std::string> differ;
    if (e.crc != m.crc)
      differ.push_back("CRC");
    if (e.csize != m.csize)
      differ.push_back("compressed size");
    if (e.usize != m.usize)
      differ.push_back("size");
    if (e.method != m.method)
      differ.push_back("method");
    // Of the flags, only the encryption and UTF-8 bits are compared.
    if ((e.flags ^ m.flags) & (GP_ENCRYPTED | GP_UTF8))
      differ.push_back("flags");
    // On a set, the stored disk counts from 0 while the walk counts from 1, and offsets are within
    // the volume. For example, a member on disk 2 must be stored with disk 1.
    bool place = spanned_ ? (e.disk + 1u != m.disk || e.local != m.offset) : e.local != m.offset;
    if (place)
      differ.push_back("position");
    if (!differ.empty()) {
      std::string what;
      for (const std::string &d : differ)
        what += (what.empty() ? "" : ", ") + d;
      w_.problem(label + ": its local header and the central directory disagree on " + what);
    }
  }
}

void PackageReader::write_summary() {
  size_t files = 0, folders = 0, beyond = 0, longest = 0;
  uint64_t bytes = 0;
  std::string longest_name, beyond_first;
  std::vector<StoredName> names;
  for (const MemberInfo &m : rep_.members) {
    names.push_back(m.name);
    if (m.view.folder) {
      folders++;
    } else {
      files++;
      // Only files add to the byte total.
      bytes += m.usize;
    }
    if (m.view.beyond_1252 && beyond++ == 0)
      beyond_first = m.view.shown;
    // The length the output path takes below the temporary folder.
    const std::string &b = m.name.bytes;
    size_t len = name_length(m.name);
    // A leading slash or backslash on a file name does not count toward the path length.
    if (!m.view.folder && !b.empty() && (b[0] == '/' || b[0] == '\\'))
      len--;
    if (len > longest) {
      longest = len;
      longest_name = m.view.shown;
    }
  }
  for (const std::string &p : name_problems(names))
    w_.problem(p);

  // Adds an "s" except for 1. For example, count(1, "file") gives "1 file" and count(2, "file")
  // gives "2 files".
  auto count = [](size_t n, const char *what) { return num(n) + " " + what + (n == 1 ? "" : "s"); };
  std::string what = count(rep_.members.size(), "member") + " (" + count(files, "file") + ", " +
                     count(folders, "folder") + "), " + num(bytes) + " bytes";
  size_t checked = 0;
  for (const MemberInfo &m : rep_.members)
    checked += m.data == MemberInfo::Good;
  if (opt_.check_data)
    what += ", data of " + count(checked, "file") + " checked";
  w_.heading("members", what);
  if (rep_.locked)
    w_.note(num(rep_.locked) + " encrypted member" + (rep_.locked == 1 ? "" : "s") +
            " not checked: give --password to check them");
  if (beyond)
    w_.note(num(beyond) + " UTF-8 name" + (beyond == 1 ? " has" : "s have") +
            " characters outside code page 1252 (first: \"" + beyond_first +
            "\"): the Windows 95 family refuses them, the NT family creates them");
  // A typical temporary folder path on today's Windows is 40 to 70 bytes long.
  if (longest > 263 - 100 && longest <= 263)
    w_.note("the longest name, \"" + longest_name + "\", takes " + num(longest) +
            " of the 263 bytes of an output path: it fits below a temporary folder path of at "
            "most " +
            num(262 - longest) + " bytes");
  // This note appears only when nothing else was reported.
  if (bytes != pv_.total_size && rep_.problems.empty())
    w_.note("the total size field (" + num(pv_.total_size) +
            ") differs from the members' sum: only the progress meter uses it");
}

void PackageReader::run() {
  // Without a parameter block, no later check has anything to read.
  if (!find_params()) {
    w_.result();
    return;
  }
  // These start-up checks only report; none of them ends the run.
  check_stub_crc();
  check_config();
  check_end_record();
  // Marks disk 1's label as checked before the walk requests disk 1.
  if (spanned_)
    check_label(1);
  w_.heading("archive", spanned_ ? std::string("on diskettes, volume files ") +
                                       (stub_volumes_ ? ".EXE" : ".ZIP")
                                 : "from offset " + num(pv_.archive_offset));
  // compare_directory runs only when the walk ends normally; the summary is written in every case.
  try {
    walk();
    compare_directory();
  } catch (const Stop &) {
  }
  write_summary();
  std::string detail;
  if (!opt_.check_data)
    detail = "member data not checked";
  else if (rep_.locked)
    detail = num(rep_.locked) + " encrypted members not checked";
  // The report's verdict comes from the writer's result.
  rep_.ok = w_.result(detail);
}

} // namespace

// ---- the files of a package --------------------------------------------------------------------

std::unique_ptr<Source> file_source(const std::string &path) {
  // The path is taken as UTF-8.
  fs::path p = fs::u8path(path);
  std::error_code ec;
  if (fs::is_directory(p, ec))
    throw Error("cannot read \"" + path + "\": it is a folder");
#ifdef _WIN32
  // The wide-character open lets Windows open paths outside the current code page.
  FILE *f = _wfopen(p.c_str(), L"rb");
#else
  FILE *f = fopen(p.c_str(), "rb");
#endif
  if (!f)
    throw Error("cannot read \"" + path + "\": " + strerror(errno));
  // The size is measured once here and used as the end by FileSource. On failure the stream is
  // closed before throwing.
  uint64_t size = fs::file_size(p, ec);
  if (ec) {
    fclose(f);
    throw Error("cannot read \"" + path + "\": " + ec.message());
  }
  return std::make_unique<FileSource>(f, size, path);
}

std::unique_ptr<Source> memory_source(Bytes bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

PackageFiles open_package(const std::string &path) {
  fs::path exe = fs::u8path(path);
  std::error_code ec;
  if (fs::is_directory(exe, ec)) {
    // The given folder may be DISK1 itself (in any case) or hold a disk1 folder.
    fs::path disk1 =
        upper_ascii(exe.filename().u8string()) == "DISK1" ? exe : find_entry(exe, "disk1", true);
    if (disk1.empty())
      throw Error("\"" + path +
                  "\" is a folder without a disk1 folder: give a package file or "
                  "the folder of a diskette set");
    std::vector<fs::path> exes;
    for (const auto &e : fs::directory_iterator(disk1, ec))
      if (e.is_regular_file(ec) && upper_ascii(e.path().extension().u8string()) == ".EXE")
        exes.push_back(e.path());
    // Exactly one .EXE file is required, so the choice cannot be ambiguous.
    if (exes.size() != 1)
      throw Error("\"" + disk1.u8string() + "\" holds " + num(exes.size()) +
                  " .EXE files: give disk 1's package file");
    exe = exes[0];
  }
  PackageFiles f;
  f.name = exe.u8string();
  f.exe = file_source(f.name);
  fs::path dir = exe.parent_path();
  if (dir.empty())
    dir = ".";
  std::string base = base_of(exe.filename().u8string());
  // A set as "mvpack build --span" writes it: disk1, disk2, ... beside each other.
  fs::path root;
  // Later disks are looked up only when the package's folder is named DISK1; otherwise just disk 1
  // is available.
  if (upper_ascii(dir.filename().u8string()) == "DISK1")
    root = dir.parent_path().empty() ? fs::path(".") : dir.parent_path();
  auto folder_of = [dir, root](unsigned n) -> fs::path {
    if (n == 1)
      return dir;
    if (root.empty())
      return {};
    return find_entry(root, "disk" + std::to_string(n), true);
  };
  // Finds base plus the extension, ignoring case, in disk n's folder. When nothing is found it
  // returns an empty pointer and sets where to the file it looked for.
  f.volume = [folder_of, base](unsigned n, const std::string &ext, std::string *where) {
    fs::path folder = folder_of(n);
    if (folder.empty()) {
      *where = "disk" + std::to_string(n) + " folder beside disk 1's folder";
      return std::unique_ptr<Source>();
    }
    fs::path file = find_entry(folder, base + ext, false);
    if (file.empty()) {
      *where = (folder / fs::u8path(base + ext)).u8string();
      return std::unique_ptr<Source>();
    }
    return file_source(file.u8string());
  };
  // Reads up to LABEL_SIZE bytes of the label file and drops trailing line ends.
  f.label = [folder_of](unsigned n) -> std::optional<std::string> {
    fs::path folder = folder_of(n);
    if (folder.empty())
      return std::nullopt;
    fs::path file = folder / ".windows-label";
    std::error_code e;
    if (!fs::is_regular_file(file, e))
      return std::nullopt;
    std::unique_ptr<Source> s = file_source(file.u8string());
    std::string text(LABEL_SIZE, '\0');
    text.resize(s->read_at(0, (uint8_t *)&text[0], text.size()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return text;
  };
  return f;
}

PackageFiles memory_package(Bytes package) {
  PackageFiles f;
  f.name = "package";
  f.exe = memory_source(std::move(package));
  // Every volume request fails, so a set given this way stops at the first disk it needs. With no
  // label function set, labels are not checked.
  f.volume = [](unsigned, const std::string &, std::string *where) {
    *where = "volume file: the package was given as a single file";
    return std::unique_ptr<Source>();
  };
  return f;
}

PackageFiles memory_set(const std::vector<Disk> &disks) {
  PackageFiles f;
  const Disk *first = nullptr;
  // If several disks are numbered 1, the last one is used. Its first file is taken as the package.
  for (const Disk &d : disks)
    if (d.number == 1)
      first = &d;
  if (!first || first->files.empty())
    throw Error("the set has no disk 1");
  const DiskFile &exe = first->files[0];
  f.name = "disk 1: " + exe.name;
  f.exe = memory_source(exe.bytes);
  std::string base = base_of(exe.name);
  // Keeps a reference to disks, so the returned files must not be used after disks is gone.
  auto disk = [&disks](unsigned n) -> const Disk * {
    for (const Disk &d : disks)
      if (d.number == n)
        return &d;
    return nullptr;
  };
  f.volume = [disk, base](unsigned n, const std::string &ext, std::string *where) {
    *where = "file " + base + ext + " on disk " + std::to_string(n);
    // File names are matched ignoring ASCII case.
    if (const Disk *d = disk(n))
      for (const DiskFile &file : d->files)
        if (upper_ascii(file.name) == upper_ascii(base + ext))
          return memory_source(file.bytes);
    return std::unique_ptr<Source>();
  };
  f.label = [disk](unsigned n) -> std::optional<std::string> {
    if (const Disk *d = disk(n))
      return d->label;
    return std::nullopt;
  };
  return f;
}

PackageReport verify_package(PackageFiles &files, const ReadOptions &opt) {
  PackageReport rep;
  // The package heading is written before the reader adds anything.
  ReportWriter(rep.text, rep.problems).heading("package", files.name);
  PackageReader(files, opt, rep).run();
  return rep;
}

std::string member_table(const PackageReport &r) {
  // The disk column appears only when some member has a nonzero disk, which happens only on a set.
  bool disks = false;
  for (const MemberInfo &m : r.members)
    disks |= m.disk != 0;
  std::string out =
      std::string("      size     packed  method    modified             enc  utf8 ") +
      (disks ? "disk  " : "") + "name\n";
  uint64_t size = 0, packed = 0;
  for (const MemberInfo &m : r.members) {
    char method[16];
    if (m.method == 0 || m.method == 8)
      snprintf(method, sizeof method, "%s", m.method ? "deflated" : "stored");
    else
      snprintf(method, sizeof method, "method %u", m.method);
    char line[160];
    // Decodes the DOS date and time fields: the year counts from 1980 and seconds are stored
    // halved. For example, a time of 0x6000 prints as 12:00:00.
    snprintf(line, sizeof line, "%10u %10u  %-8s  %04u-%02u-%02u %02u:%02u:%02u  %-4s %-4s ",
             m.usize, m.csize, method, 1980u + (m.date >> 9), (m.date >> 5) & 15u, m.date & 31u,
             (unsigned)(m.time >> 11), (m.time >> 5) & 63u, (m.time & 31u) * 2,
             (m.flags & GP_ENCRYPTED) ? "yes" : "-", (m.flags & GP_UTF8) ? "yes" : "-");
    out += line;
    if (disks) {
      snprintf(line, sizeof line, "%4u  ", m.disk);
      out += line;
    }
    // Members whose name has a problem are marked as refused.
    out += m.view.shown + (m.view.problem.empty() ? "" : "  (refused)") + "\n";
    size += m.usize;
    packed += m.csize;
  }
  out += num(r.members.size()) + " members, " + num(size) + " bytes, " + num(packed) +
         " bytes packed\n";
  return out;
}

// ---- the commands ------------------------------------------------------------------------------

namespace {

// The package named by the arguments, the password and nothing else.
struct CommandArgs {
  std::string path;
  std::optional<std::string> password; // code page 1252
  bool help = false;
};

CommandArgs parse_command(const std::string &cmd, const std::vector<std::string> &args,
                          bool takes_password) {
  CommandArgs c;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    // Help ends the parsing at once; later arguments are ignored.
    if (a == "-h" || a == "--help") {
      c.help = true;
      return c;
    }
    // For a command without a password, --password falls through to the unknown-option error.
    if (takes_password && (a == "--password" || a.rfind("--password=", 0) == 0)) {
      std::string v;
      if (a == "--password") {
        if (i + 1 >= args.size())
          throw UsageError("--password needs a value");
        v = args[++i];
      } else {
        // Skips the 11 characters of "--password=".
        v = a.substr(11);
      }
      if (v.empty())
        throw UsageError("--password needs a non-empty password");
      try {
        c.password = utf8_to_cp1252(v);
      } catch (const Error &e) {
        throw UsageError(std::string("--password: ") + e.what());
      }
      if (c.password->size() > PASSWORD_MAX)
        throw UsageError("--password: at most " + num(PASSWORD_MAX) +
                         " characters; the stub's password dialog takes no more");
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else if (c.path.empty()) {
      c.path = a;
    } else {
      throw UsageError(cmd + " takes one package");
    }
  }
  if (c.path.empty())
    throw UsageError(cmd +
                     " takes a package file, or disk 1's file or the folder of a diskette set");
  return c;
}

int finish(const PackageReport &r, const std::string &path) {
  // Each problem goes to stderr, prefixed with the path. The exit code is 1 whenever the report is
  // not ok.
  for (const std::string &p : r.problems)
    fprintf(stderr, "mvpack: %s: %s\n", path.c_str(), p.c_str());
  return r.ok ? 0 : 1;
}

} // namespace

int verify_command(const std::vector<std::string> &args) {
  CommandArgs c = parse_command("verify", args, true);
  if (c.help) {
    fputs(help_text().c_str(), stdout);
    return 0;
  }
  PackageFiles files = open_package(c.path);
  // check_data keeps its default; only the password is set from the arguments.
  ReadOptions opt;
  opt.password = c.password;
  PackageReport r = verify_package(files, opt);
  fputs(r.text.c_str(), stdout);
  return finish(r, c.path);
}

int list_command(const std::vector<std::string> &args) {
  CommandArgs c = parse_command("list", args, false);
  if (c.help) {
    fputs(help_text().c_str(), stdout);
    return 0;
  }
  PackageFiles files = open_package(c.path);
  ReadOptions opt;
  // Only records and headers are walked; no member data is read, decrypted or inflated, and a
  // table replaces the report text.
  opt.check_data = false;
  PackageReport r = verify_package(files, opt);
  fputs(member_table(r).c_str(), stdout);
  return finish(r, c.path);
}

} // namespace mvpack
