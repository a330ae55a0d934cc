// The stub's program image: PE headers, the resource tree, the manifest's execution level, the PE
// checksum and the certificate table.
#include "pack/pe.h"
#include "pack/bytes.h"

#include <algorithm>
#include <cstring>

namespace mvpack {

// ---- headers -----------------------------------------------------------------------------------

namespace {

enum : size_t {
  FILE_HEADER_SIZE = 20, // behind the 4-byte signature
  OPT_CHECKSUM = 64,     // offsets inside the PE32 optional header
  OPT_DIRECTORY_COUNT = 92,
  OPT_DIRECTORIES = 96,
  SECTION_HEADER_SIZE = 40,
};
const uint16_t kPe32Magic = 0x10B;

bool fits(uint64_t offset, uint64_t n, size_t size) {
  return offset <= size && n <= size - offset;
}

} // namespace

std::optional<size_t> PeHeaders::directory_entry(unsigned i) const {
  if (i >= directory_count)
    return std::nullopt;
  return directory_offset + 8 * (size_t)i;
}

std::optional<size_t> PeHeaders::file_offset(uint32_t rva, uint32_t size) const {
  for (const PeSection &s : sections) {
    // Bytes of the raw data beyond the virtual size are not loaded: Windows never sees them.
    uint64_t limit = s.virtual_size ? std::min(s.file_size, s.virtual_size) : s.file_size;
    if (rva >= s.rva && (uint64_t)rva - s.rva + size <= limit)
      return (size_t)s.file_offset + (rva - s.rva);
  }
  return std::nullopt;
}

std::optional<PeHeaders> read_pe(const Bytes &b) {
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z')
    return std::nullopt;
  PeHeaders h;
  h.pe_offset = get32(&b[60]);
  if (!fits(h.pe_offset, 4 + FILE_HEADER_SIZE, b.size()) ||
      memcmp(&b[h.pe_offset], "PE\0\0", 4) != 0)
    return std::nullopt;
  const uint8_t *fh = &b[h.pe_offset + 4];
  uint16_t sections = get16(fh + 2);
  h.optional_size = get16(fh + 16);
  h.optional_offset = h.pe_offset + 4 + FILE_HEADER_SIZE;
  if (h.optional_size < OPT_DIRECTORIES || !fits(h.optional_offset, h.optional_size, b.size()))
    return std::nullopt;
  const uint8_t *opt = &b[h.optional_offset];
  if (get16(opt) != kPe32Magic)
    return std::nullopt;
  h.checksum_offset = h.optional_offset + OPT_CHECKSUM;
  h.directory_offset = h.optional_offset + OPT_DIRECTORIES;
  h.directory_count =
      std::min<uint32_t>(get32(opt + OPT_DIRECTORY_COUNT), (h.optional_size - OPT_DIRECTORIES) / 8);
  size_t table = h.optional_offset + h.optional_size;
  if (!fits(table, (uint64_t)sections * SECTION_HEADER_SIZE, b.size()))
    return std::nullopt;
  for (uint16_t i = 0; i < sections; i++) {
    const uint8_t *s = &b[table + SECTION_HEADER_SIZE * i];
    PeSection sec;
    sec.name.assign((const char *)s, strnlen((const char *)s, 8));
    sec.virtual_size = get32(s + 8);
    sec.rva = get32(s + 12);
    sec.file_size = get32(s + 16);
    sec.file_offset = get32(s + 20);
    h.sections.push_back(sec);
  }
  return h;
}

// ---- resources ---------------------------------------------------------------------------------

namespace {

// Walks the resource tree of one image; every offset is checked against the resource section.
class ResourceWalk {
public:
  ResourceWalk(const Bytes &image, const PeHeaders &pe, size_t root, size_t end)
      : b_(image), pe_(pe), root_(root), end_(end), budget_((end - root) / 8 + 1) {}

  void walk(uint32_t dir, int level, ResourceKey keys[3], std::vector<ResourceLeaf> &out) {
    size_t at = at_offset(dir, 16, "a resource directory");
    size_t n = (size_t)get16(&b_[at + 12]) + get16(&b_[at + 14]);
    at_offset(dir + 16, 8 * (uint64_t)n, "a resource directory's entries");
    for (size_t i = 0; i < n; i++) {
      // Directories may share subdirectories; a budget of entries keeps a tree made to repeat
      // itself from multiplying the work.
      if (budget_-- == 0)
        throw Error("the resource directory has more entries than its section can hold");
      const uint8_t *e = &b_[root_ + dir + 16 + 8 * i];
      keys[level] = key(get32(e));
      uint32_t target = get32(e + 4);
      bool subdir = (target & 0x80000000u) != 0;
      if (subdir != (level < 2))
        throw Error(level < 2 ? "a resource directory entry has data where a level follows"
                              : "the resource directory is deeper than three levels");
      if (subdir) {
        walk(target & 0x7FFFFFFFu, level + 1, keys, out);
        continue;
      }
      size_t d = at_offset(target, 16, "a resource data entry");
      ResourceLeaf leaf;
      leaf.type = keys[0];
      leaf.name = keys[1];
      leaf.language = keys[2];
      leaf.rva = get32(&b_[d]);
      leaf.size = get32(&b_[d + 4]);
      leaf.codepage = get32(&b_[d + 8]);
      std::optional<size_t> off = pe_.file_offset(leaf.rva, leaf.size);
      if (!off || !fits(*off, leaf.size, b_.size()))
        throw Error("a resource's data lies outside the image");
      leaf.offset = *off;
      out.push_back(std::move(leaf));
    }
  }

private:
  // The file offset of n bytes at offset off from the root, which must lie in the section.
  size_t at_offset(uint64_t off, uint64_t n, const char *what) {
    if (root_ + off > end_ || n > end_ - root_ - off)
      throw Error(std::string(what) + " lies outside the resource section");
    return root_ + (size_t)off;
  }
  ResourceKey key(uint32_t v) {
    ResourceKey k;
    if (!(v & 0x80000000u)) {
      k.id = v;
      return k;
    }
    k.named = true;
    size_t at = at_offset(v & 0x7FFFFFFFu, 2, "a resource name");
    size_t len = get16(&b_[at]);
    at_offset((v & 0x7FFFFFFFu) + 2, 2 * (uint64_t)len, "a resource name");
    for (size_t i = 0; i < len; i++)
      k.name.push_back((char16_t)get16(&b_[at + 2 + 2 * i]));
    return k;
  }

  const Bytes &b_;
  const PeHeaders &pe_;
  size_t root_, end_; // the tree's root and the end of its section's data, as file offsets
  size_t budget_;     // entries that may still be visited
};

} // namespace

std::vector<ResourceLeaf> resource_leaves(const Bytes &image, const PeHeaders &pe) {
  std::vector<ResourceLeaf> out;
  std::optional<size_t> entry = pe.directory_entry(PE_DIR_RESOURCE);
  if (!entry || !fits(*entry, 8, image.size()))
    return out;
  uint32_t rva = get32(&image[*entry]);
  if (rva == 0)
    return out;
  for (const PeSection &s : pe.sections) {
    uint64_t limit = s.virtual_size ? std::min(s.file_size, s.virtual_size) : s.file_size;
    if (rva < s.rva || rva - s.rva >= limit)
      continue;
    size_t root = (size_t)s.file_offset + (rva - s.rva);
    size_t end = (size_t)std::min<uint64_t>((uint64_t)s.file_offset + limit, image.size());
    if (root >= end)
      throw Error("the resource section lies outside the image");
    ResourceKey keys[3];
    ResourceWalk(image, pe, root, end).walk(0, 0, keys, out);
    return out;
  }
  throw Error("the resource directory lies in no section");
}

std::optional<ResourceLeaf> find_resource(const Bytes &image, const PeHeaders &pe, uint32_t type,
                                          uint32_t id) {
  for (ResourceLeaf &l : resource_leaves(image, pe))
    if (l.type.is(type) && l.name.is(id))
      return std::move(l);
  return std::nullopt;
}

// ---- the manifest's execution level ------------------------------------------------------------

const std::vector<ElevationName> &elevation_names() {
  static const std::vector<ElevationName> names = {
      {Elevation::Highest, "highest", "highestAvailable"},
      {Elevation::Invoker, "invoker", "asInvoker"},
      {Elevation::Admin, "admin", "requireAdministrator"},
  };
  return names;
}

const ElevationName &elevation_name(Elevation e) {
  for (const ElevationName &n : elevation_names())
    if (n.level == e)
      return n;
  return elevation_names()[0];
}

std::optional<Elevation> elevation_from_option(const std::string &option) {
  for (const ElevationName &n : elevation_names())
    if (option == n.option)
      return n.level;
  return std::nullopt;
}

std::optional<Elevation> elevation_from_manifest(const std::string &value) {
  for (const ElevationName &n : elevation_names())
    if (value == n.manifest)
      return n.level;
  return std::nullopt;
}

namespace {

bool xml_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The level attribute of the first requestedExecutionLevel element of the XML text x (element
// names with a namespace prefix included; comments and CDATA passed over). Offsets count from x.
std::optional<ManifestLevel> level_in(const std::string &x) {
  size_t p = 0;
  while ((p = x.find('<', p)) != std::string::npos) {
    if (x.compare(p, 4, "<!--") == 0) {
      p = x.find("-->", p + 4);
      if (p == std::string::npos)
        return std::nullopt;
      continue;
    }
    if (x.compare(p, 9, "<![CDATA[") == 0) {
      p = x.find("]]>", p + 9);
      if (p == std::string::npos)
        return std::nullopt;
      continue;
    }
    size_t name_end = p + 1;
    while (name_end < x.size() && !xml_blank(x[name_end]) && x[name_end] != '/' &&
           x[name_end] != '>')
      name_end++;
    std::string name = x.substr(p + 1, name_end - p - 1);
    size_t colon = name.rfind(':');
    if (colon != std::string::npos)
      name = name.substr(colon + 1);
    p = name_end;
    if (name != "requestedExecutionLevel")
      continue;
    // Attributes: name = "value" pairs up to the end of the tag.
    for (;;) {
      while (p < x.size() && xml_blank(x[p]))
        p++;
      if (p >= x.size() || x[p] == '/' || x[p] == '>')
        return std::nullopt;
      size_t a = p;
      while (p < x.size() && !xml_blank(x[p]) && x[p] != '=' && x[p] != '/' && x[p] != '>')
        p++;
      std::string attr = x.substr(a, p - a);
      while (p < x.size() && xml_blank(x[p]))
        p++;
      if (p >= x.size() || x[p] != '=')
        return std::nullopt;
      p++;
      while (p < x.size() && xml_blank(x[p]))
        p++;
      if (p >= x.size() || (x[p] != '"' && x[p] != '\''))
        return std::nullopt;
      char quote = x[p];
      size_t v = p + 1, close = x.find(quote, v);
      if (close == std::string::npos)
        return std::nullopt;
      p = close + 1;
      if (attr != "level")
        continue;
      size_t blanks = 0;
      while (p + blanks < x.size() && xml_blank(x[p + blanks]))
        blanks++;
      bool more = p + blanks < x.size() && x[p + blanks] != '/' && x[p + blanks] != '>';
      ManifestLevel m;
      m.value_offset = v;
      m.value = x.substr(v, close - v);
      // One blank stays between this attribute and the next. With none there (XML that needs
      // one anyway) nothing is written: the closing quote would stay behind.
      m.room = more && blanks == 0 ? 0 : m.value.size() + 1 + blanks - (more ? 1 : 0);
      return m;
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<ManifestLevel> find_manifest_level(const Bytes &image) {
  std::optional<PeHeaders> pe = read_pe(image);
  if (!pe)
    return std::nullopt;
  std::optional<ResourceLeaf> leaf = find_resource(image, *pe, RT_MANIFEST_ID, 1);
  if (!leaf)
    return std::nullopt;
  std::string xml((const char *)&image[leaf->offset], leaf->size);
  std::optional<ManifestLevel> m = level_in(xml);
  if (!m)
    throw Error("the manifest has no requestedExecutionLevel element with a level");
  m->manifest_offset = leaf->offset;
  m->manifest_size = leaf->size;
  m->value_offset += leaf->offset;
  return m;
}

void set_manifest_level(Bytes &image, Elevation e) {
  std::optional<ManifestLevel> m = find_manifest_level(image);
  if (!m)
    throw Error("the stub has no application manifest (resource 1 of type RT_MANIFEST) to hold "
                "an execution level");
  const std::string value = elevation_name(e).manifest;
  if (value.size() + 1 > m->room)
    throw Error("the stub's manifest has room for a level of " +
                std::to_string(m->room ? m->room - 1 : 0) + " characters, \"" + value +
                "\" needs " + std::to_string(value.size()));
  uint8_t *p = &image[m->value_offset];
  char quote = (char)p[m->value.size()];
  memcpy(p, value.data(), value.size());
  p[value.size()] = (uint8_t)quote;
  memset(p + value.size() + 1, ' ', m->room - value.size() - 1);
}

// ---- checksum and signature --------------------------------------------------------------------

void PeChecksum::add(const uint8_t *p, size_t n) {
  uint64_t start = pos_;
  uint64_t sum = 0;
  size_t i = 0;
  if (n > 0 && (pos_ & 1)) { // the high byte of a word begun in the last piece
    sum += (uint64_t)p[0] << 8;
    i = 1;
  }
  for (; i + 1 < n; i += 2)
    sum += (uint32_t)p[i] | ((uint32_t)p[i + 1] << 8);
  if (i < n) // a low byte; its high byte comes with the next piece, or is zero at the end
    sum += p[i];
  // The CheckSum field counts as zero: take back what its bytes in this piece added.
  for (uint64_t f = std::max(field_, start); f < field_ + 4 && f < start + n; f++)
    sum -= (uint64_t)p[f - start] << (8 * (f & 1));
  sum_ += sum;
  pos_ += n;
}

uint32_t PeChecksum::value() const {
  uint64_t s = sum_;
  while (s >> 16)
    s = (s & 0xFFFF) + (s >> 16);
  return (uint32_t)(s + pos_);
}

uint32_t pe_checksum(const Bytes &file, size_t checksum_offset) {
  PeChecksum c(checksum_offset);
  c.add(file.data(), file.size());
  return c.value();
}

std::optional<CertificateTable> certificate_table(const Bytes &head, const PeHeaders &pe) {
  std::optional<size_t> entry = pe.directory_entry(PE_DIR_SECURITY);
  if (!entry || !fits(*entry, 8, head.size()))
    return std::nullopt;
  CertificateTable t{get32(&head[*entry]), get32(&head[*entry + 4])};
  if (t.offset == 0 && t.size == 0)
    return std::nullopt;
  return t;
}

std::vector<std::pair<size_t, size_t>> signing_fields(const PeHeaders &pe) {
  std::vector<std::pair<size_t, size_t>> f = {{pe.checksum_offset, 4}};
  if (std::optional<size_t> entry = pe.directory_entry(PE_DIR_SECURITY))
    f.push_back({*entry, 8});
  return f;
}

} // namespace mvpack
