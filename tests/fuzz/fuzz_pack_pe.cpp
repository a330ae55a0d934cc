// Fuzz target for the builder's reading of the stub's image: arbitrary bytes as the resource
// section of a PE32 image whose headers are sound, through the resource walk, the manifest's
// execution level (found and written at every level), and the checksum. Whatever the tree
// claims, the builder must report and never crash, hang or touch bytes outside the image.
//
// Input: the raw resource section, loaded at 0xC000. The seed, corpus_pack_pe/stub-rsrc, is the
// resource section of a stub.exe that had it there (objcopy -O binary --only-section=.rsrc), so
// its data entries point where they should.
#include "pack/pe.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check(bool ok) {
  if (!ok)
    abort();
}

void put32(mvpack::Bytes &b, size_t p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b[p + i] = (uint8_t)(v >> (8 * i));
}

// Headers of a PE32 image with one section, .rsrc at file offset 0x200, holding rsrc.
mvpack::Bytes image_with(const uint8_t *rsrc, size_t n) {
  const uint32_t rva = 0xC000, file = 0x200, pe = 0x80, opt = pe + 24;
  mvpack::Bytes b(file + n);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 60, pe);
  memcpy(&b[pe], "PE\0\0", 4);
  b[pe + 4] = 0x4C;
  b[pe + 5] = 0x01;
  b[pe + 6] = 1;    // one section
  b[pe + 20] = 224; // optional header size
  b[opt] = 0x0B;
  b[opt + 1] = 0x01;
  put32(b, opt + 92, 16);
  put32(b, opt + 96 + 16, rva);
  put32(b, opt + 96 + 20, (uint32_t)n);
  size_t s = opt + 224;
  memcpy(&b[s], ".rsrc", 5);
  put32(b, s + 8, (uint32_t)n);
  put32(b, s + 12, rva);
  put32(b, s + 16, (uint32_t)n);
  put32(b, s + 20, file);
  if (n)
    memcpy(&b[file], rsrc, n);
  return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  mvpack::Bytes image = image_with(data, size);
  std::optional<mvpack::PeHeaders> pe = mvpack::read_pe(image);
  check(pe.has_value());
  try {
    for (const mvpack::ResourceLeaf &l : mvpack::resource_leaves(image, *pe))
      check(l.offset <= image.size() && l.size <= image.size() - l.offset);
  } catch (const mvpack::Error &) {
  }
  try {
    std::optional<mvpack::ManifestLevel> m = mvpack::find_manifest_level(image);
    if (m) {
      check(m->value_offset + m->room <= m->manifest_offset + m->manifest_size);
      for (const mvpack::ElevationName &n : mvpack::elevation_names()) {
        mvpack::Bytes copy = image;
        try {
          mvpack::set_manifest_level(copy, n.level);
        } catch (const mvpack::Error &) {
          continue;
        }
        check(copy.size() == image.size());
        check(memcmp(copy.data(), image.data(), m->value_offset) == 0);
        std::optional<mvpack::ManifestLevel> again = mvpack::find_manifest_level(copy);
        check(again && again->value == n.manifest && again->room == m->room);
      }
    }
  } catch (const mvpack::Error &) {
  }
  mvpack::pe_checksum(image, pe->checksum_offset);
  return 0;
}
