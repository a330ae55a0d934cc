// Writing and reading ZIP archives: ZipWriter, the central directory reader, and the sequential
// walk that mirrors what the extractor reads.
#include "pack/pack.h"
#include "pack/bytes.h"
#include "archive/outpath.h"
#include "pack/names.h"

#include <cstdio>
#include <random>

namespace mvpack {

static_assert(MEMBER_NAME_MAX == OUTPATH_SIZE - 1, "the extractor reads names into a path buffer");

namespace {

std::mt19937 &rng() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

bool is_folder_name(const std::string &name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

} // namespace

Bytes pk00_marker() {
  return {0x50, 0x4B, 0x30, 0x30};
}
Bytes spanning_marker() {
  return {0x50, 0x4B, 0x07, 0x08};
}

// ---- records -----------------------------------------------------------------------------------

HeaderFields get_header_fields(const uint8_t *p) {
  HeaderFields h;
  h.version = get16(p);
  h.flags = get16(p + 2);
  h.method = get16(p + 4);
  h.time = get16(p + 6);
  h.date = get16(p + 8);
  h.crc = get32(p + 10);
  h.csize = get32(p + 14);
  h.usize = get32(p + 18);
  return h;
}

void put_header_fields(Bytes &out, const HeaderFields &h) {
  put16(out, h.version);
  put16(out, h.flags);
  put16(out, h.method);
  put16(out, h.time);
  put16(out, h.date);
  put32(out, h.crc);
  put32(out, h.csize);
  put32(out, h.usize);
}

void put_local_header(Bytes &out, const HeaderFields &h, const std::string &name,
                      const Bytes &extra) {
  put32(out, SIG_LOCAL);
  put_header_fields(out, h);
  put16(out, (uint16_t)name.size());
  put16(out, (uint16_t)extra.size());
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), extra.begin(), extra.end());
}

void put_central_header(Bytes &out, const HeaderFields &h, const std::string &name,
                        const Bytes &extra, const std::string &comment, uint32_t external_attr,
                        uint32_t local_offset) {
  put32(out, SIG_CENTRAL);
  put16(out, 0x0014); // made by: MS-DOS, version 2.0
  put_header_fields(out, h);
  put16(out, (uint16_t)name.size());
  put16(out, (uint16_t)extra.size());
  put16(out, (uint16_t)comment.size());
  put16(out, 0); // disk number start
  put16(out, 0); // internal attributes
  put32(out, external_attr);
  put32(out, local_offset);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), comment.begin(), comment.end());
}

void put_end_record(Bytes &out, size_t entries, uint32_t cd_size, uint32_t cd_offset,
                    const std::string &comment) {
  put32(out, SIG_END);
  put16(out, 0);
  put16(out, 0);
  put16(out, (uint16_t)entries);
  put16(out, (uint16_t)entries);
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, (uint16_t)comment.size());
  out.insert(out.end(), comment.begin(), comment.end());
}

// ---- ZipWriter ---------------------------------------------------------------------------------

void ZipWriter::add(const ZipMember &m) {
  uint32_t crc = m.crc ? *m.crc : crc32_of(m.data);
  uint32_t usize = m.usize ? *m.usize : (uint32_t)m.data.size();
  Bytes payload = m.payload ? *m.payload : m.method == 8 ? deflate_raw(m.data) : m.data;
  uint16_t flags = m.flags;
  if (!m.password.empty()) {
    flags |= GP_ENCRYPTED;
    ZipCipher cipher(m.password);
    Bytes head(12);
    if (m.encryption_header) {
      for (size_t i = 0; i < 11 && i < m.encryption_header->size(); i++)
        head[i] = (*m.encryption_header)[i];
    } else {
      for (size_t i = 0; i < 11; i++)
        head[i] = (uint8_t)(rng()() & 0xFF);
    }
    // The check byte the extractor compares after decrypting the header.
    head[11] = (flags & GP_DESCRIPTOR) ? (uint8_t)(m.time.time >> 8) : (uint8_t)(crc >> 24);
    Bytes enc;
    enc.reserve(12 + payload.size());
    for (uint8_t b : head)
      enc.push_back(cipher.encrypt(b));
    for (uint8_t b : payload)
      enc.push_back(cipher.encrypt(b));
    payload.swap(enc);
  }
  if (payload.size() > 0xFFFFFFFEu || out_.size() + payload.size() > 0xFFFFFFFEu)
    throw Error("archive grows beyond 4 GiB; ZIP64 is not supported");
  uint32_t csize = (uint32_t)payload.size();
  uint16_t version = (m.method == 8 || (flags & GP_ENCRYPTED)) ? 20 : 10;

  WrittenEntry e;
  e.name = m.name;
  e.local_offset = (uint32_t)out_.size();
  e.crc = crc;
  e.csize = csize;
  e.usize = usize;
  e.method = m.method;
  e.flags = flags;

  HeaderFields h;
  h.version = version;
  h.flags = flags;
  h.method = m.method;
  h.time = m.time.time;
  h.date = m.time.date;
  if (!m.local_sizes_zero) {
    h.crc = crc;
    h.csize = csize;
    h.usize = usize;
  }
  put_local_header(out_, h, m.name, m.extra);
  out_.insert(out_.end(), payload.begin(), payload.end());
  if (flags & GP_DESCRIPTOR) {
    if (m.descriptor_signature)
      put32(out_, SIG_SPAN);
    put32(out_, crc);
    put32(out_, csize);
    put32(out_, usize);
  }

  Central c;
  c.e = e;
  c.time = m.time.time;
  c.date = m.time.date;
  c.version = version;
  c.external_attr = m.external_attr ? *m.external_attr : is_folder_name(m.name) ? 0x10 : 0x20;
  c.extra = m.extra;
  c.comment = m.comment;
  central_.push_back(c);
  entries_.push_back(e);
}

void ZipWriter::add_file(const std::string &name, const Bytes &data, uint16_t method,
                         DosDateTime time) {
  ZipMember m;
  m.name = name;
  m.data = data;
  m.method = method;
  m.time = time;
  add(m);
}

void ZipWriter::add_folder(const std::string &name, DosDateTime time) {
  ZipMember m;
  m.name = is_folder_name(name) ? name : name + "/";
  m.method = 0;
  m.time = time;
  add(m);
}

void ZipWriter::add_raw(const Bytes &b) {
  out_.insert(out_.end(), b.begin(), b.end());
}

Bytes ZipWriter::finish(const std::string &comment) {
  if (central_.size() > 0xFFFE)
    throw Error("more than 65534 members; ZIP64 is not supported");
  if (comment.size() > 0xFFFF)
    throw Error("archive comment longer than 65535 bytes");
  size_t cd_offset = out_.size();
  for (const Central &c : central_) {
    HeaderFields h;
    h.version = c.version;
    h.flags = c.e.flags;
    h.method = c.e.method;
    h.time = c.time;
    h.date = c.date;
    h.crc = c.e.crc;
    h.csize = c.e.csize;
    h.usize = c.e.usize;
    put_central_header(out_, h, c.e.name, c.extra, c.comment, c.external_attr, c.e.local_offset);
  }
  size_t cd_size = out_.size() - cd_offset;
  if (out_.size() > 0xFFFFFFFEu)
    throw Error("archive grows beyond 4 GiB; ZIP64 is not supported");
  put_end_record(out_, central_.size(), (uint32_t)cd_size, (uint32_t)cd_offset, comment);
  Bytes result;
  result.swap(out_);
  central_.clear();
  entries_.clear();
  return result;
}

// ---- reading -----------------------------------------------------------------------------------

std::string printable_name(const std::string &oem) {
  std::string s = cp850_to_utf8(oem);
  std::string out;
  for (char c : s) {
    if ((uint8_t)c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", (unsigned)(uint8_t)c);
      out += buf;
    } else {
      out += c;
    }
  }
  return "\"" + out + "\"";
}

namespace {

[[noreturn]] void fail_at(const char *what, size_t pos) {
  char buf[160];
  snprintf(buf, sizeof buf, "%s (at offset %zu)", what, pos);
  throw Error(buf);
}

bool has_zip64_extra(const uint8_t *p, size_t n) {
  size_t i = 0;
  while (i + 4 <= n) {
    uint16_t id = get16(p + i), len = get16(p + i + 2);
    if (id == 0x0001)
      return true;
    i += 4 + (size_t)len;
  }
  return false;
}

const char *kZip64 =
    "ZIP64 archives are not supported: the extractor reads 32-bit sizes and offsets";

} // namespace

Archive read_archive(const Bytes &buf) {
  const size_t n = buf.size();
  if (n < 22)
    throw Error("not a ZIP archive: too short to hold an end record");
  // The end record is the last signature whose comment runs exactly to the end of the data.
  size_t eocd = SIZE_MAX;
  size_t lowest = n - 22 > 0xFFFF ? n - 22 - 0xFFFF : 0;
  for (size_t p = n - 22 + 1; p-- > lowest;) {
    if (get32(&buf[p]) == SIG_END && p + 22 + get16(&buf[p + 20]) == n) {
      eocd = p;
      break;
    }
  }
  if (eocd == SIZE_MAX)
    throw Error("not a ZIP archive: no end-of-central-directory record found");
  return read_archive_at(buf, eocd);
}

Archive read_archive_at(const Bytes &buf, size_t eocd) {
  if (eocd + 22 > buf.size() || get32(&buf[eocd]) != SIG_END ||
      eocd + 22 + get16(&buf[eocd + 20]) > buf.size())
    throw Error("no end-of-central-directory record at offset " + std::to_string(eocd));
  if (eocd >= 20 && get32(&buf[eocd - 20]) == SIG_ZIP64_LOCATOR)
    throw Error(kZip64);
  const uint8_t *e = &buf[eocd];
  uint16_t disk = get16(e + 4), cd_disk = get16(e + 6), n_disk = get16(e + 8),
           n_total = get16(e + 10);
  uint32_t cd_size = get32(e + 12), cd_off = get32(e + 16);
  if (n_disk == 0xFFFF || n_total == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_off == 0xFFFFFFFFu)
    throw Error(kZip64);
  if (disk != 0 || cd_disk != 0 || n_disk != n_total)
    throw Error("multi-disk ZIP archives are not supported as input; give a single-file archive "
                "(--span writes a diskette set)");
  if ((uint64_t)cd_off + cd_size != eocd)
    throw Error("the central directory is not where the end record says: the archive is "
                "damaged or has data in front of it");

  Archive a;
  a.cd_offset = cd_off;
  a.cd_size = cd_size;
  a.eocd_pos = eocd;
  a.comment.assign(buf.begin() + eocd + 22, buf.begin() + eocd + 22 + get16(e + 20));
  size_t p = cd_off;
  for (unsigned i = 0; i < n_total; i++) {
    if (p + 46 > eocd || get32(&buf[p]) != SIG_CENTRAL)
      fail_at("damaged central directory: entry missing", p);
    const uint8_t *c = &buf[p];
    ArchiveEntry en;
    en.cd_pos = p;
    en.version_made = get16(c + 4);
    static_cast<HeaderFields &>(en) = get_header_fields(c + 6);
    size_t nl = get16(c + 28), el = get16(c + 30), cl = get16(c + 32);
    en.disk_start = get16(c + 34);
    en.external_attr = get32(c + 38);
    en.local_offset = get32(c + 42);
    if (p + 46 + nl + el + cl > eocd)
      fail_at("damaged central directory: entry runs past its end", p);
    en.name.assign((const char *)c + 46, nl);
    if (en.csize == 0xFFFFFFFFu || en.usize == 0xFFFFFFFFu || en.local_offset == 0xFFFFFFFFu ||
        has_zip64_extra(c + 46 + nl, el))
      throw Error(kZip64);
    if (en.disk_start != 0)
      throw Error("multi-disk ZIP archives are not supported as input");
    if (en.local_offset >= cd_off)
      fail_at("damaged central directory: a local header offset points past the members", p);
    a.total_usize += en.usize;
    a.entries.push_back(en);
    p += 46 + nl + el + cl;
  }
  if (p != eocd)
    fail_at("damaged central directory: its size does not match its entries", p);
  return a;
}

std::vector<WalkRecord> walk_archive(const Bytes &buf, size_t start, bool spanned,
                                     const Archive *arc) {
  std::vector<WalkRecord> recs;
  size_t p = start, index = 0;
  for (;;) {
    if (p + 4 > buf.size())
      fail_at("the archive ends without a central directory or end record", p);
    uint32_t sig = get32(&buf[p]);
    if (sig == SIG_PK00 || sig == SIG_SPAN) {
      if (sig == SIG_SPAN && !spanned)
        fail_at("spanning marker in an archive that is not spanned", p);
      WalkRecord r;
      r.kind = WalkRecord::Marker;
      r.pos = p;
      r.header_len = 4;
      recs.push_back(r);
      p += 4;
      continue;
    }
    if (sig == SIG_CENTRAL || sig == SIG_END)
      break;
    if (sig != SIG_LOCAL)
      fail_at("unexpected bytes where a ZIP record should start", p);
    if (p + 30 > buf.size())
      fail_at("truncated local header", p);
    const uint8_t *h = &buf[p];
    HeaderFields f = get_header_fields(h + 4);
    uint16_t flags = f.flags, method = f.method;
    uint32_t crc = f.crc, csize = f.csize, usize = f.usize;
    size_t nl = get16(h + 26), el = get16(h + 28);
    if (p + 30 + nl + el > buf.size())
      fail_at("truncated local header", p);
    std::string name((const char *)h + 30, nl);
    std::string label = "member " + printable_name(name);
    if (nl == 0)
      fail_at("a member has an empty name", p);
    // A UTF-8 name counts in UTF-16 units; its bytes must fit the extractor's buffer too.
    StoredName stored{name, (flags & GP_UTF8) != 0};
    if (name_length(stored) > MEMBER_NAME_MAX || nl >= OUTPATH_BYTES)
      throw Error(label + ": name is " + name_length_text(stored) + " long; at most " +
                  std::to_string(MEMBER_NAME_MAX) + " fit");
    if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu)
      throw Error(kZip64);
    if (arc) {
      if (index >= arc->entries.size())
        throw Error(label + ": more local headers than central directory entries");
      const ArchiveEntry &e = arc->entries[index];
      if (e.local_offset != p)
        throw Error(label + ": the central directory places it at offset " +
                    std::to_string(e.local_offset) + " but the walk finds it at " +
                    std::to_string(p));
      if ((flags & GP_DESCRIPTOR) && csize == 0 && e.csize != 0)
        throw Error(label + ": its sizes are only in the data descriptor; the extractor needs "
                            "them in the local header");
      if (csize != e.csize || crc != e.crc)
        throw Error(label + ": local header and central directory disagree on size or CRC");
    }
    WalkRecord r;
    r.pos = p;
    r.header_len = 30 + nl + el;
    r.folder = is_folder_name(name);
    if (r.folder) {
      if (usize != 0)
        throw Error(label + ": a folder entry with " + std::to_string(usize) + " bytes of content");
      r.skipped = true;
      r.data_len = csize;
    } else {
      if (csize > 0 && method != 0 && method != 8)
        throw Error(label + ": compression method " + std::to_string(method) +
                    "; the extractor handles only stored (0) and deflated (8) members");
      if (flags & GP_ENCRYPTED) {
        if (csize < 12)
          throw Error(label + ": encrypted, but shorter than its 12-byte encryption header");
        r.enc_len = 12;
        r.data_len = csize - 12;
      } else {
        r.data_len = csize;
      }
    }
    size_t data_end = p + r.header_len + csize;
    if (data_end > buf.size())
      throw Error(label + ": its data runs past the end of the archive");
    if (flags & GP_DESCRIPTOR) {
      if (data_end + 16 > buf.size() || get32(&buf[data_end]) != SIG_SPAN)
        throw Error(label + ": its data descriptor is not the 16-byte form with signature, "
                            "the only one the extractor can skip");
      r.desc_len = 16;
    }
    recs.push_back(r);
    p = r.end();
    index++;
  }
  if (arc) {
    if (index != arc->entries.size())
      throw Error("the walk over the archive finds " + std::to_string(index) +
                  " members but the central directory lists " +
                  std::to_string(arc->entries.size()));
    if (p != arc->cd_offset && !(arc->entries.empty() && p == arc->eocd_pos))
      fail_at("stray bytes between the last member and the central directory", p);
  }
  return recs;
}

std::vector<ZipMember> members_of(const Bytes &zip, const Archive &arc) {
  std::vector<ZipMember> out;
  for (const ArchiveEntry &e : arc.entries) {
    if (e.flags & GP_ENCRYPTED)
      throw Error("member " + printable_name(e.name) +
                  " is already encrypted; give an archive without encryption");
    size_t lp = e.local_offset;
    if (lp + 30 > zip.size() || get32(&zip[lp]) != SIG_LOCAL)
      fail_at("damaged archive: no local header where the central directory points", lp);
    size_t nl = get16(&zip[lp + 26]), el = get16(&zip[lp + 28]);
    size_t data = lp + 30 + nl + el;
    if (data + e.csize > zip.size())
      fail_at("damaged archive: member data runs past the end", lp);
    ZipMember m;
    m.name = e.name;
    m.method = e.method;
    m.payload = Bytes(zip.begin() + data, zip.begin() + data + e.csize);
    // Sizes and CRC go into the local header, so no descriptor is needed any more.
    m.flags = e.flags & ~GP_DESCRIPTOR;
    m.time.time = e.time;
    m.time.date = e.date;
    m.crc = e.crc;
    m.usize = e.usize;
    m.extra.assign(zip.begin() + lp + 30 + nl, zip.begin() + data);
    if (e.external_attr & 0xFF)
      m.external_attr = e.external_attr & 0xFF;
    out.push_back(std::move(m));
  }
  return out;
}

} // namespace mvpack
