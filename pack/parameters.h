// The stub's parameter block as the builder writes and reads it, and the steps that wrap() and
// span() share.
#pragma once
#include "pack/pack.h"
#include "stub/params.h"

#include <cstddef>
#include <cstdint>

namespace mvpack {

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
static_assert(sizeof(StubParams::helper_name) == HELPER_NAME_MAX + 1,
              "the helper name fills its field but for the NUL");

// Where the parameter block signature occurs in b: the first place, and how often (counting stops
// at `enough`).
struct SignatureHits {
  size_t first = SIZE_MAX;
  size_t count = 0;
};
SignatureHits find_signature(const Bytes &b, size_t enough = SIZE_MAX);

// The values a package writes into its parameter block.
struct ParamValues {
  uint32_t archive_offset, config_offset, end_record_offset, total_size, flags;
  std::string helper_name;
  bool complete;
};
// What wrap() and span() write alike: the configuration offset (the block follows the stub),
// total size, helper name and complete marker; the offsets of the archive and the end record are
// left to the caller. Throws when the members' sizes overflow the total size field.
ParamValues package_params(const PackageOptions &opt, const Archive &arc, size_t stub_size,
                           uint32_t flags);
// Writes the parameter block at pos, then the stub CRC over file[0 .. archive_offset).
void patch_params(Bytes &file, size_t pos, const ParamValues &v, bool with_crc);
// Reads the parameter block whose signature starts at pos (pos + P_SIZE <= file.size()).
ParamsView read_params(const Bytes &file, size_t pos);

void check_helper_name(const std::string &name);
// The stub as a package carries it: its manifest's execution level set as opt asks.
Bytes package_stub(const Bytes &stub, const PackageOptions &opt);
// Where the PE checksum of a finished package file goes (the CheckSum field's offset), when it is
// written: the stub is a PE32 image and its stub CRC leaves the field out.
std::optional<size_t> checksum_field(const Bytes &head, uint32_t flags, bool stub_crc);
// Writes the PE checksum into a finished package file held whole in memory, where
// checksum_field() says so.
void write_checksum(Bytes &file, uint32_t flags, bool stub_crc);
// The compressed configuration block the options ask for (empty without one).
Bytes make_config(const PackageOptions &opt);

} // namespace mvpack
