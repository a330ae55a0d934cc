// The resources of a Windows program, and the package's own icon and version information in
// the stub copy that a build writes.
//
// A program's resources are a three-level tree (type, name, language) in its resource section.
// Rewriting it means writing the whole section anew: when it grows, the sections behind it in
// the file move back (their addresses in memory stay: the stub has no relocations), and the PE
// headers follow (section table, size of the image and of the initialised data, the resource
// entry of the data directories). A resource section that is not the last one in memory is
// moved to the end of the image; its old place stays reserved as uninitialised data, so that the
// image keeps no gap.
#pragma once
#include "pack/pack.h"
#include "pack/pe.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mvpack {

// One resource with its data (ResourceKey and the RT_ numbers are in pack/pe.h).
struct Resource {
  ResourceKey type, name;
  uint16_t language = 0;
  uint32_t codepage = 0;
  Bytes data;
};

// The resources of a PE image, in the order of the tree (walked by resource_leaves()), each with
// a copy of its data. An image without resources gives none. Throws Error when the headers or
// the tree are damaged, the tree names one resource twice or more data than the file holds.
std::vector<Resource> read_resources(const Bytes &image);
// The image with its resource section written anew from resources (see above). Throws Error when
// the image is not a 32-bit PE image or its section table has no room for a moved section.
Bytes with_resources(const Bytes &image, const std::vector<Resource> &resources);

// One image of an icon file: a device-independent bitmap (BITMAPINFOHEADER, colours and masks)
// or a PNG image.
struct IconImage {
  uint8_t width = 0, height = 0, colors = 0; // 0 for a width or height of 256
  uint16_t planes = 0, bit_count = 0;
  Bytes data;
  bool png() const;
};
// The images of an .ico file, all of them. Throws Error saying what is wrong with the file.
std::vector<IconImage> read_icon_file(const Bytes &ico);

// Version information: the strings by their names, and the numbers of the fixed part.
struct VersionInfo {
  std::vector<std::pair<std::string, std::string>> strings; // canonical name, UTF-8 value
  uint16_t file_version[4] = {0, 0, 0, 0};
  uint16_t product_version[4] = {0, 0, 0, 0};
};
// The names a version resource may carry, in the order they are written: FileVersion,
// ProductVersion, ProductName, CompanyName, FileDescription, LegalCopyright, OriginalFilename and
// the other standard ones.
const std::vector<std::string> &version_keys();
// The name as version_keys() spells it, matched without regard to case; nullopt if unknown.
std::optional<std::string> version_key(const std::string &name);
// Up to four numbers of at most 65535 from the start of a version string ("2.1.0.7", "2,1",
// "3.0 beta"). Throws Error when it does not start with one.
std::vector<uint16_t> version_numbers(const std::string &version);
// The version information of KEY=VALUE pairs (a later pair of a name replaces an earlier one):
// the fixed file version from FileVersion, the product version from ProductVersion or, without
// it, from FileVersion. Throws Error for an unknown name or a version without numbers.
VersionInfo version_info(const std::vector<std::pair<std::string, std::string>> &pairs);
// The RT_VERSION resource (VS_VERSIONINFO) for a language, with its strings in Unicode.
Bytes version_resource(const VersionInfo &v, uint16_t language);

// The stub with the package's icon as icon group 1 (every image of the file) and, when given,
// the version information, every other resource (the manifest among them) kept. Icon images
// that only the replaced group used are dropped.
Bytes restyle_stub(const Bytes &stub, const std::vector<IconImage> *icon,
                   const VersionInfo *version);

} // namespace mvpack
