// The folder scan: what a folder holds, under the names the extractor will see, with the links,
// sizes and time stamps checked before any file is read.
#include "pack/stream.h"
#include "pack/bytes.h"
#include "pack/names.h"
#include "archive/outpath.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace mvpack {

namespace {

std::string in_quotes(const std::string &s) {
  return "\"" + s + "\"";
}

struct FileFacts {
  uint64_t size = 0;
  int64_t mtime = 0;
};

// Size and modification time, following links.
bool facts_of(const fs::path &p, FileFacts &f) {
#ifdef _WIN32
  struct _stat64 st;
  if (_wstat64(p.c_str(), &st) != 0)
    return false;
#else
  struct stat st;
  if (stat(p.c_str(), &st) != 0)
    return false;
#endif
  f.size = (uint64_t)st.st_size;
  f.mtime = (int64_t)st.st_mtime;
  return true;
}

// True when p is root or lies below it; both canonical.
bool is_within(const fs::path &p, const fs::path &root) {
  // Walks the two paths component by component rather than comparing strings, so root "/a/b"
  // contains "/a/b/c" but not "/a/bc". A p with fewer components than root reaches p.end() first
  // and gives false.
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *q != *r)
      return false;
  return true;
}

// Characters that Windows does not take in file names.
bool has_forbidden_char(const std::string &rel) {
  // The check below 0x20 also catches a NUL byte before strchr sees it, because strchr would match
  // a NUL against the string's terminator. '/' is not listed because it separates the folders of
  // rel.
  for (char c : rel)
    if ((uint8_t)c < 0x20 || strchr("\\:*?\"<>|", c))
      return true;
  return false;
}

// Walks the tree depth first. Each name that cannot be packed goes into problems and the walk goes
// on, so every problem is reported at once. A failure to read the disk throws at once.
class Scanner {
public:
  Scanner(const fs::path &root, const ScanOptions &opt, std::optional<int64_t> cap)
      : root_(root), opt_(opt), cap_(cap) {}

  void folder(const fs::path &dir, const fs::path &canon, const std::string &prefix) {
    // The folder joins chain_ before its children are read, so a link below it that leads back to
    // it is caught in entry().
    chain_.push_back(canon);
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec)
      throw Error("cannot read the folder " + in_quotes(dir.u8string()) + ": " + ec.message());
    bool empty = true;
    for (; it != end; it.increment(ec)) {
      if (ec)
        throw Error("cannot read the folder " + in_quotes(dir.u8string()) + ": " + ec.message());
      empty = false;
      entry(it->path(), canon / it->path().filename(), prefix + it->path().filename().u8string());
    }
    // Only an empty folder below the root gets an entry of its own, named with its trailing "/";
    // the root itself (empty prefix) never does.
    if (empty && !prefix.empty())
      add(prefix, dir, true);
    chain_.pop_back();
  }

  std::vector<SourceEntry> entries;
  std::vector<std::string> problems;

private:
  // For a plain entry, canon is the canonical parent joined with the file name, which is already
  // canonical. A link gets canon replaced by its resolved target.
  void entry(const fs::path &p, fs::path canon, const std::string &rel) {
    std::error_code ec;
    fs::file_status ls = fs::symlink_status(p, ec);
    if (ec)
      throw Error("cannot read " + in_quotes(p.u8string()) + ": " + ec.message());
    if (fs::is_symlink(ls)) {
      canon = fs::canonical(p, ec);
      if (ec) {
        problems.push_back(in_quotes(rel) + " is a symbolic link whose target does not exist");
        return;
      }
      // A link whose target lies inside the root is taken even without follow_links.
      if (!opt_.follow_links && !is_within(canon, root_)) {
        problems.push_back(in_quotes(rel) + " is a symbolic link to " +
                           in_quotes(canon.u8string()) +
                           ", outside the input folder (--follow-links packs it)");
        return;
      }
    }
    // Unlike symlink_status above, status follows the link, so a link to a folder is scanned as a
    // folder.
    fs::file_status st = fs::status(p, ec);
    if (ec)
      throw Error("cannot read " + in_quotes(p.u8string()) + ": " + ec.message());
    if (fs::is_directory(st)) {
      if (std::find(chain_.begin(), chain_.end(), canon) != chain_.end()) {
        problems.push_back(in_quotes(rel) + " is a symbolic link to a folder that holds it");
        return;
      }
      folder(p, canon, rel + "/");
    } else if (fs::is_regular_file(st)) {
      add(rel, p, false);
    } else {
      problems.push_back(in_quotes(rel) + " is neither a file nor a folder");
    }
  }

  void add(const std::string &rel, const fs::path &p, bool is_folder) {
    SourceEntry e;
    e.rel = rel;
    e.path = p.u8string();
    e.folder = is_folder;
    FileFacts f;
    if (!facts_of(p, f))
      throw Error("cannot read " + in_quotes(e.path) + ": " + strerror(errno));
    // Folders take size 0 whatever stat reports for them.
    e.size = is_folder ? 0 : f.size;
    // SOURCE_DATE_EPOCH caps the time: with a cap of 1000, an mtime of 1500 becomes 1000 and one
    // of 900 stays 900.
    e.mtime = cap_ && f.mtime > *cap_ ? *cap_ : f.mtime;
    // A folder's rel ends in "/", so "docs/" is shown as "docs".
    std::string shown = is_folder ? rel.substr(0, rel.size() - 1) : rel;
    if (!name(e, shown))
      return;
    // A size of exactly 0xFFFFFFFF is refused too, because ZIP reads that value in a 32-bit size
    // field as a sign of ZIP64.
    if (e.size >= 0xFFFFFFFFu) {
      problems.push_back(in_quotes(shown) + " is 4 GiB or larger; ZIP64 is not supported");
      return;
    }
    entries.push_back(std::move(e));
  }

  // The stored name, or a problem.
  bool name(SourceEntry &e, const std::string &shown) {
    // This check runs on the shown name before store_name, so such names never reach the encoding
    // step.
    if (has_forbidden_char(shown)) {
      problems.push_back("the name " + in_quotes(shown) +
                         " holds a character that Windows does not allow in file names");
      return false;
    }
    StoredName sn;
    try {
      sn = store_name(e.rel, opt_.oem_names_only);
    } catch (const Error &err) {
      problems.push_back("cannot store the name " + in_quotes(shown) + ": " + err.what());
      return false;
    }
    // The stub makes folder entries from the stored bytes without the conversion from code page
    // 850; a name with more than ASCII in it keeps its characters only as UTF-8.
    bool ascii =
        std::all_of(sn.bytes.begin(), sn.bytes.end(), [](char c) { return (uint8_t)c < 0x80; });
    // A folder name is then stored as its UTF-8 rel and flagged as UTF-8, in place of the
    // code-page bytes.
    if (e.folder && !ascii && !opt_.oem_names_only)
      sn = {e.rel, true};
    e.name = sn.bytes;
    e.utf8 = sn.utf8;
    // A non-empty problem text from view_name refuses the name.
    std::string refused = view_name({e.name, e.utf8}).problem;
    if (!refused.empty()) {
      problems.push_back("the name " + in_quotes(shown) + ": " + refused);
      return false;
    }
    if (name_length({e.name, e.utf8}) > MEMBER_NAME_MAX) {
      problems.push_back("the name " + in_quotes(shown) + " is " +
                         name_length_text({e.name, e.utf8}) +
                         " long; the extractor takes at most " + std::to_string(MEMBER_NAME_MAX));
      return false;
    }
    return true;
  }

  fs::path root_;
  ScanOptions opt_;
  std::optional<int64_t> cap_;
  std::vector<fs::path> chain_; // canonical folders from the root down to the one being read
};

} // namespace

std::optional<int64_t> source_date_epoch() {
  const char *v = getenv("SOURCE_DATE_EPOCH");
  // An unset or empty variable means no cap on the time stamps.
  if (!v || !*v)
    return std::nullopt;
  char *end = nullptr;
  errno = 0;
  long long t = strtoll(v, &end, 10);
  // *end rejects trailing text such as "12x", errno catches a value out of range for long long,
  // and negative times are refused.
  if (*end || errno || t < 0)
    throw Error("SOURCE_DATE_EPOCH=" + std::string(v) + " is not a number of seconds since 1970");
  return (int64_t)t;
}

std::vector<SourceEntry> scan_folder(const std::string &dir, const ScanOptions &opt) {
  fs::path root = fs::u8path(dir);
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw Error("the input folder " + in_quotes(dir) + " does not exist or is not a folder");
  // The canonical root is handed to the Scanner, so is_within compares canonical paths with
  // canonical paths. The folder itself is still read through the path as given.
  fs::path canon = fs::canonical(root, ec);
  if (ec)
    throw Error("cannot read the folder " + in_quotes(dir) + ": " + ec.message());
  Scanner s(canon, opt, source_date_epoch());
  s.folder(root, canon, "");
  std::vector<std::string> &problems = s.problems;
  std::vector<SourceEntry> &entries = s.entries;
  // Sorting by rel compares bytes, so the order does not depend on the order in which the file
  // system lists entries.
  std::sort(entries.begin(), entries.end(),
            [](const SourceEntry &a, const SourceEntry &b) { return a.rel < b.rel; });
  uint64_t total = 0;
  for (const SourceEntry &e : entries)
    total += e.size;
  // Names that meet on Windows (and folder entries the stub would create under other names).
  std::vector<StoredName> names;
  for (const SourceEntry &e : entries)
    names.push_back({e.name, e.utf8});
  for (const std::string &p : name_problems(names))
    problems.push_back(p);
  if (total > 0xFFFFFFFFu)
    problems.push_back("the files add up to " + std::to_string(total) +
                       " bytes; the total size field holds at most 4 GiB - 1");
  // Up to 65534 members are taken; 65535 would fill the 16-bit entry count that ZIP reads as a
  // sign of ZIP64.
  if (entries.size() > 0xFFFE)
    problems.push_back("more than 65534 members; ZIP64 is not supported");
  // A single problem is thrown as it stands; two or more are joined under a line with their count.
  if (problems.size() == 1)
    throw Error(problems[0]);
  if (!problems.empty()) {
    std::string all = std::to_string(problems.size()) + " problems in " + in_quotes(dir) + ":";
    for (const std::string &p : problems)
      all += "\n  " + p;
    throw Error(all);
  }
  // Emptiness is checked only after the problems, so a folder whose entries were all refused
  // reports those problems. A folder that holds only an empty subfolder is not empty, since the
  // subfolder has its own entry.
  if (entries.empty())
    throw Error("the input folder " + in_quotes(dir) + " is empty");
  return entries;
}

Bytes member_extra(const SourceEntry &e) {
  Bytes x;
  // Extended timestamp: flags (bit 0: modification time) and the time as a signed 32-bit value.
  int64_t t = std::min<int64_t>(std::max<int64_t>(e.mtime, 0), 0x7FFFFFFF);
  put16(x, 0x5455);
  // Data length 5 is the flag byte plus the 4-byte time.
  put16(x, 5);
  x.push_back(1);
  put32(x, (uint32_t)t);
  bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (uint8_t)c < 0x80; });
  // Only a name stored in a code page with bytes above ASCII needs the UTF-8 form. ASCII names and
  // names flagged as UTF-8 already read the same everywhere.
  if (!e.utf8 && !ascii) {
    // Unicode path: version 1, the CRC of the name as stored, the name in UTF-8.
    put16(x, 0x7075);
    // 5 is the version byte plus the 4-byte CRC, followed by the UTF-8 name.
    put16(x, (uint16_t)(5 + e.rel.size()));
    x.push_back(1);
    // The CRC of the stored name lets a reader tell whether the stored name still matches this
    // UTF-8 form before using it.
    put32(x, crc32_of((const uint8_t *)e.name.data(), e.name.size()));
    x.insert(x.end(), e.rel.begin(), e.rel.end());
  }
  return x;
}

} // namespace mvpack
