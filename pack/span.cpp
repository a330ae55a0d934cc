// Diskette sets: the stub, the configuration block and the archive laid out on diskettes so that
// the extractor, which changes disks only at certain reads, finds every record.
#include "pack/pack.h"
#include "pack/bytes.h"
#include "pack/parameters.h"

#include <cstdio>

namespace mvpack {

size_t Disk::used() const {
  size_t n = 0;
  for (const DiskFile &f : files)
    n += f.bytes.size();
  return n;
}

namespace {

std::string num(uint64_t v) {
  return std::to_string(v);
}

// The extractor reads member data in pieces of up to 2048 bytes. A piece that comes up short
// (but not empty) makes it change disks; a piece that would start exactly at the end of a
// volume reads nothing and fails. So a volume may end inside member data only after a number of
// data bytes (counted from the data start, or from the volume start on a continuation disk) that
// is not a multiple of 2048.
const size_t kPiece = 2048;

// A place in the set: the disk (0-based, as the central directory counts) and the offset in its
// volume.
struct Place {
  uint16_t disk;
  uint32_t offset;
};

// Fills volumes one diskette after the other. Disk 1 may carry a file besides its volume. A
// file takes whole clusters, so cap is the room of the data clusters and the other file counts
// with its last cluster rounded up.
class VolumeLayout {
public:
  VolumeLayout(size_t cap, size_t disk1_other, size_t cluster) : cap_(cap) {
    vols_.emplace_back();
    other_.push_back((disk1_other + cluster - 1) / cluster * cluster);
  }
  size_t capacity() const { return cap_; }
  size_t room() const { return cap_ - other_.back() - vols_.back().size(); }
  size_t disk() const { return vols_.size() - 1; }
  size_t offset() const { return vols_.back().size(); }
  Place here() const { return {(uint16_t)disk(), (uint32_t)offset()}; }
  // Moves to a fresh disk unless `need` bytes fit on the current one.
  void reserve(size_t need) {
    if (need <= room())
      return;
    if (need > cap_)
      throw Error("a record of " + num(need) +
                  " bytes that must stay on one diskette does not fit on a disk of " + num(cap_) +
                  " bytes");
    next();
  }
  void next() {
    vols_.emplace_back();
    other_.push_back(0);
  }
  void put(const uint8_t *p, size_t n) { vols_.back().insert(vols_.back().end(), p, p + n); }
  void put(const Bytes &b) { put(b.data(), b.size()); }
  std::vector<Bytes> &volumes() { return vols_; }

private:
  size_t cap_;
  std::vector<Bytes> vols_;
  std::vector<size_t> other_;
};

void check_volume_name(const std::string &base) {
  if (base.empty() || base.find_first_of("/\\:*?\"<>|") != std::string::npos)
    throw Error("volume name \"" + base + "\" must be a plain file name without extension");
}

void check_disk_size(size_t size, size_t cap, size_t head, size_t cluster) {
  if (size < 512)
    throw Error("disk size " + num(size) + " is too small; at least 512 bytes are needed");
  if ((head + cluster - 1) / cluster * cluster + 64 > cap)
    throw Error("disk size " + num(size) + " is too small: disk 1 needs " + num(head) +
                " bytes for the stub and the configuration block alone");
}

// Member data (left bytes at p) and its data descriptor (tail bytes behind it), continued on the
// next disks where the current one is full.
void put_member_data(VolumeLayout &lay, const uint8_t *p, size_t left, size_t tail) {
  for (;;) {
    size_t room = lay.room();
    if (left + tail <= room) {
      lay.put(p, left + tail);
      return;
    }
    size_t x = left < room ? left : room;
    if (x == left)
      x = left - 1; // the descriptor does not fit: keep the last byte for the next disk
    if (x % kPiece == 0 && x > 0)
      x--;
    if (x == 0)
      throw Error("disk size " + num(lay.capacity()) + " is too small to continue member data");
    lay.put(p, x);
    p += x;
    left -= x;
    lay.next();
  }
}

// Places one member's local record (p is its first byte) and returns where its header went.
Place place_member(VolumeLayout &lay, const uint8_t *p, const WalkRecord &r) {
  size_t head_len = r.header_len + r.enc_len;
  size_t n = r.data_len, tail = r.desc_len;
  if (r.skipped || n == 0) {
    // Read whole or passed over by a seek: all on one diskette.
    size_t whole = head_len + n + tail;
    lay.reserve(whole);
    Place at = lay.here();
    lay.put(p, whole);
    return at;
  }
  // Header, name, extra field and encryption header stay together, followed by at least one
  // data byte (the first piece must not come up empty). A data descriptor is skipped by a seek
  // that never changes disks, so it stays with the last data byte.
  lay.reserve(head_len + ((n > 1 || tail == 0) ? 1 : n + tail));
  Place at = lay.here();
  lay.put(p, head_len);
  put_member_data(lay, p + head_len, n, tail);
  return at;
}

// The central directory (each entry naming the disk and the offset of its local header there)
// and the end record behind it.
void place_directory(VolumeLayout &lay, const Bytes &zip, const Archive &arc,
                     const std::vector<Place> &local) {
  bool started = false;
  Place start{};
  std::vector<size_t> entry_disk;
  for (size_t i = 0; i < arc.entries.size(); i++) {
    const ArchiveEntry &e = arc.entries[i];
    size_t len =
        46 + get16(&zip[e.cd_pos + 28]) + get16(&zip[e.cd_pos + 30]) + get16(&zip[e.cd_pos + 32]);
    Bytes rec(zip.begin() + e.cd_pos, zip.begin() + e.cd_pos + len);
    set16(&rec[34], local[i].disk);
    set32(&rec[42], local[i].offset);
    lay.reserve(len);
    if (!started) {
      start = lay.here();
      started = true;
    }
    entry_disk.push_back(lay.disk());
    lay.put(rec);
  }

  Bytes end(zip.begin() + arc.eocd_pos, zip.end());
  lay.reserve(end.size());
  if (!started)
    start = lay.here(); // no entries: the directory is empty where the end record starts
  uint16_t here = 0;
  for (size_t d : entry_disk)
    here += d == lay.disk();
  if (lay.disk() > 0xFFFE)
    throw Error("more than 65535 diskettes");
  set16(&end[4], (uint16_t)lay.disk());
  set16(&end[6], start.disk);
  set16(&end[8], here);
  set32(&end[16], start.offset);
  lay.put(end);
}

// Disk n gets the label "PKBACK# 00n" and its volume; disk 1 also the stub file when the stub
// is not the first volume's head.
std::vector<Disk> label_disks(std::vector<Bytes> &vols, Bytes exe, const std::string &base,
                              bool stub_volumes) {
  std::vector<Disk> disks;
  const std::string vol_name = base + (stub_volumes ? ".EXE" : ".ZIP");
  for (size_t i = 0; i < vols.size(); i++) {
    Disk d;
    d.number = (unsigned)(i + 1);
    char label[32];
    snprintf(label, sizeof label, "PKBACK# %03u", d.number);
    d.label = label;
    if (i == 0 && !stub_volumes)
      d.files.push_back({base + ".EXE", std::move(exe)});
    d.files.push_back({vol_name, std::move(vols[i])});
    disks.push_back(std::move(d));
  }
  return disks;
}

} // namespace

std::vector<Disk> span(const Bytes &given_stub, const Bytes &zip, const PackageOptions &opt,
                       const SpanOptions &sopt) {
  check_volume_name(sopt.base_name);
  uint32_t flags = opt.flags | FLAG_SPANNED;
  bool stub_volumes = (flags & FLAG_STUB_VOLUMES) != 0;
  StubLayout sl = inspect_stub(given_stub);
  Bytes stub = package_stub(given_stub, opt);
  check_helper_name(opt.helper_name);
  Archive arc = read_archive(zip);
  std::vector<WalkRecord> recs = walk_archive(zip, 0, true, &arc);
  Bytes head(stub);
  Bytes config = make_config(opt);
  head.insert(head.end(), config.begin(), config.end());
  if (sopt.cluster == 0)
    throw Error("cluster size 0");
  // Only whole clusters hold data. The root folder of a diskette is an area of its own (224
  // entries on a 1.44 MB FAT12 diskette), so the volume files' entries and the volume label take
  // no cluster.
  size_t cap = sopt.disk_size / sopt.cluster * sopt.cluster;
  check_disk_size(sopt.disk_size, cap, head.size(), sopt.cluster);

  // Without stub volumes the stub and the configuration block are a file of their own on disk 1.
  VolumeLayout lay(cap, stub_volumes ? 0 : head.size(), sopt.cluster);
  if (stub_volumes)
    lay.put(head);
  // The archive opens with the spanning marker, as spanned archives do.
  Bytes marker = spanning_marker();
  lay.reserve(marker.size());
  lay.put(marker);
  std::vector<Place> local;
  for (const WalkRecord &r : recs)
    if (r.kind == WalkRecord::Member) // a marker is replaced by the one written above
      local.push_back(place_member(lay, &zip[r.pos], r));
  place_directory(lay, zip, arc, local);

  std::vector<Bytes> &vols = lay.volumes();
  Bytes exe = stub_volumes ? Bytes() : head;
  ParamValues v = package_params(opt, arc, stub.size(), flags);
  v.archive_offset = (uint32_t)head.size();
  v.end_record_offset = 0; // no end-record check on a diskette set
  Bytes &first = stub_volumes ? vols[0] : exe;
  patch_params(first, sl.params_pos, v, opt.stub_crc);
  write_checksum(first, flags, opt.stub_crc);
  return label_disks(vols, std::move(exe), sopt.base_name, stub_volumes);
}

} // namespace mvpack
