// Building from files: folder scanning, the build command, and file output through temporary
// names.
#include "pack/pack.h"
#include "pack/bytes.h"
#include "stub/params.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>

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

int64_t mtime_of(const fs::path &p) {
#ifdef _WIN32
  struct _stat64 st;
  if (_wstat64(p.c_str(), &st) != 0)
    throw Error("cannot read the time stamp of " + in_quotes(p.u8string()) + ": " +
                strerror(errno));
#else
  struct stat st;
  if (stat(p.c_str(), &st) != 0)
    throw Error("cannot read the time stamp of " + in_quotes(p.u8string()) + ": " +
                strerror(errno));
#endif
  return (int64_t)st.st_mtime;
}

// Windows cannot create files whose names hold these.
void check_name_chars(const std::string &rel) {
  for (char c : rel) {
    uint8_t b = (uint8_t)c;
    if (b < 0x20 || strchr("\\:*?\"<>|", c))
      throw Error("the name " + in_quotes(rel) +
                  " holds a character that Windows does not allow in file names");
  }
}

std::string name_for(const std::string &rel) {
  check_name_chars(rel);
  std::string oem;
  try {
    oem = utf8_to_cp850(rel);
  } catch (const Error &e) {
    throw Error("cannot store the name " + in_quotes(rel) + ": " + e.what());
  }
  if (oem.size() > MEMBER_NAME_MAX)
    throw Error("the name " + in_quotes(rel) + " is " + std::to_string(oem.size()) +
                " bytes long; the extractor takes at most " + std::to_string(MEMBER_NAME_MAX));
  return oem;
}

struct Found {
  std::string rel; // UTF-8, '/' separators; folders end in '/'
  fs::path path;
  bool folder;
};

void scan(const fs::path &dir, const std::string &prefix, std::vector<Found> &out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec)
    throw Error("cannot read the folder " + in_quotes(dir.u8string()) + ": " + ec.message());
  bool empty = true;
  for (; it != end; it.increment(ec)) {
    if (ec)
      throw Error("cannot read the folder " + in_quotes(dir.u8string()) + ": " + ec.message());
    empty = false;
    const fs::path &p = it->path();
    std::string rel = prefix + p.filename().u8string();
    fs::file_status ls = fs::symlink_status(p, ec);
    fs::file_status st = fs::status(p, ec);
    if (ec)
      throw Error("cannot read " + in_quotes(p.u8string()) + ": " + ec.message());
    if (fs::is_directory(st)) {
      if (fs::is_symlink(ls))
        throw Error(in_quotes(p.u8string()) + " is a symbolic link to a folder; links to folders "
                                              "are not followed");
      scan(p, rel + "/", out);
    } else if (fs::is_regular_file(st)) {
      out.push_back({rel, p, false});
    } else {
      throw Error(in_quotes(p.u8string()) + " is neither a file nor a folder");
    }
  }
  if (empty && !prefix.empty())
    out.push_back({prefix, dir, true});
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

void write_raw(const fs::path &p, const Bytes &bytes) {
  FILE *f = open_file(p, "wb");
  if (!f)
    throw Error("cannot create " + in_quotes(p.u8string()) + ": " + strerror(errno));
  size_t n = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
  bool ok = n == bytes.size();
  ok = (fclose(f) == 0) && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(p, ec);
    throw Error("cannot write " + in_quotes(p.u8string()) + " (disk full?)");
  }
}

} // namespace

// ---- folders -----------------------------------------------------------------------------------

std::vector<ZipMember> members_from_folder(const std::string &dir) {
  fs::path root = to_path(dir);
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw Error("the input folder " + in_quotes(dir) + " does not exist or is not a folder");
  std::vector<Found> found;
  scan(root, "", found);
  std::sort(found.begin(), found.end(),
            [](const Found &a, const Found &b) { return a.rel < b.rel; });
  std::vector<ZipMember> out;
  for (const Found &f : found) {
    ZipMember m;
    std::string rel = f.folder ? f.rel.substr(0, f.rel.size() - 1) : f.rel;
    m.name = name_for(rel) + (f.folder ? "/" : "");
    m.time = dos_time_from_unix(mtime_of(f.path));
    if (f.folder) {
      m.method = 0;
    } else {
      m.data = read_file(f.path.u8string());
      if (m.data.size() > 0xFFFFFFFEu)
        throw Error(in_quotes(f.rel) + " is larger than 4 GiB; ZIP64 is not supported");
      Bytes z = deflate_raw(m.data, 9);
      if (z.size() < m.data.size()) {
        m.method = 8;
        m.payload = std::move(z);
      } else {
        m.method = 0;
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
  write_raw(tmp, bytes);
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
      write_raw(dir / ".windows-label", Bytes(d.label.begin(), d.label.end()));
      for (const DiskFile &f : d.files)
        write_raw(dir / to_path(f.name), f.bytes);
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

// The package options of a build, texts and helper name converted to the ANSI code page.
PackageOptions package_options(const BuildOptions &o) {
  PackageOptions po;
  po.flags = o.flags;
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

// An existing archive, checked the way the extractor walks it; encrypted again with password
// when one is given.
Bytes archive_from_zip(const std::string &path, const PackageOptions &po,
                       const std::string &password, BuildResult &res) {
  Bytes zip = read_file(path);
  Archive arc;
  try {
    arc = read_archive(zip);
    walk_archive(zip, 0, (po.flags & FLAG_SPANNED) != 0, &arc);
  } catch (const Error &e) {
    throw Error(in_quotes(path) + ": " + e.what());
  }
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

} // namespace

BuildResult build(const BuildOptions &o) {
  if (o.stub_path.empty())
    throw Error("no stub given (--stub)");
  if (o.input_dir.empty() == o.input_zip.empty())
    throw Error("give exactly one input: a folder (--dir) or an archive (--zip)");
  if (o.output.empty())
    throw Error("no output given (-o)");
  PackageOptions po = package_options(o);
  std::string password = o.password.empty() ? std::string() : ansi_password(o.password);
  if (!o.no_config) // report text problems before the slow work
    config_block(po.config, po.flags);

  Bytes stub = read_file(o.stub_path);
  inspect_stub(stub);
  BuildResult res;
  Bytes zip;
  if (!o.input_dir.empty()) {
    std::vector<ZipMember> members = members_from_folder(o.input_dir);
    res.members = members.size();
    zip = make_zip(members, password);
  } else {
    zip = archive_from_zip(o.input_zip, po, password, res);
  }
  write_package(o, stub, zip, po, res);
  return res;
}

} // namespace mvpack
