// Reading a package back: inspect() first gathers what it finds (parameter block, stub CRC, end
// record, configuration block, the extractor's walk over the archive), then writes the report.
#include "pack/pack.h"
#include "pack/bytes.h"
#include "pack/names.h"
#include "pack/parameters.h"
#include "pack/pe.h"
#include "pack/report.h"

#include <cstdio>
#include <cstring>

namespace mvpack {

namespace {

// One check: the note shown behind the value, and what is wrong (empty when nothing is).
struct Finding {
  std::string note;
  // Handed to the writer's problem call as it stands, so a Finding with an empty problem is passed
  // along too; the note begins with a blank because it is appended straight after the value.
  std::string problem;
};

struct ConfigFacts {
  // None when the parameter block gives config offset 0, Misplaced when the offsets cannot hold a
  // block, Unreadable when inflating or parsing threw, Read otherwise.
  enum State { None, Misplaced, Unreadable, Read } state = None;
  // size is set before inflating, so an Unreadable block still shows its length; inflated stays 0
  // unless parsing succeeded.
  size_t size = 0, inflated = 0; // compressed and inflated bytes
  ConfigTexts texts;             // when Read
  std::string problem;           // when Misplaced or Unreadable
};

struct ArchiveFacts {
  // The default Spanned is what walk_package leaves for a spanned package, whose archive is on the
  // volumes and not in this file.
  enum State { Spanned, Missing, Unreadable, Walked } state = Spanned;
  size_t members = 0;
  uint64_t usize = 0;               // the members' uncompressed sizes together
  // eocd_pos plus the 22 fixed bytes of the end record plus the comment: an end record at 1000
  // with a 5-byte comment gives 1027.
  size_t end = 0;                   // the first byte after the end record and its comment
  // 0 when end reaches or passes the file size.
  size_t trailing = 0;              // bytes after the end record and its comment
  std::string problem;              // when Missing or Unreadable
  std::vector<StoredName> names;    // as the local headers give them, which the stub reads
  std::vector<std::string> renamed; // members the central directory lists under other names
};

// Why a signed package's stub CRC fails, when signing is the cause: without crc-skips-headers
// the CRC covers the two header fields that signing rewrites.
std::string signing_cause(const Bytes &pkg, const ParamsView &pv) {
  // Without PE headers there are no signing fields to blame.
  std::optional<PeHeaders> pe = read_pe(pkg);
  if (!pe || !certificate_table(pkg, *pe) || (pv.flags & FLAG_CRC_SKIPS_HEADERS))
    return "";
  std::string why = ": the package was signed, and signing rewrote the PE checksum and the "
                    "certificate table entry, which the stub CRC covers without "
                    "crc-skips-headers (it was built with --crc-whole-file)";
  // Before signing both fields were zero: with them zero again the CRC tells whether anything
  // else changed.
  Bytes before(pkg.begin(), pkg.begin() + pv.archive_offset);
  // signing_fields gives (offset, length) pairs; a field that does not lie wholly inside the copy
  // is left as it is.
  for (const auto &f : signing_fields(*pe))
    if (f.first + f.second <= before.size())
      memset(&before[f.first], 0, f.second);
  // The same computation as in check_stub_crc, now over the copy with both fields zeroed.
  if (stub_crc(before, pv.archive_offset, pv.pos + P_CRC, pv.flags) == pv.stub_crc)
    why += "; without those fields the CRC matches, so nothing else changed";
  return why + ". The stub stops with its header message at start. Build the package again "
               "without --crc-whole-file and sign that";
}

Finding check_stub_crc(const Bytes &pkg, const ParamsView &pv) {
  // A stored CRC of 0 means the package was built without the check.
  if (pv.stub_crc == 0)
    return {" (off)", ""};
  try {
    // stub_crc can throw Error, for instance when the offsets do not fit the file; that becomes
    // "cannot check" below.
    uint32_t c = stub_crc(pkg, pv.archive_offset, pv.pos + P_CRC, pv.flags);
    if (c == pv.stub_crc)
      return {" (ok)", ""};
    return {" (MISMATCH)",
            "stub CRC mismatch: stored " + hex32(pv.stub_crc) + ", computed " + hex32(c) +
                (pv.flags & FLAG_CRC_SKIPS_HEADERS ? " from the first section header" : "") +
                signing_cause(pkg, pv)};
  } catch (const Error &e) {
    return {" (cannot check)", std::string("stub CRC: ") + e.what()};
  }
}

// The stub's program image: its manifest's level, its PE checksum, a signature.
struct ImageFacts {
  // False when read_pe fails; every other field then keeps its default and write_image shows only
  // that the stub is not PE32.
  bool pe32 = false;
  bool manifest = false;
  std::string level;         // the manifest's value, when it has one
  std::string level_problem; // a manifest the builder cannot read
  // 0 means the checksum field lies past the end of the file, and write_image then leaves out the
  // PE checksum row.
  size_t checksum_field = 0;
  uint32_t checksum = 0, computed = 0;
  std::optional<CertificateTable> cert;
  uint16_t cert_revision = 0, cert_type = 0; // of the first WIN_CERTIFICATE, when it fits
};

ImageFacts read_image(const Bytes &pkg) {
  ImageFacts f;
  std::optional<PeHeaders> pe = read_pe(pkg);
  if (!pe)
    return f;
  f.pe32 = true;
  try {
    // A manifest without a level that find_manifest_level can return still counts as a manifest
    // when its resource is present.
    if (std::optional<ManifestLevel> m = find_manifest_level(pkg)) {
      f.manifest = true;
      f.level = m->value;
    } else {
      f.manifest = find_resource(pkg, *pe, RT_MANIFEST_ID, 1).has_value();
    }
  } catch (const Error &e) {
    // A thrown Error means a manifest is there but cannot be read, so manifest is true and
    // level_problem tells write_image to report it as unreadable.
    f.manifest = true;
    f.level_problem = std::string("manifest: ") + e.what();
  }
  if (pe->checksum_offset + 4 <= pkg.size()) {
    f.checksum_field = pe->checksum_offset;
    f.checksum = get32(&pkg[f.checksum_field]);
    f.computed = pe_checksum(pkg, f.checksum_field);
  }
  f.cert = certificate_table(pkg, *pe);
  // The 64-bit sum keeps a certificate offset near the 32-bit limit from wrapping past the size
  // check; a WIN_CERTIFICATE starts with a 4-byte length, then the 2-byte revision and the 2-byte
  // type.
  if (f.cert && (uint64_t)f.cert->offset + 8 <= pkg.size()) {
    f.cert_revision = get16(&pkg[f.cert->offset + 4]);
    f.cert_type = get16(&pkg[f.cert->offset + 6]);
  }
  return f;
}

bool end_record_at(const Bytes &pkg, uint32_t offset) {
  // Offset 0 stands for no end record; the bounds are checked in 64 bits before the signature is
  // read.
  return offset != 0 && (uint64_t)offset + 4 <= pkg.size() && get32(&pkg[offset]) == SIG_END;
}

Finding check_end_record(const Bytes &pkg, const ParamsView &pv) {
  if (pv.flags & FLAG_SPANNED)
    return {" (not checked: spanned)", ""};
  if (pv.end_record_offset == 0)
    return {" (check off)", ""};
  if (end_record_at(pkg, pv.end_record_offset))
    return {" (ok)", ""};
  return {" (BAD)", "no end record at the end record offset: the archive was changed or cut short"};
}

ConfigFacts read_config(const Bytes &pkg, const ParamsView &pv) {
  ConfigFacts f;
  if (pv.config_offset == 0)
    return f;
  // The block runs from its offset up to the archive offset, so it must start before the archive,
  // and the archive offset may not pass the end of the file.
  if (pv.config_offset >= pv.archive_offset || pv.archive_offset > pkg.size()) {
    f.state = ConfigFacts::Misplaced;
    f.problem = "configuration block lies outside the file or after the archive offset";
    return f;
  }
  // For example, a config offset of 40000 and an archive offset of 41200 give a block of 1200
  // bytes.
  f.size = pv.archive_offset - pv.config_offset;
  try {
    // The size limit is checked before anything is inflated; the inflated size is capped
    // separately by inflate_raw.
    if (f.size > CONFIG_MAX_COMPRESSED)
      throw Error("it is " + num(f.size) + " bytes; at most " + num(CONFIG_MAX_COMPRESSED) +
                  " fit");
    Bytes in = inflate_raw(&pkg[pv.config_offset], f.size, CONFIG_MAX_INFLATED);
    f.texts = parse_config(in, pv.flags);
    f.inflated = in.size();
    f.state = ConfigFacts::Read;
  } catch (const Error &e) {
    f.state = ConfigFacts::Unreadable;
    f.problem = std::string("configuration block: ") + e.what();
  }
  return f;
}

// The archive, walked the way the extractor walks it.
ArchiveFacts walk_package(const Bytes &pkg, const ParamsView &pv) {
  ArchiveFacts f;
  if (pv.flags & FLAG_SPANNED)
    return f;
  // A spanned package has already returned with state Spanned, so only a single-file package can
  // be Missing here.
  if (pv.archive_offset >= pkg.size()) {
    f.state = ArchiveFacts::Missing;
    f.problem = "nothing follows the archive offset";
    return f;
  }
  try {
    // Prefer the end record the parameter block names: the extractor ignores bytes after it.
    Archive arc = end_record_at(pkg, pv.end_record_offset)
                      ? read_archive_at(pkg, pv.end_record_offset)
                      : read_archive(pkg);
    std::vector<WalkRecord> recs = walk_archive(pkg, pv.archive_offset, false, &arc);
    // Pairs the n-th member record of the walk with the n-th central directory entry, so both are
    // taken in the same order.
    size_t i = 0;
    for (const WalkRecord &r : recs) {
      if (r.kind != WalkRecord::Member)
        continue;
      const uint8_t *h = &pkg[r.pos];
      // In the ZIP local file header the flags lie at byte 6, the name length at byte 26 and the
      // name from byte 30.
      StoredName n{std::string((const char *)h + 30, get16(h + 26)), (get16(h + 6) & GP_UTF8) != 0};
      const ArchiveEntry &e = arc.entries[i++];
      // The raw name bytes are compared, so a name stored differently in the two places is
      // reported even when both would show alike.
      if (e.name != n.bytes)
        f.renamed.push_back("member " + quoted_name(n) +
                            ": the central directory, which ZIP tools list, names it " +
                            quoted_name({e.name, (e.flags & GP_UTF8) != 0}));
      f.names.push_back(n);
    }
    f.state = ArchiveFacts::Walked;
    f.members = arc.entries.size();
    f.usize = arc.total_usize;
    size_t after = arc.eocd_pos + 22 + arc.comment.size();
    f.end = after;
    f.trailing = after < pkg.size() ? pkg.size() - after : 0;
  } catch (const Error &e) {
    f.state = ArchiveFacts::Unreadable;
    f.problem = std::string("archive: ") + e.what();
  }
  return f;
}

// Shows a stored text on one line: UTF-8, CR LF as \n, other control bytes escaped.
std::string show_text(const std::string &ansi) {
  // Stored texts are cp1252 and are converted to UTF-8 before escaping: "A\r\nB" shows as "A\nB"
  // in quotes, while a lone CR shows as \x0D.
  std::string s = cp1252_to_utf8(ansi), out = "\"";
  for (size_t i = 0; i < s.size(); i++) {
    uint8_t c = (uint8_t)s[i];
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += "\\n";
      i++;
    } else if (c == '\\' || c == '"') {
      // Backslash and double quote are escaped so that the quoted form can be read back without
      // ambiguity.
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

void write_params(ReportWriter &w, const ParamsView &pv, const Finding &crc, const Finding &end) {
  w.heading("parameter block", "at offset " + num(pv.pos));
  w.row("stub CRC", hex32(pv.stub_crc) + crc.note);
  w.problem(crc.problem);
  w.row("archive offset", num(pv.archive_offset));
  w.row("config offset", pv.config_offset ? num(pv.config_offset) : "0 (none)");
  w.row("end record offset", num(pv.end_record_offset) + end.note);
  w.problem(end.problem);
  w.row("total size", num(pv.total_size));
  w.row("option flags", hex32(pv.flags) + " " + describe_flags(pv.flags));
  w.row("helper name", show_text(pv.helper_name));
  char cm[40];
  // A complete marker of 0 is also noted at the end of inspect.
  snprintf(cm, sizeof cm, "0x%04X%s", pv.complete, pv.complete ? "" : " (incomplete)");
  w.row("complete marker", cm);
  w.row("reserved", num(pv.reserved));
}

// size is the package's file size, against which the certificate table's end is checked.
void write_image(ReportWriter &w, const ImageFacts &f, const ArchiveFacts &a, size_t size,
                 uint32_t flags) {
  if (!f.pe32) {
    w.heading("stub", "not a PE32 program: no manifest, checksum or signature to show");
    return;
  }
  w.heading("stub", "PE32 program");
  // The checks run in order: no manifest, an unreadable manifest, a level that
  // elevation_from_manifest knows, and any other level, which is reported as a problem.
  if (!f.manifest) {
    w.row("execution level", "none (no manifest)");
    w.note("without a manifest Windows Vista and later guess from the file name whether the "
           "package installs something");
  } else if (!f.level_problem.empty()) {
    w.row("execution level", "unreadable");
    w.problem(f.level_problem);
  } else if (std::optional<Elevation> e = elevation_from_manifest(f.level)) {
    w.row("execution level", f.level + " (--elevation " + elevation_name(*e).option + ")");
  } else {
    w.row("execution level", f.level);
    w.problem("the manifest's execution level \"" + f.level +
              "\" is none that Windows knows: Windows refuses to start the package");
  }
  if (f.checksum_field) {
    // A zero checksum is shown as not set and is not compared with the computed value.
    std::string note = f.checksum == 0            ? " (not set)"
                       : f.checksum == f.computed ? " (ok)"
                                                  : " (the file gives " + hex32(f.computed) +
                                                        "; Windows checks it only for drivers)";
    w.row("PE checksum", hex32(f.checksum) + note);
  }
  if (!f.cert) {
    w.row("signature", "none");
    return;
  }
  const CertificateTable &c = *f.cert;
  // Revision 0x0200 with type 2 (PKCS signed data) is what Authenticode writes; any other pair is
  // shown only as a certificate table.
  bool authenticode = f.cert_revision == 0x0200 && f.cert_type == 2;
  w.row("signature", std::string(authenticode ? "Authenticode" : "a certificate table") + ", " +
                         num(c.size) + " bytes at offset " + num(c.offset) +
                         " (checked by osslsigncode verify, not here)");
  // The 64-bit sum keeps offset plus size from wrapping before it is compared with the file size.
  if ((uint64_t)c.offset + c.size != size)
    w.problem("the certificate table (offset " + num(c.offset) + ", " + num(c.size) +
              " bytes) does not end at the end of the file (" + num(size) + " bytes)");
  // The archive's end is known only after a successful walk, so this overlap is checked only then.
  if (a.state == ArchiveFacts::Walked && c.offset < a.end)
    w.problem("the certificate table starts at offset " + num(c.offset) +
              ", inside the archive, which ends at " + num(a.end));
  // Disk 1's file of a set with .EXE volumes ends with the first part of the archive, which the
  // stub reads up to the end of the file before it asks for disk 2.
  if ((flags & FLAG_SPANNED) && (flags & FLAG_STUB_VOLUMES))
    w.problem("disk 1's file carries the first part of the archive up to its end, so the stub "
              "reads the signature behind it as archive data: sign diskette sets built without "
              "--stub-volumes, whose disk 1 holds the stub in a file of its own");
}

void write_config(ReportWriter &w, const ConfigFacts &f) {
  // Misplaced and Unreadable break out of the switch so that their problem is reported after the
  // heading; Read leaves problem empty.
  switch (f.state) {
  case ConfigFacts::None:
    w.heading("configuration block", "none");
    return;
  case ConfigFacts::Misplaced:
    w.heading("configuration block", "misplaced");
    break;
  case ConfigFacts::Unreadable:
    w.heading("configuration block", num(f.size) + " bytes, unreadable");
    break;
  case ConfigFacts::Read:
    w.heading("configuration block", num(f.size) + " bytes, inflates to " + num(f.inflated));
    for (const TextSlot &s : text_slots()) {
      if (!s.given)
        continue;
      // Each slot's stored member points into ConfigTexts; only the slots this package gives are
      // shown.
      const std::string &v = f.texts.*(s.stored);
      w.row(s.key, show_text(v));
      // A text exactly as long as its buffer already counts as not fitting; a buffer of 0 means no
      // limit is checked.
      if (s.buffer && v.size() >= s.buffer)
        w.problem(std::string(s.label) + " does not fit its buffer of " + num(s.buffer) + " bytes");
    }
    break;
  }
  w.problem(f.problem);
}

// The members whose names are stored as UTF-8 (general-purpose bit 11), the first few by name.
void write_utf8_names(ReportWriter &w, const std::vector<StoredName> &names) {
  // With 25 UTF-8 names, 20 are listed and a line reports 5 more.
  const size_t shown = 20;
  std::vector<std::string> utf8;
  for (const StoredName &n : names)
    if (n.utf8)
      utf8.push_back(quoted_name(n));
  if (utf8.empty())
    return;
  w.row("UTF-8 names", num(utf8.size()) + " member" + (utf8.size() == 1 ? "" : "s"));
  for (size_t i = 0; i < utf8.size() && i < shown; i++)
    w.line("    " + utf8[i]);
  if (utf8.size() > shown)
    w.line("    ... and " + num(utf8.size() - shown) + " more (mvpack list shows every member)");
}

void write_archive(ReportWriter &w, const ArchiveFacts &f, const ParamsView &pv,
                   const ImageFacts &image) {
  switch (f.state) {
  case ArchiveFacts::Spanned:
    w.heading("archive", "on the diskette volumes (not checked here)");
    break;
  case ArchiveFacts::Missing:
    w.heading("archive", "missing");
    break;
  case ArchiveFacts::Unreadable:
    w.heading("archive", "unreadable");
    break;
  case ArchiveFacts::Walked:
    w.heading("archive", num(f.members) + " members, " + num(f.usize) + " bytes uncompressed");
    // The trailing bytes are taken for the signature only when the certificate table starts at or
    // after the archive's end and ends exactly at the end of the file: an end of 5000, 1032
    // trailing bytes and a 1024-byte table at 5008 give 8 bytes of padding.
    if (image.cert && image.cert->offset >= f.end &&
        f.end + f.trailing == image.cert->offset + (uint64_t)image.cert->size)
      w.note(num(f.trailing) + " bytes follow the end record: the signature" +
             (image.cert->offset > f.end
                  ? ", behind " + num(image.cert->offset - f.end) + " bytes of padding"
                  : std::string()));
    else if (f.trailing)
      w.note(num(f.trailing) + " bytes follow the end record");
    // The total size from the parameter block feeds only the progress display, so a difference is
    // a note and not a problem.
    if (f.usize != pv.total_size)
      w.note("the total size differs from the members' sum (progress only)");
    write_utf8_names(w, f.names);
    for (const std::string &p : f.renamed)
      w.problem(p);
    for (const std::string &p : name_problems(f.names))
      w.problem(p);
    break;
  }
  // Carries the problem of a Missing or Unreadable archive; it is empty after a walk.
  w.problem(f.problem);
}

} // namespace

Report inspect(const Bytes &pkg) {
  Report r;
  ReportWriter w(r.text, r.problems);
  // SIZE_MAX in the first element means no signature was found.
  size_t pos = find_signature(pkg, 1).first;
  // The whole parameter block of P_SIZE bytes must lie inside the file before read_params reads
  // it.
  if (pos == SIZE_MAX || pos + P_SIZE > pkg.size()) {
    w.heading("parameter block", "not found");
    w.problem("no parameter block: not a package of this system");
    r.ok = w.result();
    return r;
  }
  ParamsView pv = read_params(pkg, pos);
  // Every fact is gathered before any output is written, because write_image needs the archive's
  // end and write_archive needs the certificate table.
  Finding crc = check_stub_crc(pkg, pv);
  Finding end = check_end_record(pkg, pv);
  ConfigFacts config = read_config(pkg, pv);
  ArchiveFacts archive = walk_package(pkg, pv);
  ImageFacts image = read_image(pkg);

  r.params = pv;
  // Configuration texts reach the report only when the block was read in full.
  if (config.state == ConfigFacts::Read)
    r.config = config.texts;
  write_params(w, pv, crc, end);
  write_image(w, image, archive, pkg.size(), pv.flags);
  write_config(w, config);
  write_archive(w, archive, pv, image);
  if (pv.complete == 0)
    w.note("the complete marker is 0; the extractor refuses to run this package");
  // Member data is verify's part: say so, so that OK is never read as more than it is.
  r.ok = w.result(archive.state == ArchiveFacts::Spanned
                      ? "archive on the diskettes not checked: run mvpack verify"
                      : "archive structure; member data not checked: run mvpack verify");
  return r;
}

} // namespace mvpack
