// Small PE32 images for the resource tests and the fuzz target: sections laid out as given, and
// the headers read back with code of the tests' own.
#pragma once
#include "pack/pack.h"
#include "pack/resources.h"

#include <cstring>
#include <string>
#include <vector>

namespace pefix {

using mvpack::Bytes;

enum : uint32_t {
  kFileAlign = 0x200,
  kSectionAlign = 0x1000,
  kHeaders = 0x400,
  kCode = 0x60000020,     // code, execute, read
  kData = 0xC0000040,     // initialised data, read, write
  kResources = 0x40000040 // initialised data, read
};

inline uint32_t align(uint32_t v, uint32_t a) {
  return (v + a - 1) / a * a;
}
inline uint16_t rd16(const Bytes &b, size_t p) {
  return (uint16_t)(b[p] | (b[p + 1] << 8));
}
inline uint32_t rd32(const Bytes &b, size_t p) {
  return (uint32_t)b[p] | ((uint32_t)b[p + 1] << 8) | ((uint32_t)b[p + 2] << 16) |
         ((uint32_t)b[p + 3] << 24);
}
inline void wr16(Bytes &b, size_t p, uint16_t v) {
  b[p] = (uint8_t)v;
  b[p + 1] = (uint8_t)(v >> 8);
}
inline void wr32(Bytes &b, size_t p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b[p + i] = (uint8_t)(v >> (8 * i));
}

struct Section {
  std::string name;
  uint32_t va = 0;
  Bytes raw;          // file data (padded to the file alignment when written)
  uint32_t vsize = 0; // 0: the size of raw
  uint32_t characteristics = kData;
};

// A PE32 image of the sections, in this order in the file; the resource directory entry points
// to the section named ".rsrc" when there is one. overlay follows the sections.
inline Bytes image(const std::vector<Section> &sections, const Bytes &overlay = {}) {
  const size_t pe = 0x80, optional = pe + 24, table = optional + 224;
  Bytes b(kHeaders);
  b[0] = 'M';
  b[1] = 'Z';
  wr32(b, 60, pe);
  memcpy(&b[pe], "PE\0\0", 4);
  wr16(b, pe + 4, 0x14C);
  wr16(b, pe + 6, (uint16_t)sections.size());
  wr16(b, pe + 20, 224);
  wr16(b, pe + 22, 0x0102);
  wr16(b, optional, 0x10B);
  wr32(b, optional + 16, 0x1000); // entry point
  wr32(b, optional + 28, 0x400000);
  wr32(b, optional + 32, kSectionAlign);
  wr32(b, optional + 36, kFileAlign);
  wr16(b, optional + 40, 4);
  wr16(b, optional + 48, 4);
  wr32(b, optional + 60, kHeaders);
  wr16(b, optional + 68, 2); // GUI
  wr32(b, optional + 92, 16);
  uint32_t init = 0, end = 0;
  for (size_t i = 0; i < sections.size(); i++) {
    const Section &s = sections[i];
    uint32_t raw_size = align((uint32_t)s.raw.size(), kFileAlign);
    uint32_t vsize = s.vsize ? s.vsize : (uint32_t)s.raw.size();
    size_t h = table + 40 * i;
    memcpy(&b[h], s.name.data(), std::min<size_t>(8, s.name.size()));
    wr32(b, h + 8, vsize);
    wr32(b, h + 12, s.va);
    wr32(b, h + 16, raw_size);
    wr32(b, h + 20, raw_size ? (uint32_t)b.size() : 0);
    wr32(b, h + 36, s.characteristics);
    if (s.characteristics & 0x40)
      init += raw_size;
    if (s.name == ".rsrc") {
      wr32(b, optional + 96 + 16, s.va);
      wr32(b, optional + 96 + 20, vsize);
    }
    end = std::max(end, align(s.va + std::max(vsize, raw_size), kSectionAlign));
    Bytes raw = s.raw;
    raw.resize(raw_size);
    b.insert(b.end(), raw.begin(), raw.end());
  }
  wr32(b, optional + 8, init);
  wr32(b, optional + 56, end);
  b.insert(b.end(), overlay.begin(), overlay.end());
  return b;
}

// The headers of an image as the tests read them.
struct SectionView {
  std::string name;
  uint32_t vsize, va, raw_size, raw_ptr, characteristics;
};
struct View {
  uint32_t size_of_image, init_data, rsrc_va, rsrc_size;
  std::vector<SectionView> sections;
  const SectionView *named(const std::string &n) const {
    for (const SectionView &s : sections)
      if (s.name == n)
        return &s;
    return nullptr;
  }
};
inline View view(const Bytes &b) {
  View v{};
  size_t pe = rd32(b, 60), optional = pe + 24, table = optional + rd16(b, pe + 20);
  v.size_of_image = rd32(b, optional + 56);
  v.init_data = rd32(b, optional + 8);
  v.rsrc_va = rd32(b, optional + 96 + 16);
  v.rsrc_size = rd32(b, optional + 96 + 20);
  for (size_t i = 0; i < rd16(b, pe + 6); i++) {
    size_t h = table + 40 * i;
    SectionView s;
    s.name.assign((const char *)&b[h], strnlen((const char *)&b[h], 8));
    s.vsize = rd32(b, h + 8);
    s.va = rd32(b, h + 12);
    s.raw_size = rd32(b, h + 16);
    s.raw_ptr = rd32(b, h + 20);
    s.characteristics = rd32(b, h + 36);
    v.sections.push_back(s);
  }
  return v;
}
inline Bytes raw_of(const Bytes &b, const SectionView &s) {
  return Bytes(b.begin() + s.raw_ptr, b.begin() + s.raw_ptr + s.raw_size);
}

// An application manifest with an execution level and room behind it for the longest one.
inline Bytes manifest(const std::string &level = "highestAvailable") {
  std::string x = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                  "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security>"
                  "<requestedPrivileges><requestedExecutionLevel level=\"" +
                  level + "\"" + std::string(21 - level.size(), ' ') +
                  "/></requestedPrivileges></security></trustInfo></assembly>";
  return Bytes(x.begin(), x.end());
}

// Resources of several kinds: numbered and named types and names, two languages, a manifest.
inline std::vector<mvpack::Resource> sample_resources(size_t big = 0) {
  auto res = [](mvpack::ResourceKey type, mvpack::ResourceKey name, uint16_t lang, Bytes data) {
    mvpack::Resource r;
    r.type = type;
    r.name = name;
    r.language = lang;
    r.data = std::move(data);
    return r;
  };
  using K = mvpack::ResourceKey;
  return {
      res(K(24), K(1), 0x409, manifest()),
      res(K(6), K(7), 0x407, Bytes{'d', 'e'}),
      res(K(6), K(7), 0x409, Bytes{'e', 'n'}),
      res(K(u"DATEN"), K(u"ÜBERSICHT"), 0x407, Bytes(big ? big : 5, 'x')),
      res(K(u"DATEN"), K(2), 0, Bytes{1, 2, 3}),
  };
}

// An image whose resource section (holding resources) lies at rsrc_va, and its bytes: made by
// the builder on an image without one, then placed where a test wants it.
inline Bytes resource_bytes(const std::vector<mvpack::Resource> &resources, uint32_t rsrc_va) {
  Section text{".text", 0x1000, Bytes(0x100, 0xC3), 0, kCode};
  Section pad{".pad", 0x2000, {}, rsrc_va - 0x2000, 0xC0000080};
  Bytes with = mvpack::with_resources(
      image(rsrc_va > 0x2000 ? std::vector<Section>{text, pad} : std::vector<Section>{text}),
      resources);
  View v = view(with);
  const SectionView *r = v.named(".rsrc");
  return Bytes(with.begin() + r->raw_ptr, with.begin() + r->raw_ptr + r->vsize);
}

// A stub as the builder sees one: code, data holding the parameter block signature (followed by
// the zeros of the block), and resources behind them as the stub is linked.
inline Bytes stub() {
  static const uint8_t sig[8] = {'Q', 'V', 'B', 0x01, 's', 'f', 'x', 0x02};
  Bytes data(0x300, 0);
  memcpy(&data[0x40], sig, 8);
  Bytes code(0x900);
  for (size_t i = 0; i < code.size(); i++)
    code[i] = (uint8_t)(i * 7 + 3);
  Bytes b = image({{".text", 0x1000, code, 0, kCode}, {".data", 0x2000, data, 0, kData}});
  return mvpack::with_resources(b, sample_resources());
}

} // namespace pefix
