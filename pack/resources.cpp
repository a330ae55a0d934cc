// Resources of a PE image: reading the tree, writing the section anew, icon files and version
// information.
#include "pack/resources.h"
#include "pack/bytes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace mvpack {

namespace {

std::string num(uint64_t v) {
  return std::to_string(v);
}

uint64_t align_up(uint64_t v, uint64_t a) {
  return a ? (v + a - 1) / a * a : v;
}

// ---- the PE headers -----------------------------------------------------------------------------

// Offsets in the optional header of a PE32 image, beyond what read_pe() gives.
enum : uint32_t {
  OH_SIZE_OF_INIT_DATA = 8,
  OH_SECTION_ALIGNMENT = 32,
  OH_FILE_ALIGNMENT = 36,
  OH_SIZE_OF_IMAGE = 56,
  OH_SIZE_OF_HEADERS = 60,
};
// Offsets in a section header.
enum : uint32_t {
  SH_VIRTUAL_SIZE = 8,
  SH_VIRTUAL_ADDRESS = 12,
  SH_RAW_SIZE = 16,
  SH_RAW_POINTER = 20,
  SH_CHARACTERISTICS = 36,
  SH_SIZE = 40,
};
const uint32_t kUninitialisedData = 0xC0000080; // IMAGE_SCN_CNT_UNINITIALIZED_DATA, read, write
const uint32_t kResourceData = 0x40000040;      // IMAGE_SCN_CNT_INITIALIZED_DATA, read

struct Section {
  size_t header = 0; // file offset of its header
  std::string name;
  uint32_t vsize = 0, va = 0, raw_size = 0, raw_ptr = 0, characteristics = 0;
};

// What rewriting the resource section needs of the headers, on top of read_pe().
struct PeLayout {
  size_t optional = 0; // file offset of the optional header
  size_t table = 0;    // file offset of the section table
  uint32_t file_align = 0, section_align = 0, headers_size = 0;
  std::vector<Section> sections;
  int resource = -1; // index of the section that holds the resource directory
  std::optional<size_t> resource_entry, security_entry; // their data directory entries
};

[[noreturn]] void damaged(const std::string &what) {
  throw Error("the program's headers are damaged: " + what);
}

PeHeaders headers_of(const Bytes &b) {
  std::optional<PeHeaders> pe = read_pe(b);
  if (!pe)
    throw Error("not a 32-bit Windows program (no PE32 headers)");
  return *pe;
}

PeLayout layout_of(const Bytes &b) {
  PeHeaders pe = headers_of(b);
  PeLayout l;
  l.optional = pe.optional_offset;
  l.table = pe.optional_offset + pe.optional_size;
  const uint8_t *o = &b[l.optional];
  l.section_align = get32(o + OH_SECTION_ALIGNMENT);
  l.file_align = get32(o + OH_FILE_ALIGNMENT);
  l.headers_size = get32(o + OH_SIZE_OF_HEADERS);
  // Powers of two: the file's from 512 (or less, then equal to the section alignment) to 64 KB.
  auto power_of_two = [](uint32_t v) { return v && !(v & (v - 1)); };
  if (!power_of_two(l.file_align) || !power_of_two(l.section_align) || l.file_align > 0x10000 ||
      l.section_align < l.file_align)
    damaged("impossible alignments");
  l.resource_entry = pe.directory_entry(PE_DIR_RESOURCE);
  l.security_entry = pe.directory_entry(PE_DIR_SECURITY);
  uint32_t rsrc_rva = l.resource_entry ? get32(&b[*l.resource_entry]) : 0;
  for (size_t i = 0; i < pe.sections.size(); i++) {
    const PeSection &p = pe.sections[i];
    Section s;
    s.header = l.table + i * SH_SIZE;
    s.name = p.name;
    s.vsize = p.virtual_size;
    s.va = p.rva;
    s.raw_size = p.file_size;
    s.raw_ptr = p.file_offset;
    s.characteristics = get32(&b[s.header + SH_CHARACTERISTICS]);
    if (s.raw_size && (uint64_t)s.raw_ptr + s.raw_size > b.size())
      damaged("section " + s.name + " runs past the end of the file");
    if (rsrc_rva && rsrc_rva >= s.va && rsrc_rva - s.va < std::max(s.vsize, s.raw_size))
      l.resource = (int)i;
    l.sections.push_back(s);
  }
  if (rsrc_rva && l.resource < 0)
    damaged("the resource directory lies in no section");
  return l;
}

// ---- writing the tree ---------------------------------------------------------------------------

bool key_less(const ResourceKey &a, const ResourceKey &b) {
  // Named entries first, by name; then numbers, ascending. The loader searches them that way.
  if (a.named != b.named)
    return a.named;
  return a.named ? a.name < b.name : a.id < b.id;
}

struct KeyLess {
  bool operator()(const ResourceKey &a, const ResourceKey &b) const { return key_less(a, b); }
};

// The resource section for resources placed at rva: directories, data entries, names, data.
Bytes resource_section(const std::vector<Resource> &resources, uint32_t rva) {
  using Languages = std::map<uint16_t, const Resource *>;
  using Names = std::map<ResourceKey, Languages, KeyLess>;
  std::map<ResourceKey, Names, KeyLess> tree;
  for (const Resource &r : resources)
    tree[r.type][r.name][r.language] = &r;

  // Sizes first, so that every offset is known when the bytes are written.
  auto dir_size = [](size_t entries) { return 16 + 8 * entries; };
  size_t dirs = dir_size(tree.size()), leaves = 0, strings = 0;
  auto add_name = [&strings](const ResourceKey &k) {
    if (k.named)
      strings += 2 + 2 * k.name.size();
  };
  for (const auto &t : tree) {
    add_name(t.first);
    dirs += dir_size(t.second.size());
    for (const auto &n : t.second) {
      add_name(n.first);
      dirs += dir_size(n.second.size());
      leaves += n.second.size();
    }
  }
  size_t entries_at = dirs, strings_at = entries_at + 16 * leaves;
  size_t data_at = (size_t)align_up(strings_at + strings, 8);

  Bytes out(data_at);
  size_t next_dir = 0, next_entry = entries_at, next_string = strings_at, next_data = data_at;
  auto name_field = [&](const ResourceKey &k) -> uint32_t {
    if (!k.named)
      return k.id;
    size_t at = next_string;
    set16(&out[at], (uint16_t)k.name.size());
    for (size_t i = 0; i < k.name.size(); i++)
      set16(&out[at + 2 + 2 * i], (uint16_t)k.name[i]);
    next_string += 2 + 2 * k.name.size();
    return 0x80000000u | (uint32_t)at;
  };
  auto directory = [&](size_t named, size_t numbered) {
    size_t at = next_dir;
    set16(&out[at + 12], (uint16_t)named);
    set16(&out[at + 14], (uint16_t)numbered);
    next_dir += dir_size(named + numbered);
    return at;
  };
  auto count_named = [](const auto &m) {
    return (size_t)std::count_if(m.begin(), m.end(), [](const auto &kv) { return kv.first.named; });
  };
  // Breadth first: the root, the type directories, then the name directories.
  size_t root = directory(count_named(tree), tree.size() - count_named(tree));
  std::vector<size_t> type_dirs;
  size_t i = 0;
  for (const auto &t : tree) {
    size_t d = directory(count_named(t.second), t.second.size() - count_named(t.second));
    set32(&out[root + 16 + 8 * i], name_field(t.first));
    set32(&out[root + 16 + 8 * i + 4], 0x80000000u | (uint32_t)d);
    type_dirs.push_back(d);
    i++;
  }
  i = 0;
  for (const auto &t : tree) {
    size_t j = 0;
    for (const auto &n : t.second) {
      size_t d = directory(0, n.second.size());
      set32(&out[type_dirs[i] + 16 + 8 * j], name_field(n.first));
      set32(&out[type_dirs[i] + 16 + 8 * j + 4], 0x80000000u | (uint32_t)d);
      size_t k = 0;
      for (const auto &lang : n.second) {
        const Resource &r = *lang.second;
        size_t entry = next_entry;
        next_entry += 16;
        set32(&out[d + 16 + 8 * k], lang.first);
        set32(&out[d + 16 + 8 * k + 4], (uint32_t)entry);
        out.resize(std::max(out.size(), next_data + r.data.size()));
        std::copy(r.data.begin(), r.data.end(), out.begin() + next_data);
        set32(&out[entry], rva + (uint32_t)next_data);
        set32(&out[entry + 4], (uint32_t)r.data.size());
        set32(&out[entry + 8], r.codepage);
        next_data = (size_t)align_up(next_data + r.data.size(), 8);
        k++;
      }
      j++;
    }
    i++;
  }
  return out;
}

// ---- version information ------------------------------------------------------------------------

std::u16string utf16(const std::string &utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t len = utf8_at(utf8, i, &cp);
    if (len == 0)
      throw Error("malformed UTF-8 in \"" + utf8 + "\"");
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += (char16_t)(0xD800 + (cp >> 10));
      out += (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      out += (char16_t)cp;
    }
  }
  return out;
}

void put_utf16(Bytes &b, const std::u16string &s) {
  for (char16_t c : s)
    put16(b, (uint16_t)c);
  put16(b, 0);
}

void pad4(Bytes &b) {
  while (b.size() % 4)
    b.push_back(0);
}

// One node of a version resource: its length, the length of its value (in words for text, in
// bytes otherwise), its type (1 text, 0 binary), its key, the value and the children, each
// starting on a 32-bit boundary.
Bytes version_node(const std::string &key, const Bytes &value, uint16_t value_length, bool text,
                   const std::vector<Bytes> &children) {
  Bytes b(6);
  put_utf16(b, utf16(key));
  pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes &c : children) {
    pad4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  set16(&b[0], (uint16_t)b.size());
  set16(&b[2], value_length);
  set16(&b[4], text ? 1 : 0);
  return b;
}

uint32_t high_low(const uint16_t v[4], int half) {
  return ((uint32_t)v[2 * half] << 16) | v[2 * half + 1];
}

} // namespace

// ---- resources ----------------------------------------------------------------------------------

std::vector<Resource> read_resources(const Bytes &image) {
  std::vector<ResourceLeaf> leaves = resource_leaves(image, headers_of(image));
  // The loader finds one resource of a type, name and language: a tree that names one twice is
  // damaged. Directories that share their subdirectories could name more data than the file
  // holds (the walk's budget bounds the entries, not the bytes): that is refused before a copy.
  std::set<std::tuple<bool, uint32_t, std::u16string, bool, uint32_t, std::u16string, uint32_t>>
      seen;
  uint64_t total = 0;
  for (const ResourceLeaf &l : leaves) {
    if (l.language.named)
      damaged("a resource's language is a name");
    if (l.language.id > 0xFFFF)
      damaged("a resource's language is no language");
    if (!seen.insert({l.type.named, l.type.id, l.type.name, l.name.named, l.name.id, l.name.name,
                      l.language.id})
             .second)
      damaged("the resource tree names a resource twice");
    total += l.size;
    if (total > image.size())
      damaged("the resource tree names more data than the file holds");
  }
  std::vector<Resource> out;
  for (const ResourceLeaf &l : leaves) {
    Resource r;
    r.type = l.type;
    r.name = l.name;
    r.language = (uint16_t)l.language.id;
    r.codepage = l.codepage;
    r.data.assign(image.begin() + l.offset, image.begin() + l.offset + l.size);
    out.push_back(std::move(r));
  }
  return out;
}

Bytes with_resources(const Bytes &image, const std::vector<Resource> &resources) {
  PeLayout l = layout_of(image);
  std::vector<Section> &secs = l.sections;
  if (secs.empty())
    damaged("no sections");
  // The section whose place in memory ends last, and the one whose data ends last in the file.
  size_t last_va = 0, last_raw = 0;
  for (size_t i = 0; i < secs.size(); i++) {
    if (secs[i].va > secs[last_va].va)
      last_va = i;
    if (secs[i].raw_ptr + secs[i].raw_size > secs[last_raw].raw_ptr + secs[last_raw].raw_size)
      last_raw = i;
  }
  // The data of the sections lies behind the headers, each in a place of its own: the old
  // resource data can then be taken out without touching anything else.
  if (l.headers_size < l.table + secs.size() * SH_SIZE || l.headers_size > image.size())
    damaged("the size of the headers does not cover the section table");
  for (size_t i = 0; i < secs.size(); i++) {
    if (!secs[i].raw_size)
      continue;
    if (secs[i].raw_ptr < l.headers_size)
      damaged("section " + secs[i].name + " overlaps the headers");
    for (size_t j = 0; j < i; j++)
      if (secs[j].raw_size && secs[i].raw_ptr < secs[j].raw_ptr + secs[j].raw_size &&
          secs[j].raw_ptr < secs[i].raw_ptr + secs[i].raw_size)
        damaged("sections " + secs[j].name + " and " + secs[i].name + " overlap in the file");
  }
  int old = l.resource;
  bool in_place = old >= 0 && (size_t)old == last_va;
  Bytes out = image;
  // Take the old resource data out of the file; the data of later sections moves back.
  uint32_t removed = 0;
  if (old >= 0 && secs[old].raw_size) {
    Section &o = secs[old];
    removed = o.raw_size;
    out.erase(out.begin() + o.raw_ptr, out.begin() + o.raw_ptr + o.raw_size);
    for (size_t i = 0; i < secs.size(); i++)
      if ((int)i != old && secs[i].raw_size && secs[i].raw_ptr > o.raw_ptr)
        secs[i].raw_ptr -= removed;
  }
  // The end of the sections' data in the file, where the new resource data goes; whatever
  // followed it (data appended to the program) follows the new data.
  uint32_t raw_end = l.headers_size;
  for (size_t i = 0; i < secs.size(); i++)
    if ((int)i != old && secs[i].raw_size)
      raw_end = std::max(raw_end, secs[i].raw_ptr + secs[i].raw_size);
  raw_end = (uint32_t)align_up(raw_end, l.file_align);
  if (out.size() < raw_end)
    out.resize(raw_end);
  Bytes overlay(out.begin() + raw_end, out.end());
  out.resize(raw_end);

  Section rs;
  if (in_place) {
    rs = secs[old];
  } else {
    // A new section at the end of the image; the old one's place keeps its address range.
    if (old >= 0) {
      secs[old].raw_size = 0;
      secs[old].raw_ptr = 0;
      secs[old].characteristics = kUninitialisedData;
      secs[old].name = ".rsrc0";
    }
    const Section &top = secs[last_va];
    rs.name = ".rsrc";
    uint64_t va = align_up((uint64_t)top.va + std::max(top.vsize, top.raw_size), l.section_align);
    if (va > 0x7FFFFFFF)
      damaged("the image would end beyond 2 GB");
    rs.va = (uint32_t)va;
    rs.characteristics = kResourceData;
    rs.header = l.table + secs.size() * SH_SIZE;
    if (rs.header + SH_SIZE > l.headers_size)
      throw Error("the program's headers have no room for another section");
    for (const Section &s : secs)
      if (s.raw_size && s.raw_ptr < rs.header + SH_SIZE)
        throw Error("the program's headers have no room for another section");
  }
  Bytes data = resource_section(resources, rs.va);
  rs.vsize = (uint32_t)data.size();
  rs.raw_ptr = raw_end;
  rs.raw_size = (uint32_t)align_up(data.size(), l.file_align);
  data.resize(rs.raw_size);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), overlay.begin(), overlay.end());
  if (in_place)
    secs[old] = rs;
  else
    secs.push_back(rs);

  // The headers follow. COFF symbols and a signature would point to the old places: a program
  // has neither once it is stripped, and a signature would not hold for it any more.
  size_t coff = l.optional - 20;
  set16(&out[coff + 2], (uint16_t)secs.size());
  set32(&out[coff + 8], 0);  // pointer to the symbol table
  set32(&out[coff + 12], 0); // number of symbols
  for (const Section &s : secs) {
    uint8_t *h = &out[s.header];
    memset(h, 0, 8);
    memcpy(h, s.name.data(), std::min<size_t>(8, s.name.size()));
    set32(h + SH_VIRTUAL_SIZE, s.vsize);
    set32(h + SH_VIRTUAL_ADDRESS, s.va);
    set32(h + SH_RAW_SIZE, s.raw_size);
    set32(h + SH_RAW_POINTER, s.raw_ptr);
    if (&s == &secs.back() && !in_place)
      memset(h + 24, 0, 12); // no relocations or line numbers
    set32(h + SH_CHARACTERISTICS, s.characteristics);
  }
  uint8_t *o = &out[l.optional];
  uint64_t image_end = 0;
  for (const Section &s : secs)
    image_end = std::max(image_end,
                         align_up((uint64_t)s.va + std::max(s.vsize, s.raw_size), l.section_align));
  if (image_end > 0x7FFFFFFF)
    damaged("the image would end beyond 2 GB");
  set32(o + OH_SIZE_OF_IMAGE, (uint32_t)image_end);
  set32(o + OH_SIZE_OF_INIT_DATA, get32(o + OH_SIZE_OF_INIT_DATA) - removed + rs.raw_size);
  if (!l.resource_entry)
    throw Error("the program's headers have no entry for resources");
  set32(&out[*l.resource_entry], rs.va);
  set32(&out[*l.resource_entry + 4], rs.vsize);
  if (l.security_entry)
    memset(&out[*l.security_entry], 0, 8);
  return out;
}

// ---- icon files ---------------------------------------------------------------------------------

bool IconImage::png() const {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return data.size() >= 8 && memcmp(data.data(), sig, 8) == 0;
}

std::vector<IconImage> read_icon_file(const Bytes &ico) {
  if (ico.size() < 6 || get16(&ico[0]) != 0)
    throw Error("not an icon file (.ico)");
  if (get16(&ico[2]) == 2)
    throw Error("a cursor file, not an icon file");
  if (get16(&ico[2]) != 1)
    throw Error("not an icon file (.ico)");
  size_t count = get16(&ico[4]);
  if (count == 0)
    throw Error("the icon file holds no image");
  size_t dir_end = 6 + 16 * count;
  if (dir_end > ico.size())
    throw Error("the icon file is cut short in its directory");
  std::vector<IconImage> out;
  for (size_t i = 0; i < count; i++) {
    const uint8_t *e = &ico[6 + 16 * i];
    IconImage im;
    im.width = e[0];
    im.height = e[1];
    im.colors = e[2];
    im.planes = get16(e + 4);
    im.bit_count = get16(e + 6);
    uint32_t size = get32(e + 8), offset = get32(e + 12);
    std::string which = "image " + num(i + 1) + " of " + num(count);
    if (size == 0 || offset < dir_end || (uint64_t)offset + size > ico.size())
      throw Error(which + " lies outside the icon file (cut short?)");
    im.data.assign(ico.begin() + offset, ico.begin() + offset + size);
    if (!im.png()) {
      // A bitmap: BITMAPINFOHEADER or a later version of it, twice the height (colours and
      // mask).
      uint32_t header = size >= 4 ? get32(&im.data[0]) : 0;
      if (header < 40 || header > size)
        throw Error(which + " is neither a bitmap nor a PNG image");
      if (im.planes == 0)
        im.planes = get16(&im.data[12]);
      if (im.bit_count == 0)
        im.bit_count = get16(&im.data[14]);
    } else if (im.bit_count == 0) {
      im.planes = 1;
      im.bit_count = 32;
    }
    out.push_back(std::move(im));
  }
  return out;
}

// ---- version information ------------------------------------------------------------------------

const std::vector<std::string> &version_keys() {
  static const std::vector<std::string> keys = {
      "FileVersion",     "ProductVersion",  "ProductName",      "CompanyName",
      "FileDescription", "LegalCopyright",  "OriginalFilename", "InternalName",
      "Comments",        "LegalTrademarks", "PrivateBuild",     "SpecialBuild"};
  return keys;
}

std::optional<std::string> version_key(const std::string &name) {
  auto lower = [](std::string s) {
    for (char &c : s)
      c = (char)tolower((unsigned char)c);
    return s;
  };
  for (const std::string &k : version_keys())
    if (lower(k) == lower(name))
      return k;
  return std::nullopt;
}

std::vector<uint16_t> version_numbers(const std::string &version) {
  std::vector<uint16_t> out;
  size_t p = version.find_first_not_of(' ');
  while (p != std::string::npos && p < version.size() && isdigit((unsigned char)version[p])) {
    uint32_t v = 0;
    size_t digits = 0;
    for (; p < version.size() && isdigit((unsigned char)version[p]); p++, digits++)
      v = v * 10 + (uint32_t)(version[p] - '0');
    if (digits > 5 || v > 0xFFFF)
      throw Error("version \"" + version + "\": each number is at most 65535");
    if (out.size() == 4)
      throw Error("version \"" + version + "\": at most four numbers (1.2.3.4)");
    out.push_back((uint16_t)v);
    if (p < version.size() && (version[p] == '.' || version[p] == ','))
      p++;
    else
      break;
  }
  if (out.empty())
    throw Error("version \"" + version + "\" does not start with a number (1.2.3.4)");
  return out;
}

VersionInfo version_info(const std::vector<std::pair<std::string, std::string>> &pairs) {
  std::map<std::string, std::string> values;
  for (const auto &kv : pairs) {
    std::optional<std::string> key = version_key(kv.first);
    if (!key) {
      std::string known;
      for (const std::string &k : version_keys())
        known += (known.empty() ? "" : ", ") + k;
      throw Error("unknown version information \"" + kv.first + "\" (known: " + known + ")");
    }
    values[*key] = kv.second;
  }
  VersionInfo v;
  for (const std::string &k : version_keys())
    if (values.count(k))
      v.strings.push_back({k, values[k]});
  auto fixed = [&values](const char *key, uint16_t *to) {
    if (!values.count(key))
      return false;
    std::vector<uint16_t> n = version_numbers(values[key]);
    std::copy(n.begin(), n.end(), to);
    return true;
  };
  bool file = fixed("FileVersion", v.file_version);
  if (!fixed("ProductVersion", v.product_version) && file)
    std::copy(v.file_version, v.file_version + 4, v.product_version);
  return v;
}

Bytes version_resource(const VersionInfo &v, uint16_t language) {
  Bytes fixed;
  put32(fixed, 0xFEEF04BD); // signature
  put32(fixed, 0x00010000); // structure version 1.0
  put32(fixed, high_low(v.file_version, 0));
  put32(fixed, high_low(v.file_version, 1));
  put32(fixed, high_low(v.product_version, 0));
  put32(fixed, high_low(v.product_version, 1));
  put32(fixed, 0x3F); // the flags below that are meaningful
  put32(fixed, 0);    // flags: none (no debug, pre-release, patched ... build)
  put32(fixed, 0x4);  // VOS__WINDOWS32: any 32-bit Windows, the Windows 95 family included
  put32(fixed, 1);    // VFT_APP
  put32(fixed, 0);    // subtype
  put32(fixed, 0);    // date, high
  put32(fixed, 0);    // date, low
  const uint16_t codepage = 1200; // the strings are Unicode
  std::vector<Bytes> strings;
  for (const auto &kv : v.strings) {
    std::u16string text = utf16(kv.second);
    Bytes value;
    put_utf16(value, text);
    strings.push_back(version_node(kv.first, value, (uint16_t)(text.size() + 1), true, {}));
  }
  char table_key[16];
  snprintf(table_key, sizeof table_key, "%04X%04X", language, codepage);
  Bytes table = version_node(table_key, {}, 0, true, strings);
  Bytes translation;
  put16(translation, language);
  put16(translation, codepage);
  std::vector<Bytes> children = {
      version_node("StringFileInfo", {}, 0, true, {table}),
      version_node("VarFileInfo", {}, 0, true,
                   {version_node("Translation", translation, 4, false, {})})};
  return version_node("VS_VERSION_INFO", fixed, (uint16_t)fixed.size(), false, children);
}

// ---- the stub -----------------------------------------------------------------------------------

Bytes restyle_stub(const Bytes &stub, const std::vector<IconImage> *icon,
                   const VersionInfo *version) {
  std::vector<Resource> res = read_resources(stub);
  const ResourceKey group_one(1);
  // The stub's own language, from its icon group.
  uint16_t language = 0x0409;
  for (const Resource &r : res)
    if (r.type.is(RT_GROUP_ICON_ID) && r.name == group_one) {
      language = r.language;
      break;
    }
  auto is = [](const Resource &r, uint32_t type) { return r.type.is(type); };
  if (icon) {
    // The images of group 1 go unless another group uses them too.
    std::set<uint32_t> old_ids, kept_ids;
    for (const Resource &r : res)
      if (is(r, RT_GROUP_ICON_ID) && r.data.size() >= 6) {
        size_t n = get16(&r.data[4]);
        for (size_t i = 0; i < n && 6 + 14 * (i + 1) <= r.data.size(); i++)
          (r.name == group_one ? old_ids : kept_ids).insert(get16(&r.data[6 + 14 * i + 12]));
      }
    res.erase(std::remove_if(res.begin(), res.end(),
                             [&](const Resource &r) {
                               if (is(r, RT_GROUP_ICON_ID))
                                 return r.name == group_one;
                               return is(r, RT_ICON_ID) && !r.name.named &&
                                      old_ids.count(r.name.id) && !kept_ids.count(r.name.id);
                             }),
              res.end());
    std::set<uint32_t> used;
    for (const Resource &r : res)
      if (is(r, RT_ICON_ID) && !r.name.named)
        used.insert(r.name.id);
    if (icon->size() + used.size() > 0xFFFF)
      throw Error("the icon holds too many images");
    Resource group;
    group.type = ResourceKey(RT_GROUP_ICON_ID);
    group.name = group_one;
    group.language = language;
    put16(group.data, 0);
    put16(group.data, 1);
    put16(group.data, (uint16_t)icon->size());
    uint16_t id = 1;
    for (const IconImage &im : *icon) {
      while (used.count(id))
        id++;
      used.insert(id);
      Resource r;
      r.type = ResourceKey(RT_ICON_ID);
      r.name = ResourceKey(id);
      r.language = language;
      r.data = im.data;
      res.push_back(r);
      group.data.push_back(im.width);
      group.data.push_back(im.height);
      group.data.push_back(im.colors);
      group.data.push_back(0);
      put16(group.data, im.planes);
      put16(group.data, im.bit_count);
      put32(group.data, (uint32_t)im.data.size());
      put16(group.data, id);
    }
    res.push_back(group);
  }
  if (version) {
    res.erase(std::remove_if(res.begin(), res.end(),
                             [&](const Resource &r) { return is(r, RT_VERSION_ID); }),
              res.end());
    Resource r;
    r.type = ResourceKey(RT_VERSION_ID);
    r.name = ResourceKey(1);
    r.language = language;
    r.data = version_resource(*version, language);
    res.push_back(r);
  }
  return with_resources(stub, res);
}

} // namespace mvpack
