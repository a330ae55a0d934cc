// Building from files: folder scanning, the build command, and file output through temporary
// names.
#include "pack/pack.h"
#include "pack/bytes.h"
#include "pack/names.h"
#include "pack/parameters.h"
#include "pack/pe.h"
#include "pack/stream.h"
#include "stub/params.h"
#include "archive/outpath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace mvpack {

namespace {

fs::path to_path(const std::string &utf8) {
  return fs::u8path(utf8);
}

std::string in_quotes(const std::string &s) {
  return "\"" + s + "\"";
}

FILE *open_file(const fs::path &p, const char *mode) {
#ifdef _WIN32
  std::wstring m(mode, mode + strlen(mode));
  return _wfopen(p.c_str(), m.c_str());
#else
  return fopen(p.c_str(), mode);
#endif
}

std::string to_ansi_text(const std::string &utf8, const char *what) {
  std::string crlf;
  for (size_t i = 0; i < utf8.size(); i++) {
    if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
      crlf += '\r';
    crlf += utf8[i];
  }
  try {
    return utf8_to_cp1252(crlf);
  } catch (const Error &e) {
    throw Error(std::string(what) + ": " + e.what());
  }
}

bool is_disk_folder_name(const std::string &n) {
  if (n.size() < 5 || n.compare(0, 4, "disk") != 0)
    return false;
  return std::all_of(n.begin() + 4, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

fs::path temp_sibling(const fs::path &target) {
  static std::mt19937 gen{std::random_device{}()};
  char tag[32];
  snprintf(tag, sizeof tag, ".mvpack-%08x.tmp", (unsigned)gen());
  fs::path parent = target.parent_path();
  return parent / (target.filename().u8string() + tag);
}

// Writes bytes to p; errors name `shown`, the path the user asked for.
void write_raw(const fs::path &p, const Bytes &bytes, const std::string &shown) {
  FILE *f = open_file(p, "wb");
  if (!f)
    throw Error("cannot create " + in_quotes(shown) + ": " + strerror(errno));
  size_t n = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
  int err = errno;
  bool ok = n == bytes.size();
  if (fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::error_code ec;
    fs::remove(p, ec);
    throw Error("cannot write " + in_quotes(shown) + ": " + strerror(err));
  }
}

} // namespace

// ---- folders -----------------------------------------------------------------------------------

std::vector<ZipMember> members_from_folder(const std::string &dir, int level) {
  std::vector<ZipMember> out;
  for (const SourceEntry &e : scan_folder(dir, ScanOptions())) {
    ZipMember m;
    m.name = e.name;
    m.flags = e.utf8 ? GP_UTF8 : 0;
    m.time = dos_time_from_unix(e.mtime);
    m.extra = member_extra(e);
    m.method = 0;
    if (!e.folder) {
      m.data = read_file(e.path);
      if (level > 0) {
        Bytes z = deflate_pieces(m.data.data(), m.data.size(), level);
        if (z.size() < m.data.size()) {
          m.method = 8;
          m.payload = std::move(z);
        }
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

Bytes make_zip(const std::vector<ZipMember> &members, const std::string &password) {
  ZipWriter w;
  for (const ZipMember &m : members) {
    bool folder = !m.name.empty() && (m.name.back() == '/' || m.name.back() == '\\');
    if (password.empty() || folder) {
      w.add(m);
    } else {
      ZipMember e = m;
      e.password = password;
      w.add(e);
    }
  }
  return w.finish();
}

// ---- files -------------------------------------------------------------------------------------

Bytes read_file(const std::string &path) {
  fs::path p = to_path(path);
  std::error_code ec;
  if (fs::is_directory(p, ec))
    throw Error("cannot read " + in_quotes(path) + ": it is a folder");
  FILE *f = open_file(p, "rb");
  if (!f)
    throw Error("cannot read " + in_quotes(path) + ": " + strerror(errno));
  Bytes out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  bool bad = ferror(f) != 0;
  fclose(f);
  if (bad)
    throw Error("cannot read " + in_quotes(path) + ": read error");
  return out;
}

void write_file_atomic(const std::string &path, const Bytes &bytes) {
  fs::path target = to_path(path);
  std::error_code ec;
  if (fs::is_directory(target, ec))
    throw Error("the output " + in_quotes(path) + " is a folder");
  fs::path tmp = temp_sibling(target);
  write_raw(tmp, bytes, path);
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw Error("cannot replace " + in_quotes(path) + ": " + ec.message());
  }
}

void write_disk_set(const std::string &folder, const std::vector<Disk> &disks) {
  fs::path target = to_path(folder);
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (!fs::is_directory(target, ec))
      throw Error("the output " + in_quotes(folder) + " exists and is not a folder");
    // Only a folder that holds nothing but an earlier set (disk1, disk2, ...) is replaced.
    for (const auto &e : fs::directory_iterator(target, ec))
      if (!is_disk_folder_name(e.path().filename().u8string()) || !e.is_directory())
        throw Error("the output folder " + in_quotes(folder) +
                    " holds other files; give a new or empty folder");
    if (ec)
      throw Error("cannot read the output folder " + in_quotes(folder) + ": " + ec.message());
  }
  fs::path tmp = temp_sibling(target);
  try {
    fs::create_directory(tmp);
    for (const Disk &d : disks) {
      fs::path dir = tmp / ("disk" + std::to_string(d.number));
      fs::create_directory(dir);
      std::string shown = folder + "/disk" + std::to_string(d.number) + "/";
      write_raw(dir / ".windows-label", Bytes(d.label.begin(), d.label.end()),
                shown + ".windows-label");
      for (const DiskFile &f : d.files)
        write_raw(dir / to_path(f.name), f.bytes, shown + f.name);
    }
    if (fs::exists(target, ec))
      fs::remove_all(target);
    fs::rename(tmp, target);
  } catch (const fs::filesystem_error &e) {
    fs::remove_all(tmp, ec);
    throw Error("cannot write the diskette set " + in_quotes(folder) + ": " + e.code().message());
  } catch (...) {
    fs::remove_all(tmp, ec);
    throw;
  }
}

// ---- build -------------------------------------------------------------------------------------

namespace {

const uint32_t kDisketteCluster = 512;

// The temporary file being written, for remove_temporary_file_now(); empty when there is none.
char g_temp_path[4096];

// The package's temporary file next to the output. Errors name the output, which is what the
// user asked for; the file is removed unless it was committed.
class FileSink : public Sink {
public:
  FileSink(const fs::path &tmp, const std::string &shown) : tmp_(tmp), shown_(shown) {
    std::string t = tmp.u8string();
    if (t.size() < sizeof g_temp_path)
      memcpy(g_temp_path, t.c_str(), t.size() + 1);
    f_ = open_file(tmp, "w+b");
    if (!f_) {
      g_temp_path[0] = 0;
      throw Error("cannot create " + in_quotes(shown) +
                  " (its temporary file beside it): " + strerror(errno));
    }
  }
  ~FileSink() override {
    if (f_) {
      fclose(f_);
      std::error_code ec;
      fs::remove(tmp_, ec);
    }
    g_temp_path[0] = 0;
  }
  FileSink(const FileSink &) = delete;
  using Sink::write;
  FileSink &operator=(const FileSink &) = delete;

  void write(const uint8_t *p, size_t n) override {
    position();
    if (n && fwrite(p, 1, n, f_) != n)
      fail();
    pos_ += n;
  }
  void seek(uint64_t pos) override {
    pos_ = pos;
    placed_ = false;
  }
  void read(uint64_t pos, uint8_t *p, size_t n) override {
    pos_ = pos;
    placed_ = false;
    position();
    if (fread(p, 1, n, f_) != n)
      throw Error("cannot read back " + in_quotes(shown_) + " while writing it");
    placed_ = false; // the next write must seek first
    pos_ = pos + n;
  }
  uint64_t pos() const override { return pos_; }

  // Cuts the file at size, closes it and puts it in the output's place.
  void commit(const fs::path &target, uint64_t size) {
    bool ok = fflush(f_) == 0;
#ifdef _WIN32
    ok = ok && _chsize_s(_fileno(f_), (int64_t)size) == 0;
#else
    ok = ok && ftruncate(fileno(f_), (off_t)size) == 0;
#endif
    ok = (fclose(f_) == 0) && ok;
    f_ = nullptr;
    std::error_code ec;
    if (!ok) {
      int err = errno;
      fs::remove(tmp_, ec);
      throw Error("cannot write " + in_quotes(shown_) + ": " + strerror(err));
    }
    fs::rename(tmp_, target, ec);
    if (ec) {
      fs::remove(tmp_, ec);
      throw Error("cannot replace " + in_quotes(shown_) + ": " + ec.message());
    }
  }

private:
  void position() {
    if (placed_)
      return;
#ifdef _WIN32
    bool ok = _fseeki64(f_, (int64_t)pos_, SEEK_SET) == 0;
#else
    bool ok = fseeko(f_, (off_t)pos_, SEEK_SET) == 0;
#endif
    if (!ok)
      fail();
    placed_ = true;
  }
  [[noreturn]] void fail() {
    throw Error("cannot write " + in_quotes(shown_) + ": " + strerror(errno));
  }

  fs::path tmp_;
  std::string shown_;
  FILE *f_ = nullptr;
  uint64_t pos_ = 0;
  bool placed_ = true;
};

// The package options of a build, texts and helper name converted to the ANSI code page.
PackageOptions package_options(const BuildOptions &o) {
  PackageOptions po;
  po.flags = o.flags;
  if (!o.crc_whole_file)
    po.flags |= FLAG_CRC_SKIPS_HEADERS;
  po.incomplete = o.incomplete;
  po.with_config = !o.no_config;
  po.stub_crc = !o.crc_off;
  po.end_record_check = o.end_record_check;
  po.total_size = o.total_size_override;
  try {
    po.helper_name = utf8_to_cp1252(o.helper_name);
  } catch (const Error &e) {
    throw Error(std::string("clean-up helper name: ") + e.what());
  }
  for (const TextSlot &s : text_slots())
    if (s.given && o.texts.*(s.given))
      po.config.*(s.stored) = to_ansi_text(*(o.texts.*(s.given)), s.label);
  if (!po.config.title_text.empty())
    po.flags |= FLAG_HAS_TITLE;
  if (o.span_size)
    po.flags |= FLAG_SPANNED;
  if (!o.password.empty())
    po.flags |= FLAG_ASK_PASSWORD;
  return po;
}

// The password as the extractor compares it: ANSI code page, within the dialog's limit.
std::string ansi_password(const std::string &utf8) {
  std::string password;
  try {
    password = utf8_to_cp1252(utf8);
  } catch (const Error &e) {
    throw Error(std::string("password: ") + e.what());
  }
  if (password.size() > PASSWORD_MAX)
    throw Error("the password is " + std::to_string(password.size()) +
                " characters long; the password dialog takes at most " +
                std::to_string(PASSWORD_MAX));
  return password;
}

bool same_file(const std::string &a, const std::string &b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && fs::equivalent(to_path(a), to_path(b), ec) && !ec;
}

// At most n bytes from the start of a file.
Bytes read_head(const std::string &path, size_t n) {
  FILE *f = open_file(to_path(path), "rb");
  if (!f)
    throw Error("cannot read " + in_quotes(path) + ": " + strerror(errno));
  Bytes b(n);
  b.resize(fread(b.data(), 1, n, f));
  fclose(f);
  return b;
}

// The stub of a package (or of disk 1 of a set), its parameter block as it was before it was
// filled in.
Bytes stub_of_package(const std::string &path) {
  Bytes head = read_head(path, 1u << 20);
  SignatureHits hits = find_signature(head, 1);
  std::string name = in_quotes(path);
  if (hits.count == 0 || hits.first + P_SIZE > head.size())
    throw Error(name + " holds no parameter block; is it a package?");
  ParamsView pv = read_params(head, hits.first);
  uint32_t stub_end = pv.config_offset ? pv.config_offset : pv.archive_offset;
  if (pv.archive_offset == 0 || pv.archive_offset > head.size() || stub_end > pv.archive_offset ||
      stub_end <= hits.first + P_SIZE)
    throw Error(name + " is not a finished package (its parameter block gives no archive)");
  if (pv.stub_crc && stub_crc(head, pv.archive_offset, hits.first + P_CRC, pv.flags) != pv.stub_crc)
    throw Error(name + " is damaged: its stub CRC does not match");
  Bytes stub(head.begin(), head.begin() + stub_end);
  ParamValues v{};
  patch_params(stub, hits.first, v, false);
  return stub; // the package's checksum and signature entry go in package_stub()
}

// The stub, as given or taken out of a package; never one that carries a package already.
Bytes load_stub(const BuildOptions &o) {
  if (!o.stub_from.empty()) {
    Bytes stub = stub_of_package(o.stub_from);
    inspect_stub(stub);
    return stub;
  }
  Bytes stub = read_file(o.stub_path);
  StubLayout sl = inspect_stub(stub);
  ParamsView pv = read_params(stub, sl.params_pos);
  if (pv.archive_offset || pv.config_offset || pv.complete)
    throw Error(in_quotes(o.stub_path) +
                " is a package, not the stub: its parameter block is filled in. Give the stub "
                "(stub.exe), or take it out of this package with --stub-from " +
                in_quotes(o.stub_path));
  return stub;
}

// Refuses an output that is one of the build's inputs.
void check_output(const BuildOptions &o, const std::vector<SourceEntry> &entries) {
  std::string out = in_quotes(o.output);
  if (same_file(o.output, o.stub_path))
    throw Error("the output " + out + " is the stub; writing it would destroy the stub");
  if (same_file(o.output, o.stub_from))
    throw Error("the output " + out +
                " is the package the stub is taken from; write the new "
                "package under another name");
  if (same_file(o.output, o.input_zip))
    throw Error("the output " + out + " is the input archive");
  std::error_code ec;
  uint64_t size = fs::file_size(to_path(o.output), ec);
  if (ec)
    return;
  for (const SourceEntry &e : entries)
    if (!e.folder && e.size == size && same_file(o.output, e.path))
      throw Error("the output " + out + " is one of the input files (" + in_quotes(e.rel) +
                  "); write the package outside the input folder");
}

std::string lower(std::string s) {
  for (char &c : s)
    c = (char)tolower((unsigned char)c);
  return s;
}

// Programs of Windows that a setup command may start without shipping them.
const char *const kSystemPrograms[] = {"cmd",      "command",  "msiexec",    "rundll32", "rundll",
                                       "regsvr32", "regedit",  "reg",        "explorer", "notepad",
                                       "wscript",  "cscript",  "powershell", "xcopy",    "control",
                                       "hh",       "winhlp32", "expand",     "extrac32", "start"};

// A warning when the setup command's program is neither in the package nor a program of Windows.
// names: the members' names in UTF-8 with '/' separators.
std::optional<std::string> setup_program_warning(const std::string &command,
                                                 const std::vector<std::string> &names) {
  size_t b = command.find_first_not_of(" \t");
  if (b == std::string::npos)
    return std::nullopt;
  std::string prog;
  if (command[b] == '"') {
    size_t e = command.find('"', b + 1);
    prog = command.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
  } else {
    prog = command.substr(b, command.find_first_of(" \t", b) - b);
  }
  std::replace(prog.begin(), prog.end(), '\\', '/');
  while (prog.compare(0, 2, "./") == 0)
    prog.erase(0, 2);
  if (prog.empty() || prog[0] == '/' || prog.find(':') != std::string::npos ||
      prog.find('%') != std::string::npos)
    return std::nullopt; // a full path or a variable: nothing to compare with
  std::string want = lower(prog);
  size_t slash = want.rfind('/');
  std::string base = want.substr(slash == std::string::npos ? 0 : slash + 1);
  bool has_ext = base.find('.') != std::string::npos;
  for (const std::string &n : names) {
    std::string l = lower(n);
    if (l == want || (!has_ext && l == want + ".exe"))
      return std::nullopt;
  }
  if (slash == std::string::npos) {
    std::string stem = base.substr(0, base.find('.'));
    for (const char *s : kSystemPrograms)
      if (stem == s)
        return std::nullopt;
  }
  return "the setup command starts \"" + prog +
         "\", which is neither in the package nor a program of Windows (cmd, msiexec, "
         "rundll32, ...)";
}

// Names of an existing archive the extractor would change or refuse; every one is reported.
void check_archive_names(const std::string &path, const Archive &arc, bool oem_only) {
  std::vector<std::string> problems;
  std::vector<StoredName> accepted;
  for (const ArchiveEntry &e : arc.entries) {
    bool utf8 = (e.flags & GP_UTF8) != 0;
    std::string shown = utf8 ? e.name : cp850_to_utf8(e.name);
    std::string label = "member " + in_quotes(shown);
    if (utf8 && oem_only) {
      problems.push_back(label + " has a UTF-8 name; --names cp850 takes code page 850 only");
      continue;
    }
    if (utf8 && !is_utf8(e.name)) {
      problems.push_back(label + ": its name is flagged as UTF-8 but is not");
      continue;
    }
    bool bad_char = false;
    for (char c : e.name)
      bad_char |= (uint8_t)c < 0x20 || strchr("*?\"<>|", c) != nullptr;
    if (bad_char) {
      problems.push_back(label + " holds a character that Windows does not allow in file names");
      continue;
    }
    if (!utf8) {
      try {
        store_name(shown, true);
      } catch (const Error &err) {
        std::string hint = is_utf8(e.name) ? " (the name looks like UTF-8 without the UTF-8 "
                                             "flag, bit 11)"
                                           : "";
        problems.push_back(label + ": " + err.what() + hint);
        continue;
      }
    }
    std::string refused = view_name({e.name, utf8}).problem;
    if (!refused.empty()) {
      problems.push_back(label + ": " + refused);
      continue;
    }
    accepted.push_back({e.name, utf8});
  }
  // Names that meet on Windows.
  for (const std::string &p : name_problems(accepted))
    problems.push_back(p);
  if (problems.size() == 1)
    throw Error(in_quotes(path) + ": " + problems[0]);
  if (!problems.empty()) {
    std::string all = in_quotes(path) + ": " + std::to_string(problems.size()) + " names:";
    for (const std::string &p : problems)
      all += "\n  " + p;
    throw Error(all);
  }
}

// An existing archive, checked the way the extractor walks it; encrypted again with password
// when one is given.
Bytes archive_from_zip(const BuildOptions &o, const PackageOptions &po, const std::string &password,
                       BuildResult &res, std::vector<std::string> &names) {
  const std::string &path = o.input_zip;
  Bytes zip = read_file(path);
  Archive arc;
  try {
    arc = read_archive(zip);
    walk_archive(zip, 0, (po.flags & FLAG_SPANNED) != 0, &arc);
  } catch (const Error &e) {
    throw Error(in_quotes(path) + ": " + e.what());
  }
  if (arc.entries.empty())
    throw Error(in_quotes(path) + " holds no members");
  check_archive_names(path, arc, o.oem_names_only);
  for (const ArchiveEntry &e : arc.entries)
    names.push_back((e.flags & GP_UTF8) ? e.name : cp850_to_utf8(e.name));
  res.members = arc.entries.size();
  if (!password.empty())
    return make_zip(members_of(zip, arc), password);
  bool encrypted = false;
  for (const ArchiveEntry &e : arc.entries)
    encrypted |= (e.flags & GP_ENCRYPTED) != 0;
  if (encrypted && !(po.flags & FLAG_ASK_PASSWORD))
    res.warnings.push_back("the archive holds encrypted members but the package does not ask "
                           "for a password (--ask-password)");
  return zip;
}

void write_package(const BuildOptions &o, const Bytes &stub, const Bytes &zip,
                   const PackageOptions &po, BuildResult &res) {
  if (o.span_size) {
    SpanOptions so;
    so.disk_size = o.span_size;
    so.base_name = o.volume_name;
    so.cluster = kDisketteCluster;
    std::vector<Disk> disks = span(stub, zip, po, so);
    write_disk_set(o.output, disks);
    res.disks = (unsigned)disks.size();
    for (const Disk &d : disks)
      res.bytes += d.used();
  } else {
    Bytes pkg = wrap(stub, zip, po);
    write_file_atomic(o.output, pkg);
    res.bytes = pkg.size();
  }
}

// Stub, configuration block and the folder's archive straight into the package's temporary
// file. The parameter block (with the end record's offset and the stub CRC over stub and
// configuration block) is written last, over the stub's first copy.
void stream_package(const BuildOptions &o, const Bytes &given_stub, const PackageOptions &po,
                    const std::vector<SourceEntry> &entries, WriteOptions wo, BuildResult &res) {
  StubLayout sl = inspect_stub(given_stub);
  check_helper_name(po.helper_name);
  Bytes stub = package_stub(given_stub, po);
  Bytes head = stub;
  Bytes config = make_config(po);
  head.insert(head.end(), config.begin(), config.end());
  fs::path target = to_path(o.output);
  std::error_code ec;
  if (fs::is_directory(target, ec))
    throw Error("the output " + in_quotes(o.output) + " is a folder");
  wo.max_end = 0x7FFFFFFF;
  wo.too_large = "the package would be larger than 2 GiB - 1 bytes; the extractor seeks with "
                 "32-bit signed offsets";
  FileSink sink(temp_sibling(target), o.output);
  sink.write(head);
  ArchiveSummary a = write_archive(sink, entries, wo);
  uint64_t end = sink.pos();
  Archive arc;
  arc.total_usize = a.total_usize;
  ParamValues v = package_params(po, arc, stub.size(), po.flags);
  v.archive_offset = (uint32_t)head.size();
  v.end_record_offset = po.end_record_check ? (uint32_t)a.eocd_pos : 0;
  patch_params(head, sl.params_pos, v, po.stub_crc);
  sink.seek(0);
  sink.write(head);
  if (std::optional<size_t> field = checksum_field(head, v.flags, po.stub_crc)) {
    // The checksum covers the whole file, whose member headers were rewritten as their data
    // came in: read it back once, from the page cache (measured 0.09 s for a 98 MB package,
    // under 1 % of its build).
    PeChecksum sum(*field);
    Bytes buf(1u << 20);
    for (uint64_t at = 0; at < end;) {
      size_t k = (size_t)std::min<uint64_t>(buf.size(), end - at);
      sink.read(at, buf.data(), k);
      sum.add(buf.data(), k);
      at += k;
    }
    uint8_t value[4];
    set32(value, sum.value());
    sink.seek(*field);
    sink.write(value, 4);
  }
  sink.commit(target, end);
  res.bytes = (size_t)end;
}

} // namespace

void remove_temporary_file_now() {
  if (g_temp_path[0]) {
#ifdef _WIN32
    remove(g_temp_path);
#else
    unlink(g_temp_path);
#endif
  }
}

BuildResult build(const BuildOptions &o) {
  if (o.stub_path.empty() == o.stub_from.empty())
    throw Error("give the stub (--stub) or a package to take it from (--stub-from)");
  if (o.input_dir.empty() == o.input_zip.empty())
    throw Error("give exactly one input: a folder (--dir) or an archive (--zip)");
  if (o.output.empty())
    throw Error("no output given (-o)");
  if ((o.flags & FLAG_SPANNED) && !o.span_size)
    throw Error("--spanned marks a diskette set; give --span SIZE to write one");
  if (o.level < 0 || o.level > 9)
    throw Error("compression level " + std::to_string(o.level) + ": give 0 to 9");
  PackageOptions po = package_options(o);
  std::string password = o.password.empty() ? std::string() : ansi_password(o.password);
  if (!o.no_config) // report text problems before the slow work
    config_block(po.config, po.flags);

  Bytes stub = load_stub(o);
  po.elevation = o.elevation;
  if (!po.elevation && find_manifest_level(stub))
    po.elevation = Elevation::Highest;
  BuildResult res;
  std::vector<std::string> names; // UTF-8, for the setup command's check
  if (!o.input_dir.empty()) {
    ScanOptions so;
    so.oem_names_only = o.oem_names_only;
    so.follow_links = o.follow_links;
    std::vector<SourceEntry> entries = scan_folder(o.input_dir, so);
    check_output(o, entries);
    res.members = entries.size();
    for (const SourceEntry &e : entries)
      names.push_back(e.rel);
    if (o.texts.setup_command)
      if (auto w = setup_program_warning(*o.texts.setup_command, names))
        res.warnings.push_back(*w);
    WriteOptions wo;
    wo.level = o.level;
    wo.threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    wo.password = password;
    wo.progress = o.progress;
    if (o.span_size) {
      MemorySink mem;
      wo.too_large = "the archive grows beyond 4 GiB; ZIP64 is not supported";
      write_archive(mem, entries, wo);
      write_package(o, stub, mem.take(), po, res);
    } else {
      stream_package(o, stub, po, entries, wo, res);
    }
  } else {
    check_output(o, {});
    Bytes zip = archive_from_zip(o, po, password, res, names);
    if (o.texts.setup_command)
      if (auto w = setup_program_warning(*o.texts.setup_command, names))
        res.warnings.push_back(*w);
    write_package(o, stub, zip, po, res);
  }
  return res;
}

} // namespace mvpack
