// Fuzz target for the builder's resource code: a stub-like image damaged byte by byte, its
// resources read and written anew, icon files and version strings of any bytes. Whatever the
// bytes say, the code must refuse with an error and never crash, hang or read outside its
// buffers; resources it reads must come back the same from the section it writes.
//
// Input: one mode byte. Mode 0: the rest are patches (three bytes each: a 16-bit offset into
// the stub fixture and the byte to put there). Mode 1: the rest is an icon file, put into the
// fixture's icon group. Mode 2: the rest is a version string.
#include "pack/resources.h"
#include "tests/native/pe_fixture.h"

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <tuple>

namespace {

void check(bool ok) {
  if (!ok)
    abort();
}

// The same resources, in any order (the writer sorts them as the loader wants them).
bool same(std::vector<mvpack::Resource> a, std::vector<mvpack::Resource> b) {
  if (a.size() != b.size())
    return false;
  auto less = [](const mvpack::Resource &x, const mvpack::Resource &y) {
    return std::tie(x.type.named, x.type.name, x.type.id, x.name.named, x.name.name, x.name.id,
                    x.language) < std::tie(y.type.named, y.type.name, y.type.id, y.name.named,
                                           y.name.name, y.name.id, y.language);
  };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  for (size_t i = 0; i < a.size(); i++)
    if (!(a[i].type == b[i].type) || !(a[i].name == b[i].name) || a[i].language != b[i].language ||
        a[i].codepage != b[i].codepage || a[i].data != b[i].data)
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const mvpack::Bytes fixture = pefix::stub();
  if (size < 1)
    return 0;
  mvpack::Bytes rest(data + 1, data + size);
  try {
    switch (data[0] % 3) {
    case 0: {
      mvpack::Bytes image = fixture;
      for (size_t i = 0; i + 3 <= rest.size(); i += 3)
        image[(rest[i] | rest[i + 1] << 8) % image.size()] = rest[i + 2];
      std::vector<mvpack::Resource> res = mvpack::read_resources(image);
      mvpack::Bytes again;
      try {
        again = mvpack::with_resources(image, res);
      } catch (const mvpack::Error &) {
        return 0; // headers the writer refuses
      }
      check(same(mvpack::read_resources(again), res));
      break;
    }
    case 1: {
      std::vector<mvpack::IconImage> icon = mvpack::read_icon_file(rest);
      std::vector<mvpack::Resource> res =
          mvpack::read_resources(mvpack::restyle_stub(fixture, &icon, nullptr));
      size_t images = 0;
      for (const mvpack::Resource &r : res)
        images += r.type.id == mvpack::RT_ICON_ID;
      check(images == icon.size());
      break;
    }
    default:
      mvpack::version_numbers(std::string(rest.begin(), rest.end()));
      break;
    }
  } catch (const mvpack::Error &) {
  }
  return 0;
}
