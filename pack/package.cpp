// Packages: the configuration block, the parameter block in the stub, single-file packages,
// diskette sets, and reading a package back.
#include "pack/pack.h"
#include "pack/bytes.h"
#include "stub/params.h"

#include <cstdio>
#include <cstring>

namespace mvpack {

namespace {

const uint8_t kSignature[8] = {STUB_SIG_BYTES};

// Byte offsets of the fields inside the 48-byte parameter block.
enum : size_t {
  P_CRC = 8,
  P_ARCHIVE = 12,
  P_CONFIG = 16,
  P_END = 20,
  P_TOTAL = 24,
  P_FLAGS = 28,
  P_HELPER = 32,
  P_COMPLETE = 42,
  P_RESERVED = 44,
  P_SIZE = 48,
};
static_assert(offsetof(StubParams, stub_crc) == P_CRC, "layout");
static_assert(offsetof(StubParams, archive_offset) == P_ARCHIVE, "layout");
static_assert(offsetof(StubParams, config_offset) == P_CONFIG, "layout");
static_assert(offsetof(StubParams, end_record_offset) == P_END, "layout");
static_assert(offsetof(StubParams, total_size) == P_TOTAL, "layout");
static_assert(offsetof(StubParams, flags) == P_FLAGS, "layout");
static_assert(offsetof(StubParams, helper_name) == P_HELPER, "layout");
static_assert(offsetof(StubParams, complete) == P_COMPLETE, "layout");
static_assert(offsetof(StubParams, reserved) == P_RESERVED, "layout");
static_assert(sizeof(StubParams) == P_SIZE, "layout");

struct Slot {
  const char *label;
  const char *key;
  std::string ConfigTexts::*field;
  uint32_t buffer; // 0: no buffer of its own
};
const Slot kSlots[8] = {
    {"information text", "info-text", &ConfigTexts::info_text, BUF_INFO_TEXT},
    {"setup command", "setup-command", &ConfigTexts::setup_command, BUF_SETUP_COMMAND},
    {"second command", "second-command", &ConfigTexts::second_command, BUF_SECOND_COMMAND},
    {"skipped string", "skipped", &ConfigTexts::skipped, 0},
    {"dialog text", "dialog-text", &ConfigTexts::dialog_text, BUF_DIALOG_TEXT},
    {"title text", "title", &ConfigTexts::title_text, BUF_TITLE_TEXT},
    {"start prompt", "start-prompt", &ConfigTexts::start_prompt, BUF_START_PROMPT},
    {"build information text", "build-info", &ConfigTexts::build_info, BUF_BUILD_INFO},
};

std::string num(uint64_t v) {
  return std::to_string(v);
}

std::string hex32(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void check_helper_name(const std::string &name) {
  if (name.size() > HELPER_NAME_MAX)
    throw Error("clean-up helper name \"" + cp1252_to_utf8(name) + "\" is " + num(name.size()) +
                " bytes long; at most " + num(HELPER_NAME_MAX) + " fit");
  if (name.find('\0') != std::string::npos)
    throw Error("clean-up helper name contains a NUL byte");
}

struct ParamValues {
  uint32_t archive_offset, config_offset, end_record_offset, total_size, flags;
  std::string helper_name;
  bool complete;
};

// Writes the parameter block at pos, then the stub CRC over file[0 .. archive_offset).
void patch_params(Bytes &file, size_t pos, const ParamValues &v, bool with_crc) {
  uint8_t *p = &file[pos];
  set32(p + P_CRC, 0);
  set32(p + P_ARCHIVE, v.archive_offset);
  set32(p + P_CONFIG, v.config_offset);
  set32(p + P_END, v.end_record_offset);
  set32(p + P_TOTAL, v.total_size);
  set32(p + P_FLAGS, v.flags);
  memset(p + P_HELPER, 0, 10);
  memcpy(p + P_HELPER, v.helper_name.data(), v.helper_name.size());
  set16(p + P_COMPLETE, v.complete ? 0xFFFF : 0);
  set32(p + P_RESERVED, 7);
  if (with_crc)
    set32(p + P_CRC, stub_crc(file, v.archive_offset, pos + P_CRC, v.flags));
}

uint32_t total_of(const Archive &arc, const PackageOptions &opt) {
  if (opt.total_size)
    return *opt.total_size;
  if (arc.total_usize > 0xFFFFFFFFu)
    throw Error("the members add up to " + num(arc.total_usize) +
                " bytes; the total size field holds at most 4 GiB - 1");
  return (uint32_t)arc.total_usize;
}

Bytes make_config(const PackageOptions &opt) {
  if (!opt.with_config)
    return {};
  return opt.raw_config_block ? *opt.raw_config_block : config_block(opt.config, opt.flags);
}

// Shows a stored text on one line: UTF-8, CR LF as \n, other control bytes escaped.
std::string show_text(const std::string &ansi) {
  std::string s = cp1252_to_utf8(ansi), out = "\"";
  for (size_t i = 0; i < s.size(); i++) {
    uint8_t c = (uint8_t)s[i];
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += "\\n";
      i++;
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

std::string row(const std::string &label, const std::string &value) {
  std::string s = "  " + label;
  if (s.size() < 22)
    s.append(22 - s.size(), ' ');
  else
    s += ' ';
  return s + value + "\n";
}

} // namespace

// ---- configuration block -----------------------------------------------------------------------

Bytes config_inflated(const ConfigTexts &t, uint32_t flags) {
  if (!(flags & FLAG_HAS_TITLE) && !t.title_text.empty())
    throw Error("a title text needs the has-title flag: without it the extractor steps over a "
                "single byte in the title's place");
  Bytes out;
  for (const Slot &s : kSlots) {
    const std::string &v = t.*(s.field);
    if (v.find('\0') != std::string::npos)
      throw Error(std::string(s.label) + " (" + s.key + ") contains a NUL byte");
    if (s.buffer && v.size() >= s.buffer)
      throw Error(std::string(s.label) + " (" + s.key + ") is " + num(v.size()) +
                  " bytes long; at most " + num(s.buffer - 1) + " fit");
    out.insert(out.end(), v.begin(), v.end());
    out.push_back(0);
  }
  if (out.size() > CONFIG_MAX_INFLATED)
    throw Error("the configuration block holds " + num(out.size()) + " bytes; at most " +
                num(CONFIG_MAX_INFLATED) + " fit");
  return out;
}

Bytes config_block(const ConfigTexts &t, uint32_t flags) {
  Bytes z = deflate_raw(config_inflated(t, flags), 9);
  if (z.size() > CONFIG_MAX_COMPRESSED)
    throw Error("the configuration block compresses to " + num(z.size()) + " bytes; at most " +
                num(CONFIG_MAX_COMPRESSED) + " fit (shorten the texts)");
  return z;
}

ConfigTexts parse_config(const Bytes &in, uint32_t flags) {
  ConfigTexts t;
  size_t p = 0;
  for (const Slot &s : kSlots) {
    if (s.field == &ConfigTexts::title_text && !(flags & FLAG_HAS_TITLE)) {
      if (p >= in.size())
        throw Error("configuration block ends before the title slot");
      p++; // one byte stepped over, whatever it holds
      continue;
    }
    size_t e = p;
    while (e < in.size() && in[e] != 0)
      e++;
    if (e >= in.size())
      throw Error(std::string("configuration block ends inside the ") + s.label);
    t.*(s.field) = std::string((const char *)in.data() + p, e - p);
    p = e + 1;
  }
  return t;
}

// ---- stub and parameter block ------------------------------------------------------------------

StubLayout inspect_stub(const Bytes &stub) {
  if (stub.size() < 64 || stub[0] != 'M' || stub[1] != 'Z')
    throw Error("the stub is not a Windows program (no MZ header)");
  StubLayout l;
  l.pe_offset = get32(&stub[60]);
  if ((uint64_t)l.pe_offset + 24 > stub.size() || memcmp(&stub[l.pe_offset], "PE\0\0", 4) != 0)
    throw Error("the stub is not a 32-bit Windows program (no PE header)");
  size_t count = 0;
  for (size_t i = 0; i + 8 <= stub.size(); i++) {
    if (memcmp(&stub[i], kSignature, 8) == 0) {
      if (count++ == 0)
        l.params_pos = i;
    }
  }
  if (count == 0)
    throw Error("the stub holds no parameter block (its signature was not found)");
  if (count > 1)
    throw Error("the parameter block signature occurs " + num(count) +
                " times in the stub; it must occur exactly once");
  if (l.params_pos + P_SIZE > stub.size())
    throw Error("the stub's parameter block is cut short by the end of the file");
  return l;
}

uint32_t crc_start(const Bytes &file, uint32_t flags) {
  if (!(flags & FLAG_CRC_SKIPS_HEADERS))
    return 0;
  if (file.size() < 64)
    throw Error("file too short for a PE header offset");
  return get32(&file[60]) + 248u;
}

uint32_t stub_crc(const Bytes &file, uint32_t archive_offset, size_t crc_field, uint32_t flags) {
  uint64_t s = crc_start(file, flags);
  if (archive_offset > file.size())
    throw Error("the CRC region runs past the end of the file");
  if (s >= archive_offset)
    throw Error("the CRC region is empty: the first section header lies at or beyond the "
                "archive offset");
  Bytes region(file.begin() + (size_t)s, file.begin() + archive_offset);
  for (size_t i = 0; i < 4; i++) {
    size_t at = crc_field + i;
    if (at >= s && at < archive_offset)
      region[at - (size_t)s] = 0;
  }
  return crc32_of(region);
}

// ---- single-file packages ----------------------------------------------------------------------

Bytes wrap(const Bytes &stub, const Bytes &zip, const PackageOptions &opt) {
  StubLayout sl = inspect_stub(stub);
  check_helper_name(opt.helper_name);
  Archive arc = read_archive(zip);
  if (opt.check_archive)
    walk_archive(zip, 0, (opt.flags & FLAG_SPANNED) != 0, &arc);
  Bytes config = make_config(opt);
  uint64_t archive_offset = stub.size() + config.size();
  if (archive_offset + zip.size() > 0x7FFFFFFFu)
    throw Error("the package would be " + num(archive_offset + zip.size()) +
                " bytes; the extractor seeks with 32-bit signed offsets, so at most 2 GiB - 1 "
                "is possible");

  Bytes pkg;
  pkg.reserve((size_t)archive_offset + zip.size());
  pkg.insert(pkg.end(), stub.begin(), stub.end());
  pkg.insert(pkg.end(), config.begin(), config.end());
  pkg.insert(pkg.end(), zip.begin(), zip.end());
  // Offsets inside the archive count from the start of the package.
  uint32_t ao = (uint32_t)archive_offset;
  for (const ArchiveEntry &e : arc.entries)
    set32(&pkg[ao + e.cd_pos + 42], e.local_offset + ao);
  set32(&pkg[ao + arc.eocd_pos + 16], (uint32_t)arc.cd_offset + ao);

  ParamValues v;
  v.archive_offset = ao;
  v.config_offset = opt.with_config ? (uint32_t)stub.size() : 0;
  v.end_record_offset = opt.end_record_check ? ao + (uint32_t)arc.eocd_pos : 0;
  v.total_size = total_of(arc, opt);
  v.flags = opt.flags;
  v.helper_name = opt.helper_name;
  v.complete = !opt.incomplete;
  patch_params(pkg, sl.params_pos, v, opt.stub_crc);
  return pkg;
}

// ---- diskette sets -----------------------------------------------------------------------------

size_t Disk::used() const {
  size_t n = 0;
  for (const DiskFile &f : files)
    n += f.bytes.size();
  return n;
}

namespace {

// Fills volumes one diskette after the other. Disk 1 may carry a file besides its volume.
class VolumeLayout {
public:
  VolumeLayout(size_t cap, size_t disk1_other) : cap_(cap) {
    vols_.emplace_back();
    other_.push_back(disk1_other);
  }
  size_t room() const { return cap_ - other_.back() - vols_.back().size(); }
  size_t disk() const { return vols_.size() - 1; }
  size_t offset() const { return vols_.back().size(); }
  // Moves to a fresh disk unless `need` bytes fit on the current one.
  void reserve(size_t need) {
    if (need <= room())
      return;
    if (need > cap_)
      throw Error("a record of " + num(need) +
                  " bytes that must stay on one diskette does "
                  "not fit on a disk of " +
                  num(cap_) + " bytes");
    next();
  }
  void next() {
    vols_.emplace_back();
    other_.push_back(0);
  }
  void put(const uint8_t *p, size_t n) { vols_.back().insert(vols_.back().end(), p, p + n); }
  std::vector<Bytes> &volumes() { return vols_; }

private:
  size_t cap_;
  std::vector<Bytes> vols_;
  std::vector<size_t> other_;
};

// The extractor reads member data in pieces of up to 2048 bytes. A piece that comes up short
// (but not empty) makes it change disks; a piece that would start exactly at the end of a
// volume reads nothing and fails. So a volume may end inside member data only after a number of
// data bytes (counted from the data start, or from the volume start on a continuation disk) that
// is not a multiple of 2048.
const size_t kPiece = 2048;

} // namespace

std::vector<Disk> span(const Bytes &stub, const Bytes &zip, const PackageOptions &opt,
                       const SpanOptions &sopt) {
  const std::string &base = sopt.base_name;
  if (base.empty() || base.find_first_of("/\\:*?\"<>|") != std::string::npos)
    throw Error("volume name \"" + base + "\" must be a plain file name without extension");
  uint32_t flags = opt.flags | FLAG_SPANNED;
  bool stub_volumes = (flags & FLAG_STUB_VOLUMES) != 0;
  StubLayout sl = inspect_stub(stub);
  check_helper_name(opt.helper_name);
  Archive arc = read_archive(zip);
  std::vector<WalkRecord> recs = walk_archive(zip, 0, true, &arc);
  Bytes config = make_config(opt);

  Bytes head(stub);
  head.insert(head.end(), config.begin(), config.end());
  const size_t cap = sopt.disk_size;
  if (cap < 512)
    throw Error("disk size " + num(cap) + " is too small; at least 512 bytes are needed");
  if (head.size() + 64 > cap)
    throw Error("disk size " + num(cap) + " is too small: disk 1 needs " + num(head.size()) +
                " bytes for the stub and the configuration block alone");

  VolumeLayout lay(cap, stub_volumes ? 0 : head.size());
  if (stub_volumes)
    lay.put(head.data(), head.size());

  // The archive opens with the spanning marker, as spanned archives do.
  Bytes marker = spanning_marker();
  lay.reserve(marker.size());
  lay.put(marker.data(), marker.size());

  struct Place {
    uint16_t disk;
    uint32_t offset;
  };
  std::vector<Place> local;
  for (const WalkRecord &r : recs) {
    if (r.kind == WalkRecord::Marker)
      continue; // replaced by the marker written above
    const uint8_t *p = &zip[r.pos];
    size_t head_len = r.header_len + r.enc_len;
    size_t n = r.data_len, tail = r.desc_len;
    if (r.skipped || n == 0) {
      // Read whole or passed over by a seek: all on one diskette.
      size_t whole = head_len + n + tail;
      lay.reserve(whole);
      local.push_back({(uint16_t)lay.disk(), (uint32_t)lay.offset()});
      lay.put(p, whole);
      continue;
    }
    // Header, name, extra field and encryption header stay together, followed by at least one
    // data byte (the first piece must not come up empty). A data descriptor is skipped by a seek
    // that never changes disks, so it stays with the last data byte.
    size_t need = head_len + ((n > 1 || tail == 0) ? 1 : n + tail);
    lay.reserve(need);
    local.push_back({(uint16_t)lay.disk(), (uint32_t)lay.offset()});
    lay.put(p, head_len);
    p += head_len;
    size_t left = n;
    for (;;) {
      size_t room = lay.room();
      if (left + tail <= room) {
        lay.put(p, left + tail);
        break;
      }
      size_t x = left < room ? left : room;
      if (x == left)
        x = left - 1; // the descriptor does not fit: keep the last byte for the next disk
      if (x % kPiece == 0 && x > 0)
        x--;
      if (x == 0)
        throw Error("disk size " + num(cap) + " is too small to continue member data");
      lay.put(p, x);
      p += x;
      left -= x;
      lay.next();
    }
  }

  // Central directory: each entry names the disk and the offset of its local header there.
  size_t cd_disk = SIZE_MAX, cd_offset = 0;
  std::vector<size_t> entry_disk;
  for (size_t i = 0; i < arc.entries.size(); i++) {
    const ArchiveEntry &e = arc.entries[i];
    size_t len =
        46 + get16(&zip[e.cd_pos + 28]) + get16(&zip[e.cd_pos + 30]) + get16(&zip[e.cd_pos + 32]);
    Bytes rec(zip.begin() + e.cd_pos, zip.begin() + e.cd_pos + len);
    set16(&rec[34], local[i].disk);
    set32(&rec[42], local[i].offset);
    lay.reserve(len);
    if (cd_disk == SIZE_MAX) {
      cd_disk = lay.disk();
      cd_offset = lay.offset();
    }
    entry_disk.push_back(lay.disk());
    lay.put(rec.data(), rec.size());
  }
  Bytes end(zip.begin() + arc.eocd_pos, zip.end());
  lay.reserve(end.size());
  if (cd_disk == SIZE_MAX) {
    cd_disk = lay.disk();
    cd_offset = lay.offset();
  }
  uint16_t here = 0;
  for (size_t d : entry_disk)
    here += d == lay.disk();
  if (lay.disk() > 0xFFFE)
    throw Error("more than 65535 diskettes");
  set16(&end[4], (uint16_t)lay.disk());
  set16(&end[6], (uint16_t)cd_disk);
  set16(&end[8], here);
  set32(&end[16], (uint32_t)cd_offset);
  lay.put(end.data(), end.size());

  std::vector<Bytes> &vols = lay.volumes();
  Bytes exe;
  Bytes &first = stub_volumes ? vols[0] : exe;
  if (!stub_volumes)
    exe = head;
  ParamValues v;
  v.archive_offset = (uint32_t)head.size();
  v.config_offset = opt.with_config ? (uint32_t)stub.size() : 0;
  v.end_record_offset = 0; // no end-record check on a diskette set
  v.total_size = total_of(arc, opt);
  v.flags = flags;
  v.helper_name = opt.helper_name;
  v.complete = !opt.incomplete;
  patch_params(first, sl.params_pos, v, opt.stub_crc);

  std::vector<Disk> disks;
  const std::string vol_name = base + (stub_volumes ? ".EXE" : ".ZIP");
  for (size_t i = 0; i < vols.size(); i++) {
    Disk d;
    d.number = (unsigned)(i + 1);
    char label[32];
    snprintf(label, sizeof label, "PKBACK# %03u", d.number);
    d.label = label;
    if (i == 0 && !stub_volumes)
      d.files.push_back({base + ".EXE", std::move(exe)});
    d.files.push_back({vol_name, std::move(vols[i])});
    disks.push_back(std::move(d));
  }
  return disks;
}

// ---- reading a package back --------------------------------------------------------------------

const std::vector<FlagName> &flag_names() {
  static const std::vector<FlagName> names = {
      {"wait-for-helper", FLAG_WAIT_FOR_HELPER},
      {"has-title", FLAG_HAS_TITLE},
      {"wait-mode", FLAG_WAIT_MODE},
      {"ask-password", FLAG_ASK_PASSWORD},
      {"auto-start", FLAG_AUTO_START},
      {"crc-skips-headers", FLAG_CRC_SKIPS_HEADERS},
      {"spanned", FLAG_SPANNED},
      {"info-ellipsis", FLAG_INFO_ELLIPSIS},
      {"stub-volumes", FLAG_STUB_VOLUMES},
      {"shell-launch", FLAG_SHELL_LAUNCH},
      {"resolve-shell", FLAG_RESOLVE_SHELL},
      {"title-as-caption", FLAG_TITLE_AS_CAPTION},
      {"prompt-asks", FLAG_PROMPT_ASKS},
      {"prompt-ok-cancel", FLAG_PROMPT_OK_CANCEL},
  };
  return names;
}

std::string describe_flags(uint32_t flags) {
  std::string s;
  uint32_t known = 0;
  for (const FlagName &f : flag_names()) {
    known |= f.mask;
    if (flags & f.mask)
      s += (s.empty() ? "" : " ") + std::string(f.name);
  }
  if (flags & ~known)
    s += (s.empty() ? "" : " ") + std::string("(unused bits ") + hex32(flags & ~known) + ")";
  return s.empty() ? "(none)" : s;
}

Report inspect(const Bytes &pkg) {
  Report r;
  auto problem = [&](const std::string &what) {
    r.problems.push_back(what);
    r.text += "  problem: " + what + "\n";
  };
  size_t pos = SIZE_MAX;
  for (size_t i = 0; i + 8 <= pkg.size(); i++)
    if (memcmp(&pkg[i], kSignature, 8) == 0) {
      pos = i;
      break;
    }
  if (pos == SIZE_MAX || pos + P_SIZE > pkg.size()) {
    r.text += "parameter block       not found\n";
    problem("no parameter block: not a package of this system");
    r.ok = false;
    r.text += "result                FAILED\n";
    return r;
  }
  ParamsView pv;
  const uint8_t *p = &pkg[pos];
  pv.pos = pos;
  pv.stub_crc = get32(p + P_CRC);
  pv.archive_offset = get32(p + P_ARCHIVE);
  pv.config_offset = get32(p + P_CONFIG);
  pv.end_record_offset = get32(p + P_END);
  pv.total_size = get32(p + P_TOTAL);
  pv.flags = get32(p + P_FLAGS);
  pv.helper_name.assign((const char *)p + P_HELPER, strnlen((const char *)p + P_HELPER, 10));
  pv.complete = get16(p + P_COMPLETE);
  pv.reserved = get32(p + P_RESERVED);
  r.params = pv;
  bool spanned = (pv.flags & FLAG_SPANNED) != 0;

  char at[32];
  snprintf(at, sizeof at, "at offset %zu", pos);
  r.text += std::string("parameter block       ") + at + "\n";
  std::string crc_note;
  if (pv.stub_crc == 0) {
    crc_note = " (off)";
  } else {
    try {
      uint32_t c = stub_crc(pkg, pv.archive_offset, pos + P_CRC, pv.flags);
      crc_note = c == pv.stub_crc ? " (ok)" : " (MISMATCH)";
      if (c != pv.stub_crc)
        problem("stub CRC mismatch: stored " + hex32(pv.stub_crc) + ", computed " + hex32(c) +
                (pv.flags & FLAG_CRC_SKIPS_HEADERS ? " from the first section header" : ""));
    } catch (const Error &e) {
      crc_note = " (cannot check)";
      problem(std::string("stub CRC: ") + e.what());
    }
  }
  r.text += row("stub CRC", hex32(pv.stub_crc) + crc_note);
  r.text += row("archive offset", num(pv.archive_offset));
  r.text += row("config offset", pv.config_offset ? num(pv.config_offset) : "0 (none)");
  std::string end_note;
  if (spanned) {
    end_note = " (not checked: spanned)";
  } else if (pv.end_record_offset == 0) {
    end_note = " (check off)";
  } else if ((uint64_t)pv.end_record_offset + 4 <= pkg.size() &&
             get32(&pkg[pv.end_record_offset]) == SIG_END) {
    end_note = " (ok)";
  } else {
    end_note = " (BAD)";
    problem("no end record at the end record offset: the archive was changed or cut short");
  }
  r.text += row("end record offset", num(pv.end_record_offset) + end_note);
  r.text += row("total size", num(pv.total_size));
  r.text += row("option flags", hex32(pv.flags) + " " + describe_flags(pv.flags));
  r.text += row("helper name", show_text(pv.helper_name));
  char cm[40];
  snprintf(cm, sizeof cm, "0x%04X%s", pv.complete, pv.complete ? "" : " (incomplete)");
  r.text += row("complete marker", cm);
  r.text += row("reserved", num(pv.reserved));

  // Configuration block.
  if (pv.config_offset == 0) {
    r.text += "configuration block   none\n";
  } else if (pv.config_offset >= pv.archive_offset || pv.archive_offset > pkg.size()) {
    r.text += "configuration block   misplaced\n";
    problem("configuration block lies outside the file or after the archive offset");
  } else {
    size_t len = pv.archive_offset - pv.config_offset;
    try {
      if (len > CONFIG_MAX_COMPRESSED)
        throw Error("it is " + num(len) + " bytes; at most " + num(CONFIG_MAX_COMPRESSED) + " fit");
      Bytes in = inflate_raw(&pkg[pv.config_offset], len, CONFIG_MAX_INFLATED);
      ConfigTexts t = parse_config(in, pv.flags);
      r.text +=
          "configuration block   " + num(len) + " bytes, inflates to " + num(in.size()) + "\n";
      for (const Slot &s : kSlots) {
        if (s.field == &ConfigTexts::skipped)
          continue;
        const std::string &v = t.*(s.field);
        r.text += row(s.key, show_text(v));
        if (s.buffer && v.size() >= s.buffer)
          problem(std::string(s.label) + " does not fit its buffer of " + num(s.buffer) + " bytes");
      }
      r.config = t;
    } catch (const Error &e) {
      r.text += "configuration block   " + num(len) + " bytes, unreadable\n";
      problem(std::string("configuration block: ") + e.what());
    }
  }

  // Archive, walked the way the extractor walks it.
  if (spanned) {
    r.text += "archive               on the diskette volumes (not checked here)\n";
  } else if (pv.archive_offset >= pkg.size()) {
    r.text += "archive               missing\n";
    problem("nothing follows the archive offset");
  } else {
    try {
      // Prefer the end record the parameter block names: the extractor ignores bytes after it.
      bool at_end_record = pv.end_record_offset != 0 &&
                           (uint64_t)pv.end_record_offset + 4 <= pkg.size() &&
                           get32(&pkg[pv.end_record_offset]) == SIG_END;
      Archive arc = at_end_record ? read_archive_at(pkg, pv.end_record_offset) : read_archive(pkg);
      walk_archive(pkg, pv.archive_offset, false, &arc);
      size_t after = arc.eocd_pos + 22 + arc.comment.size();
      r.text += "archive               " + num(arc.entries.size()) + " members, " +
                num(arc.total_usize) + " bytes uncompressed\n";
      if (after < pkg.size())
        r.text += "  note: " + num(pkg.size() - after) + " bytes follow the end record\n";
      if (arc.total_usize != pv.total_size)
        r.text += "  note: the total size differs from the members' sum (progress only)\n";
    } catch (const Error &e) {
      r.text += "archive               unreadable\n";
      problem(std::string("archive: ") + e.what());
    }
  }
  if (pv.complete == 0)
    r.text += "  note: the complete marker is 0; the extractor refuses to run this package\n";
  r.ok = r.problems.empty();
  r.text += r.ok ? "result                OK\n"
                 : "result                FAILED (" + num(r.problems.size()) + " problem" +
                       (r.problems.size() == 1 ? "" : "s") + ")\n";
  return r;
}

} // namespace mvpack
