// Fuzz target for the builder's package reader: arbitrary bytes as a package, or as a diskette
// set, through info (inspect), verify and list. Whatever the bytes claim (offsets past the end,
// sizes of 4 GiB, names of any bytes, disks that are missing), the reader must report and never
// crash, hang or read outside its buffers.
//
// Input: one mode byte, then the bytes. Mode bit 0: read member data (verify) or not (list);
// bit 1: give the password "pw"; bit 2: the bytes are a diskette set, cut into files at each
// "|VOL" (disk 1's SETUP.EXE, then the volumes of disk 1, 2, ...); bit 3: the volumes are named
// .EXE rather than .ZIP; bit 4: disk 2's label names disk 3.
#include "pack/verify.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok)
    abort();
}

std::vector<mvpack::Bytes> split(const mvpack::Bytes &b) {
  std::vector<mvpack::Bytes> parts(1);
  for (size_t i = 0; i < b.size(); i++) {
    if (i + 4 <= b.size() && memcmp(&b[i], "|VOL", 4) == 0) {
      parts.emplace_back();
      i += 3;
      continue;
    }
    parts.back().push_back(b[i]);
  }
  return parts;
}

std::vector<mvpack::Disk> as_set(const std::vector<mvpack::Bytes> &parts, uint8_t mode) {
  std::vector<mvpack::Disk> disks;
  for (size_t i = 0; i < parts.size(); i++) {
    // parts[0] is disk 1's SETUP.EXE; parts[1] is disk 1's volume, parts[n] disk n's.
    unsigned n = i < 2 ? 1 : (unsigned)i;
    if (disks.size() < n) {
      mvpack::Disk d;
      d.number = n;
      d.label = "PKBACK# 00" + std::to_string((mode & 16) && n == 2 ? 3 : n);
      disks.push_back(d);
    }
    std::string name = i == 0 ? "SETUP.EXE" : (mode & 8) ? "SETUP.EXE" : "SETUP.ZIP";
    if (i == 1 && (mode & 8))
      continue; // with .EXE volumes disk 1's volume is the file with the stub
    disks.back().files.push_back({name, parts[i]});
  }
  return disks;
}

void check_report(const mvpack::PackageReport &r) {
  check(r.ok == r.problems.empty());
  check(r.members.size() <= 65535);
  for (const mvpack::MemberInfo &m : r.members)
    check(mvpack::view_name(m.name).shown == m.view.shown);
  mvpack::member_table(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  uint8_t mode = data[0];
  mvpack::Bytes bytes(data + 1, data + size);
  mvpack::ReadOptions opt;
  opt.check_data = (mode & 1) != 0;
  if (mode & 2)
    opt.password = "pw";
  if (mode & 4) {
    std::vector<mvpack::Disk> disks = as_set(split(bytes), mode);
    mvpack::PackageFiles files = mvpack::memory_set(disks);
    check_report(mvpack::verify_package(files, opt));
    mvpack::inspect(disks[0].files[0].bytes);
  } else {
    mvpack::Report info = mvpack::inspect(bytes);
    check(info.ok == info.problems.empty());
    mvpack::PackageFiles files = mvpack::memory_package(bytes);
    check_report(mvpack::verify_package(files, opt));
  }
  return 0;
}
