// A small PE32 stub made by the tests' own code, not the builder's: DOS and PE headers, a data
// section with the parameter block signature, and a resource section whose tree the test
// describes. The builder's readers are checked against it.
#pragma once
#include "tests/native/test_pack_util.h"

#include <map>
#include <string>
#include <vector>

namespace packtest {

// One resource: type (a number, or a name when type_name is set), numbered name, language.
struct TestResource {
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t lang = 1033;
  Bytes data;
  std::u16string type_name;
};

// Where things are in the image test_pe() makes.
enum : size_t {
  T_PE = 0x80,              // e_lfanew
  T_OPT = T_PE + 24,        // optional header
  T_CHECKSUM = T_OPT + 64,  // its CheckSum field
  T_DIRS = T_OPT + 96,      // data directory entries
  T_SECTIONS = T_OPT + 224, // section table: T_PE + 248, as the stub CRC assumes
  T_DATA = 0x200,           // .data, rva 0x1000
  T_SIG = T_DATA + 0x10,    // the parameter block
  T_RSRC = 0x400,           // .rsrc, rva 0x2000
  T_RSRC_RVA = 0x2000,
};

inline void put16le(Bytes &b, size_t p, uint32_t v) {
  b[p] = (uint8_t)v;
  b[p + 1] = (uint8_t)(v >> 8);
}

// The resource section for resources at rva: the three directory levels (named types first),
// the data entries, the type names, then the data, each piece 8-byte aligned. data_at receives
// each resource's offset in the section, in the order given.
inline Bytes resource_section(uint32_t rva, const std::vector<TestResource> &res,
                              std::vector<size_t> *data_at = nullptr) {
  // type key -> id -> lang -> index; named types sort before numbered ones.
  using TypeKey = std::pair<int, std::pair<std::u16string, uint32_t>>;
  std::map<TypeKey, std::map<uint32_t, std::map<uint32_t, size_t>>> tree;
  for (size_t i = 0; i < res.size(); i++) {
    const TestResource &r = res[i];
    TypeKey k = r.type_name.empty() ? TypeKey{1, {u"", r.type}} : TypeKey{0, {r.type_name, 0}};
    tree[k][r.id][r.lang] = i;
  }
  auto align8 = [](size_t n) { return (n + 7) & ~(size_t)7; };
  // Sizes first: the root, each type's directory, each name's directory.
  size_t at = 16 + 8 * tree.size();
  std::map<TypeKey, size_t> type_dir;
  std::map<std::pair<TypeKey, uint32_t>, size_t> name_dir;
  for (auto &t : tree) {
    type_dir[t.first] = at;
    at += 16 + 8 * t.second.size();
  }
  for (auto &t : tree)
    for (auto &n : t.second) {
      name_dir[{t.first, n.first}] = at;
      at += 16 + 8 * n.second.size();
    }
  size_t entries = at;
  at += 16 * res.size();
  std::map<TypeKey, size_t> name_str;
  for (auto &t : tree)
    if (t.first.first == 0) {
      name_str[t.first] = at;
      at += 2 + 2 * t.first.second.first.size();
    }
  std::vector<size_t> data(res.size());
  at = align8(at);
  for (size_t i = 0; i < res.size(); i++) {
    data[i] = at;
    at = align8(at + res[i].data.size());
  }
  Bytes s(at);
  auto dir = [&](size_t p, size_t named, size_t ids) {
    put16le(s, p + 12, (uint32_t)named);
    put16le(s, p + 14, (uint32_t)ids);
  };
  size_t named_types = 0;
  for (auto &t : tree)
    named_types += t.first.first == 0;
  dir(0, named_types, tree.size() - named_types);
  size_t e = 16, entry_no = 0;
  for (auto &t : tree) {
    uint32_t key =
        t.first.first == 0 ? (uint32_t)(0x80000000u | name_str[t.first]) : t.first.second.second;
    wr32(s, e, key);
    wr32(s, e + 4, (uint32_t)(0x80000000u | type_dir[t.first]));
    e += 8;
    size_t td = type_dir[t.first];
    dir(td, 0, t.second.size());
    size_t ne = td + 16;
    for (auto &n : t.second) {
      size_t nd = name_dir[{t.first, n.first}];
      wr32(s, ne, n.first);
      wr32(s, ne + 4, (uint32_t)(0x80000000u | nd));
      ne += 8;
      dir(nd, 0, n.second.size());
      size_t le = nd + 16;
      for (auto &l : n.second) {
        size_t de = entries + 16 * entry_no++;
        wr32(s, le, l.first);
        wr32(s, le + 4, (uint32_t)de);
        le += 8;
        const TestResource &r = res[l.second];
        wr32(s, de, (uint32_t)(rva + data[l.second]));
        wr32(s, de + 4, (uint32_t)r.data.size());
        memcpy(&s[data[l.second]], r.data.data(), r.data.size());
      }
    }
    if (t.first.first == 0) {
      const std::u16string &name = t.first.second.first;
      size_t p = name_str[t.first];
      put16le(s, p, (uint32_t)name.size());
      for (size_t i = 0; i < name.size(); i++)
        put16le(s, p + 2 + 2 * i, name[i]);
    }
  }
  if (data_at)
    *data_at = data;
  return s;
}

// A PE32 image with the parameter block signature in .data and rsrc as its resource section.
inline Bytes test_pe_with(const Bytes &rsrc) {
  size_t raw = (rsrc.size() + 0x1FF) & ~(size_t)0x1FF;
  Bytes b(T_RSRC + raw);
  b[0] = 'M';
  b[1] = 'Z';
  wr32(b, 60, T_PE);
  memcpy(&b[T_PE], "PE\0\0", 4);
  put16le(b, T_PE + 4, 0x14C); // i386
  put16le(b, T_PE + 6, 2);     // sections
  put16le(b, T_PE + 20, 224);  // optional header size
  put16le(b, T_PE + 22, 0x0102);
  put16le(b, T_OPT, 0x10B); // PE32
  wr32(b, T_OPT + 28, 0x400000);
  wr32(b, T_OPT + 32, 0x1000);
  wr32(b, T_OPT + 36, 0x200);
  wr32(b, T_OPT + 56, 0x3000);
  wr32(b, T_OPT + 60, 0x200);
  wr32(b, T_CHECKSUM, 0x12345678); // a linker's value, which a package replaces
  put16le(b, T_OPT + 68, 2);       // GUI
  wr32(b, T_OPT + 92, 16);
  wr32(b, T_DIRS + 8 * 2, T_RSRC_RVA);
  wr32(b, T_DIRS + 8 * 2 + 4, (uint32_t)rsrc.size());
  const struct {
    const char *name;
    uint32_t vsize, rva, raw, ptr;
  } sections[] = {{".data", 0x100, 0x1000, 0x200, T_DATA},
                  {".rsrc", (uint32_t)rsrc.size(), T_RSRC_RVA, (uint32_t)raw, T_RSRC}};
  for (size_t i = 0; i < 2; i++) {
    size_t p = T_SECTIONS + 40 * i;
    memcpy(&b[p], sections[i].name, strlen(sections[i].name));
    wr32(b, p + 8, sections[i].vsize);
    wr32(b, p + 12, sections[i].rva);
    wr32(b, p + 16, sections[i].raw);
    wr32(b, p + 20, sections[i].ptr);
  }
  memcpy(&b[T_SIG], kSig, 8);
  memcpy(&b[T_RSRC], rsrc.data(), rsrc.size());
  return b;
}

// A PE32 image with the parameter block signature in .data and the resources in .rsrc.
inline Bytes test_pe(const std::vector<TestResource> &res, std::vector<size_t> *data_at = nullptr) {
  return test_pe_with(resource_section(T_RSRC_RVA, res, data_at));
}

inline Bytes bytes_of(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// The stub's own manifest, as the source tree holds it.
inline std::string stub_manifest() {
  Bytes b = get_file(std::string(MV_SOURCE_DIR) + "/stub/stub.manifest");
  return std::string(b.begin(), b.end());
}

// A PE32 stub with the icon resources a stub has and the given manifest (none when empty).
inline Bytes pe_stub(const std::string &manifest = stub_manifest(), size_t *manifest_at = nullptr) {
  std::vector<TestResource> res = {{3, 1, 1033, pseudo_random(296, 1), {}},
                                   {14, 1, 1033, pseudo_random(20, 2), {}}};
  if (!manifest.empty())
    res.push_back({24, 1, 1033, bytes_of(manifest), {}});
  std::vector<size_t> at;
  Bytes b = test_pe(res, &at);
  if (manifest_at)
    *manifest_at = manifest.empty() ? 0 : T_RSRC + at[2];
  return b;
}

// The PE checksum as Windows' image help computes it, word by word with the carry folded back
// each time, the CheckSum field taken as zero and an odd last byte as a word of its own.
inline uint32_t reference_checksum(Bytes b, size_t field) {
  for (size_t i = field; i < field + 4 && i < b.size(); i++)
    b[i] = 0;
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    uint32_t word = b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return sum + (uint32_t)b.size();
}

} // namespace packtest
