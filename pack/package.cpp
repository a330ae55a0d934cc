// Single-file packages: the stub and its parameter block, the stub CRC, and wrap().
#include "pack/pack.h"
#include "pack/bytes.h"
#include "pack/parameters.h"
#include "pack/pe.h"

#include <cstdio>
#include <cstring>

namespace mvpack {

namespace {

const uint8_t kSignature[8] = {STUB_SIG_BYTES};

std::string num(uint64_t v) {
  return std::to_string(v);
}

} // namespace

// ---- the parameter block -----------------------------------------------------------------------

SignatureHits find_signature(const Bytes &b, size_t enough) {
  SignatureHits hits;
  // Scans byte by byte, so overlapping matches also count, and stops once `enough` hits are found;
  // `first` keeps the position of the first hit only.
  for (size_t i = 0; i + 8 <= b.size() && hits.count < enough; i++) {
    if (memcmp(&b[i], kSignature, 8) == 0) {
      if (hits.count++ == 0)
        hits.first = i;
    }
  }
  return hits;
}

// The archive and end record offsets stay 0 here for the caller to fill in. The configuration
// block sits right after the stub, so its offset is the stub's size. Without an override, members
// adding up to 5 GiB are refused rather than truncated.
ParamValues package_params(const PackageOptions &opt, const Archive &arc, size_t stub_size,
                           uint32_t flags) {
  ParamValues v;
  v.archive_offset = 0;
  v.end_record_offset = 0;
  v.config_offset = opt.with_config ? (uint32_t)stub_size : 0;
  if (opt.total_size) {
    v.total_size = *opt.total_size;
  } else if (arc.total_usize > 0xFFFFFFFFu) {
    throw Error("the members add up to " + num(arc.total_usize) +
                " bytes; the total size field holds at most 4 GiB - 1");
  } else {
    v.total_size = (uint32_t)arc.total_usize;
  }
  v.flags = flags;
  v.helper_name = opt.helper_name;
  v.complete = !opt.incomplete;
  return v;
}

// The CRC field is zeroed first, so it stays 0 when with_crc is false. The CRC is computed last
// because its region covers the fields just written. The helper name must already have passed
// check_helper_name: its HELPER_NAME_MAX + 1 bytes are cleared so that it always ends in a NUL.
void patch_params(Bytes &file, size_t pos, const ParamValues &v, bool with_crc) {
  uint8_t *p = &file[pos];
  set32(p + P_CRC, 0);
  set32(p + P_ARCHIVE, v.archive_offset);
  set32(p + P_CONFIG, v.config_offset);
  set32(p + P_END, v.end_record_offset);
  set32(p + P_TOTAL, v.total_size);
  set32(p + P_FLAGS, v.flags);
  memset(p + P_HELPER, 0, HELPER_NAME_MAX + 1);
  memcpy(p + P_HELPER, v.helper_name.data(), v.helper_name.size());
  set16(p + P_COMPLETE, v.complete ? 0xFFFF : 0);
  set32(p + P_RESERVED, 7);
  if (with_crc)
    set32(p + P_CRC, stub_crc(file, v.archive_offset, pos + P_CRC, v.flags));
}

// Mirrors patch_params field by field. The helper name ends at its first NUL, or after
// HELPER_NAME_MAX + 1 bytes when none is found.
ParamsView read_params(const Bytes &file, size_t pos) {
  ParamsView pv;
  const uint8_t *p = &file[pos];
  pv.pos = pos;
  pv.stub_crc = get32(p + P_CRC);
  pv.archive_offset = get32(p + P_ARCHIVE);
  pv.config_offset = get32(p + P_CONFIG);
  pv.end_record_offset = get32(p + P_END);
  pv.total_size = get32(p + P_TOTAL);
  pv.flags = get32(p + P_FLAGS);
  pv.helper_name.assign((const char *)p + P_HELPER,
                        strnlen((const char *)p + P_HELPER, HELPER_NAME_MAX + 1));
  pv.complete = get16(p + P_COMPLETE);
  pv.reserved = get32(p + P_RESERVED);
  return pv;
}

// The name is held as ANSI bytes, so the message converts it back to UTF-8 for display.
void check_helper_name(const std::string &name) {
  if (name.size() > HELPER_NAME_MAX)
    throw Error("clean-up helper name \"" + cp1252_to_utf8(name) + "\" is " + num(name.size()) +
                " bytes long; at most " + num(HELPER_NAME_MAX) + " fit");
  if (name.find('\0') != std::string::npos)
    throw Error("clean-up helper name contains a NUL byte");
}

// Works on a copy, so the caller's stub is never changed. The manifest level is set here, before
// wrap() computes the stub CRC.
Bytes package_stub(const Bytes &stub, const PackageOptions &opt) {
  Bytes copy = stub;
  if (opt.elevation)
    set_manifest_level(copy, *opt.elevation);
  // The linker's checksum is not the package's, and a stub taken out of a signed package must
  // not claim its signature: both fields start as zero ("not set", "none"), which is also what
  // they are again when a signature is taken away.
  if (std::optional<PeHeaders> pe = read_pe(copy))
    for (const auto &field : signing_fields(*pe))
      if (field.first + field.second <= copy.size())
        memset(&copy[field.first], 0, field.second);
  return copy;
}

// Returns no offset when there is no readable PE header, or when the field would run past the end
// of the buffer.
std::optional<size_t> checksum_field(const Bytes &head, uint32_t flags, bool stub_crc) {
  // With the CRC over the whole stub, the checksum (over the whole file, CRC field included)
  // and the CRC would each have to cover the other: such a package leaves the field 0, "not
  // set", which Windows accepts for programs.
  if (stub_crc && !(flags & FLAG_CRC_SKIPS_HEADERS))
    return std::nullopt;
  std::optional<PeHeaders> pe = read_pe(head);
  if (!pe || pe->checksum_offset + 4 > head.size())
    return std::nullopt;
  return pe->checksum_offset;
}

// Must run after patch_params: the checksum covers the whole file, CRC field included.
void write_checksum(Bytes &file, uint32_t flags, bool stub_crc) {
  if (std::optional<size_t> field = checksum_field(file, flags, stub_crc))
    set32(&file[*field], pe_checksum(file, *field));
}

Bytes make_config(const PackageOptions &opt) {
  if (!opt.with_config)
    return {};
  // A raw block is taken as given, skipping the length and NUL checks of config_block.
  return opt.raw_config_block ? *opt.raw_config_block : config_block(opt.config, opt.flags);
}

// ---- the stub ----------------------------------------------------------------------------------

StubLayout inspect_stub(const Bytes &stub) {
  if (stub.size() < 64 || stub[0] != 'M' || stub[1] != 'Z')
    throw Error("the stub is not a Windows program (no MZ header)");
  StubLayout l;
  l.pe_offset = get32(&stub[60]);
  // The 24 bytes are the PE signature plus the 20-byte file header, so both can be read.
  if ((uint64_t)l.pe_offset + 24 > stub.size() || memcmp(&stub[l.pe_offset], "PE\0\0", 4) != 0)
    throw Error("the stub is not a 32-bit Windows program (no PE header)");
  SignatureHits hits = find_signature(stub);
  if (hits.count == 0)
    throw Error("the stub holds no parameter block (its signature was not found)");
  if (hits.count > 1)
    throw Error("the parameter block signature occurs " + num(hits.count) +
                " times in the stub; it must occur exactly once");
  l.params_pos = hits.first;
  if (l.params_pos + P_SIZE > stub.size())
    throw Error("the stub's parameter block is cut short by the end of the file");
  return l;
}

uint32_t crc_start(const Bytes &file, uint32_t flags) {
  if (!(flags & FLAG_CRC_SKIPS_HEADERS))
    return 0;
  if (file.size() < 64)
    throw Error("file too short for a PE header offset");
  // The 4-byte PE signature, 20-byte file header and 224-byte PE32 optional header come to 248
  // bytes. With a PE offset of 0x80 the region therefore starts at 0x178.
  return get32(&file[60]) + 248u;
}

uint32_t stub_crc(const Bytes &file, uint32_t archive_offset, size_t crc_field, uint32_t flags) {
  uint64_t s = crc_start(file, flags);
  if (archive_offset > file.size())
    throw Error("the CRC region runs past the end of the file");
  if (s >= archive_offset)
    throw Error("the CRC region is empty: the first section header lies at or beyond the "
                "archive offset");
  // The region is copied so the CRC field can be zeroed without touching the file. Only those
  // field bytes that fall inside the region are cleared.
  Bytes region(file.begin() + (size_t)s, file.begin() + archive_offset);
  for (size_t i = 0; i < 4; i++) {
    size_t at = crc_field + i;
    if (at >= s && at < archive_offset)
      region[at - (size_t)s] = 0;
  }
  return crc32_of(region);
}

// ---- single-file packages ----------------------------------------------------------------------

Bytes wrap(const Bytes &given_stub, const Bytes &zip, const PackageOptions &opt) {
  StubLayout sl = inspect_stub(given_stub);
  Bytes stub = package_stub(given_stub, opt);
  check_helper_name(opt.helper_name);
  Archive arc = read_archive(zip);
  if (opt.check_archive)
    walk_archive(zip, 0, (opt.flags & FLAG_SPANNED) != 0, &arc);
  Bytes config = make_config(opt);
  // The archive follows the stub and configuration block directly; this sum becomes the shift
  // applied to every offset in the archive.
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
  // Offset 42 of a central directory entry holds the local header offset; offset 16 of the end
  // record holds the central directory offset. With a 40000-byte stub plus block, a member at 0
  // moves to 40000.
  for (const ArchiveEntry &e : arc.entries)
    set32(&pkg[ao + e.cd_pos + 42], e.local_offset + ao);
  set32(&pkg[ao + arc.eocd_pos + 16], (uint32_t)arc.cd_offset + ao);

  ParamValues v = package_params(opt, arc, stub.size(), opt.flags);
  v.archive_offset = ao;
  // An offset of 0 tells the extractor to skip its end record check.
  v.end_record_offset = opt.end_record_check ? ao + (uint32_t)arc.eocd_pos : 0;
  patch_params(pkg, sl.params_pos, v, opt.stub_crc);
  // The PE checksum is written after the parameter block and its CRC, so it covers their final
  // bytes.
  write_checksum(pkg, v.flags, opt.stub_crc);
  return pkg;
}

} // namespace mvpack
