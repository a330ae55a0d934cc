// What the builder reads and patches in the stub's Windows program image: the PE headers, the
// resource directory, the application manifest's execution level, the PE checksum, and the
// certificate table that signing adds behind the archive.
//
// Every reader here takes bytes it does not trust (a package may be damaged or made on purpose):
// offsets and sizes are checked against the buffer before use, and a malformed image is "not a
// PE32 image" (std::nullopt) or an Error, never a read outside the buffer.
#pragma once
#include "pack/pack.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvpack {

// ---- headers -----------------------------------------------------------------------------------

struct PeSection {
  std::string name; // up to 8 characters
  uint32_t rva = 0, virtual_size = 0;
  uint32_t file_offset = 0, file_size = 0; // the section's raw data in the file
};

// Data directory entries by index.
enum : unsigned { PE_DIR_RESOURCE = 2, PE_DIR_SECURITY = 4 };

struct PeHeaders {
  uint32_t pe_offset = 0;       // "PE\0\0", the u32 at offset 60
  size_t optional_offset = 0;   // the optional header, pe_offset + 24
  uint16_t optional_size = 0;   // as the file header gives it
  size_t checksum_offset = 0;   // file offset of the optional header's CheckSum field
  size_t directory_offset = 0;  // file offset of the first data directory entry (8 bytes each)
  uint32_t directory_count = 0; // entries the optional header holds (NumberOfRvaAndSizes)
  std::vector<PeSection> sections;

  // File offset of data directory entry i, when the header holds it.
  std::optional<size_t> directory_entry(unsigned i) const;
  // File offset of rva .. rva + size - 1, when the range lies in one section's raw data.
  std::optional<size_t> file_offset(uint32_t rva, uint32_t size) const;
};

// The headers of a PE32 image (optional header magic 0x10B), from its first bytes (the section
// table must be among them); nothing when the bytes are no PE32 image or its headers run past
// them.
std::optional<PeHeaders> read_pe(const Bytes &image);

// ---- resources ---------------------------------------------------------------------------------

// A resource type, name or language: a number, or a name (UTF-16 in the file, kept as UTF-16
// code units).
struct ResourceKey {
  bool named = false;
  uint32_t id = 0;
  std::u16string name;
  bool is(uint32_t n) const { return !named && id == n; }
};

// One resource: its three keys and where its data lies.
struct ResourceLeaf {
  ResourceKey type, name, language;
  uint32_t rva = 0, size = 0, codepage = 0;
  size_t offset = 0; // file offset of the data
};

// Every resource of the image in the order of its directory (type, name, language), as the
// three-level tree of the resource section gives them. Throws Error when the tree is malformed:
// an entry or its data outside the section, a level deeper or shallower than three, more entries
// than the section can hold. An image without a resource section has none.
std::vector<ResourceLeaf> resource_leaves(const Bytes &image, const PeHeaders &pe);

enum : uint32_t { RT_ICON_ID = 3, RT_GROUP_ICON_ID = 14, RT_VERSION_ID = 16, RT_MANIFEST_ID = 24 };

// The first resource of this type and numbered name (any language), when there is one.
std::optional<ResourceLeaf> find_resource(const Bytes &image, const PeHeaders &pe, uint32_t type,
                                          uint32_t id);

// ---- the manifest's execution level ------------------------------------------------------------

// The levels a package can ask Windows for (Elevation, in pack/pack.h), with the names the
// command line and the manifest use.
struct ElevationName {
  Elevation level;
  const char *option;   // --elevation highest
  const char *manifest; // the requestedExecutionLevel value: highestAvailable
};
const std::vector<ElevationName> &elevation_names();
const ElevationName &elevation_name(Elevation e);
// The level for an option value or a manifest value; nothing when it names none.
std::optional<Elevation> elevation_from_option(const std::string &option);
std::optional<Elevation> elevation_from_manifest(const std::string &value);

// Where the level attribute's value of the manifest (RT_MANIFEST 1) sits in the image.
struct ManifestLevel {
  size_t manifest_offset = 0, manifest_size = 0; // the manifest resource in the file
  size_t value_offset = 0; // first byte of the value, behind the opening quote
  std::string value;       // as written: "highestAvailable"
  // Bytes from value_offset that a new value and its closing quote may take: the value, the
  // quote and the blanks behind it, less one blank kept when another attribute follows. Writing
  // any value that fits leaves the room as it was.
  size_t room = 0;
};

// The level of the image's manifest. Nothing when the image has no manifest resource 1; throws
// Error when the manifest has no requestedExecutionLevel element with a quoted level attribute,
// or its resource tree is malformed.
std::optional<ManifestLevel> find_manifest_level(const Bytes &image);

// Writes the level into the manifest in place: the new value, its closing quote, then blanks up
// to the old end of the padding, so that the XML stays valid and the resource keeps its size.
// Throws Error when the image has no manifest with a level or there is no room for the value.
void set_manifest_level(Bytes &image, Elevation e);

// ---- checksum and signature --------------------------------------------------------------------

// The PE checksum of a file, fed in order piece by piece: the file as 16-bit little-endian words
// (an odd last byte with a zero high byte) added with the carry folded back in (a one's
// complement sum), folded to 16 bits, plus the file's length. The 4 bytes of the CheckSum field
// itself count as zero.
class PeChecksum {
public:
  explicit PeChecksum(uint64_t checksum_offset) : field_(checksum_offset) {}
  void add(const uint8_t *p, size_t n);
  uint32_t value() const;

private:
  uint64_t field_;
  uint64_t pos_ = 0; // bytes added so far: the file offset of the next byte
  uint64_t sum_ = 0; // words added without folding; a file below 2^48 bytes cannot overflow it
};
uint32_t pe_checksum(const Bytes &file, size_t checksum_offset);

// The certificate table (the signatures signing appends): file offset and size from data
// directory entry 4; nothing when the entry is absent or zero.
struct CertificateTable {
  uint32_t offset = 0, size = 0;
};
std::optional<CertificateTable> certificate_table(const Bytes &head, const PeHeaders &pe);

// The header fields signing rewrites, as file offsets and lengths: the CheckSum field (4 bytes)
// and the certificate table entry (8 bytes, when the header holds it).
std::vector<std::pair<size_t, size_t>> signing_fields(const PeHeaders &pe);

} // namespace mvpack
