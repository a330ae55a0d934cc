// The folder scan: what a folder holds, under the names the extractor will see, with the links,
// sizes and time stamps checked before any file is read.
#include "pack/stream.h"
#include "pack/bytes.h"
#include "pack/files.h"
#include "pack/names.h"
#include "archive/outpath.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mvpack {

namespace {

std::string in_quotes(const std::string &s) {
  return "\"" + s + "\"";
}

// True when p is root or lies below it; both canonical.
bool is_within(const std::string &p, const std::string &root) {
  std::vector<std::string> r = files::components(root), q = files::components(p);
  return q.size() >= r.size() && std::equal(r.begin(), r.end(), q.begin());
}

// Characters that Windows does not take in file names.
bool has_forbidden_char(const std::string &rel) {
  for (char c : rel)
    if ((uint8_t)c < 0x20 || strchr("\\:*?\"<>|", c))
      return true;
  return false;
}

class Scanner {
public:
  Scanner(const std::string &root, const ScanOptions &opt, std::optional<int64_t> cap)
      : root_(root), opt_(opt), cap_(cap) {}

  // dir as the user's path leads to it, canon its canonical form, prefix the names' start.
  void folder(const std::string &dir, const std::string &canon, const std::string &prefix) {
    chain_.push_back(canon);
    std::string why;
    std::optional<std::vector<std::string>> names = files::list(dir, &why);
    if (!names)
      throw Error("cannot read the folder " + in_quotes(dir) + ": " + why);
    for (const std::string &n : *names)
      entry(files::join(dir, n), files::join(canon, n), prefix + n);
    if (names->empty() && !prefix.empty())
      add(prefix, dir, true);
    chain_.pop_back();
  }

  std::vector<SourceEntry> entries;
  std::vector<std::string> problems;

private:
  void entry(const std::string &p, std::string canon, const std::string &rel) {
    std::string why;
    files::Facts ls = files::facts(p, false, &why);
    if (ls.kind == files::Facts::Missing)
      throw Error("cannot read " + in_quotes(p) + ": " + why);
    if (ls.link) {
      std::optional<std::string> target = files::canonical(p);
      if (!target) {
        problems.push_back(in_quotes(rel) + " is a symbolic link whose target does not exist");
        return;
      }
      canon = *target;
      if (!opt_.follow_links && !is_within(canon, root_)) {
        problems.push_back(in_quotes(rel) + " is a symbolic link to " + in_quotes(canon) +
                           ", outside the input folder (--follow-links packs it)");
        return;
      }
    }
    files::Facts st = ls.link ? files::facts(p, true, &why) : ls;
    if (st.kind == files::Facts::Missing)
      throw Error("cannot read " + in_quotes(p) + ": " + why);
    if (st.kind == files::Facts::Folder) {
      if (std::find(chain_.begin(), chain_.end(), canon) != chain_.end()) {
        problems.push_back(in_quotes(rel) + " is a symbolic link to a folder that holds it");
        return;
      }
      folder(p, canon, rel + "/");
    } else if (st.kind == files::Facts::File) {
      add(rel, p, false, st);
    } else {
      problems.push_back(in_quotes(rel) + " is neither a file nor a folder");
    }
  }

  void add(const std::string &rel, const std::string &p, bool is_folder,
           std::optional<files::Facts> known = std::nullopt) {
    SourceEntry e;
    e.rel = rel;
    e.path = p;
    e.folder = is_folder;
    std::string why;
    files::Facts f = known ? *known : files::facts(p, true, &why);
    if (f.kind == files::Facts::Missing)
      throw Error("cannot read " + in_quotes(e.path) + ": " + why);
    e.size = is_folder ? 0 : f.size;
    e.mtime = cap_ && f.mtime > *cap_ ? *cap_ : f.mtime;
    std::string shown = is_folder ? rel.substr(0, rel.size() - 1) : rel;
    if (!name(e, shown))
      return;
    if (e.size >= 0xFFFFFFFFu) {
      problems.push_back(in_quotes(shown) + " is 4 GiB or larger; ZIP64 is not supported");
      return;
    }
    entries.push_back(std::move(e));
  }

  // The stored name, or a problem.
  bool name(SourceEntry &e, const std::string &shown) {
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
    if (e.folder && !ascii && !opt_.oem_names_only)
      sn = {e.rel, true};
    e.name = sn.bytes;
    e.utf8 = sn.utf8;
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

  std::string root_;
  ScanOptions opt_;
  std::optional<int64_t> cap_;
  std::vector<std::string> chain_; // canonical folders from the root down to the one being read
};

} // namespace

std::optional<int64_t> source_date_epoch() {
  const char *v = getenv("SOURCE_DATE_EPOCH");
  if (!v || !*v)
    return std::nullopt;
  char *end = nullptr;
  errno = 0;
  long long t = strtoll(v, &end, 10);
  if (*end || errno || t < 0)
    throw Error("SOURCE_DATE_EPOCH=" + std::string(v) + " is not a number of seconds since 1970");
  return (int64_t)t;
}

std::vector<SourceEntry> scan_folder(const std::string &dir, const ScanOptions &opt) {
  if (!files::is_folder(dir))
    throw Error("the input folder " + in_quotes(dir) + " does not exist or is not a folder");
  std::string why;
  std::optional<std::string> canon = files::canonical(dir, &why);
  if (!canon)
    throw Error("cannot read the folder " + in_quotes(dir) + ": " + why);
  Scanner s(*canon, opt, source_date_epoch());
  s.folder(dir, *canon, "");
  std::vector<std::string> &problems = s.problems;
  std::vector<SourceEntry> &entries = s.entries;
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
  if (entries.size() > 0xFFFE)
    problems.push_back("more than 65534 members; ZIP64 is not supported");
  if (problems.size() == 1)
    throw Error(problems[0]);
  if (!problems.empty()) {
    std::string all = std::to_string(problems.size()) + " problems in " + in_quotes(dir) + ":";
    for (const std::string &p : problems)
      all += "\n  " + p;
    throw Error(all);
  }
  if (entries.empty())
    throw Error("the input folder " + in_quotes(dir) + " is empty");
  return entries;
}

Bytes member_extra(const SourceEntry &e) {
  Bytes x;
  // Extended timestamp: flags (bit 0: modification time) and the time as a signed 32-bit value.
  int64_t t = std::min<int64_t>(std::max<int64_t>(e.mtime, 0), 0x7FFFFFFF);
  put16(x, 0x5455);
  put16(x, 5);
  x.push_back(1);
  put32(x, (uint32_t)t);
  bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (uint8_t)c < 0x80; });
  if (!e.utf8 && !ascii) {
    // Unicode path: version 1, the CRC of the name as stored, the name in UTF-8.
    put16(x, 0x7075);
    put16(x, (uint16_t)(5 + e.rel.size()));
    x.push_back(1);
    put32(x, crc32_of((const uint8_t *)e.name.data(), e.name.size()));
    x.insert(x.end(), e.rel.begin(), e.rel.end());
  }
  return x;
}

} // namespace mvpack
