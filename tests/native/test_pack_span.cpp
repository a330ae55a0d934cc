// Diskette sets: a model of the extractor's reading rules for spanned archives reads every set
// back. The model changes disks only where the extractor does: a short signature read, a short
// 26-byte header read, and a member-data piece that comes up short but not empty. Names,
// encryption headers and the relative seeks (extra field, skipped folder data, data descriptor)
// never change disks.
#include "test_pack_util.h"
#include "stub/params.h"

#include <algorithm>
#include <functional>

using namespace packtest;
using mvpack::Disk;
using mvpack::Error;
using mvpack::PackageOptions;
using mvpack::SpanOptions;
using mvpack::ZipMember;

namespace {

struct Extracted {
  std::string name;
  Bytes data;
};

// The traditional cipher, written out here so the model does not lean on the builder's.
struct Keys {
  uint32_t k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
  static uint32_t step(uint32_t c, uint8_t b) {
    return (uint32_t)crc32(c ^ 0xFFFFFFFFu, &b, 1) ^ 0xFFFFFFFFu;
  }
  explicit Keys(const std::string &pw) {
    for (char c : pw)
      update((uint8_t)c);
  }
  void update(uint8_t p) {
    k[0] = step(k[0], p);
    k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
    k[2] = step(k[2], (uint8_t)(k[1] >> 24));
  }
  uint8_t decrypt(uint8_t c) {
    uint32_t t = (k[2] | 2) & 0xFFFF;
    uint8_t p = (uint8_t)(c ^ (uint8_t)((t * (t ^ 1)) >> 8));
    update(p);
    return p;
  }
};

class SpanReader {
public:
  SpanReader(const std::vector<Disk> &disks, const std::string &base)
      : disks_(disks), base_(base) {}

  const Bytes &file(unsigned disk, const std::string &ext) const {
    if (disk == 0 || disk > disks_.size())
      throw std::runtime_error("no disk " + std::to_string(disk));
    for (const mvpack::DiskFile &f : disks_[disk - 1].files)
      if (f.name == base_ + ext)
        return f.bytes;
    throw std::runtime_error("disk " + std::to_string(disk) + " has no " + base_ + ext);
  }

  std::vector<Extracted> run(const std::string &password) {
    const Bytes &exe = file(1, ".EXE");
    Params p = params_of(exe);
    stub_volumes_ = (p.flags & FLAG_STUB_VOLUMES) != 0;
    open(1);
    if (stub_volumes_)
      pos_ = p.archive;
    std::vector<Extracted> out;
    for (;;) {
      uint8_t sig[4];
      if (read(sig, 4) < 4) {
        next();
        if (read(sig, 4) < 4)
          fail("short signature read");
      }
      uint32_t s = rd32(Bytes(sig, sig + 4), 0);
      if (s == 0x30304b50 || s == 0x08074b50)
        continue;
      if (s == 0x02014b50 || s == 0x06054b50)
        break;
      if (s != 0x04034b50)
        fail("bad signature");
      uint8_t h[26];
      if (read(h, 26) < 26) {
        next();
        if (read(h, 26) < 26)
          fail("short local header");
      }
      Bytes hb(h, h + 26);
      uint16_t flags = rd16(hb, 2), method = rd16(hb, 4), time = rd16(hb, 6);
      uint32_t crc = rd32(hb, 10), csize = rd32(hb, 14), usize = rd32(hb, 18);
      uint16_t nl = rd16(hb, 22), el = rd16(hb, 24);
      std::string name(nl, '\0');
      exact((uint8_t *)&name[0], nl);
      pos_ += el;
      if (name.back() == '/' || name.back() == '\\') {
        if (usize == 0 && csize > 0)
          pos_ += csize;
      } else {
        uint32_t remaining = csize;
        Keys keys(password);
        bool enc = flags & 1;
        if (enc) {
          uint8_t eh[12];
          exact(eh, 12);
          remaining -= 12;
          uint8_t last = 0;
          for (uint8_t b : eh)
            last = keys.decrypt(b);
          if (last != ((flags & 8) ? (uint8_t)(time >> 8) : (uint8_t)(crc >> 24)))
            fail("check byte of " + name);
        }
        Bytes comp;
        while (remaining > 0) {
          size_t ask = std::min<size_t>(2048, remaining);
          uint8_t piece[2048];
          size_t got = read(piece, ask);
          if (got > 0 && got < ask) {
            next();
            ask = got;
          }
          if (got != ask)
            fail("input refill of " + name + " came up short");
          remaining -= (uint32_t)got;
          if (enc)
            for (size_t i = 0; i < got; i++)
              piece[i] = keys.decrypt(piece[i]);
          comp.insert(comp.end(), piece, piece + got);
        }
        Bytes data = method == 8 && !comp.empty() ? inflate_all(comp.data(), comp.size()) : comp;
        if ((uint32_t)crc32(0, data.data(), (uInt)data.size()) != crc)
          fail("CRC of " + name);
        out.push_back({name, data});
      }
      if (flags & 8)
        pos_ += 16;
    }
    return out;
  }

  unsigned disk() const { return disk_; }

private:
  void open(unsigned d) {
    file_ = &file(d, stub_volumes_ ? ".EXE" : ".ZIP");
    disk_ = d;
    pos_ = 0;
  }
  void next() { open(disk_ + 1); }
  size_t read(uint8_t *out, size_t n) {
    size_t got = pos_ >= file_->size() ? 0 : std::min(n, file_->size() - pos_);
    memcpy(out, file_->data() + pos_, got);
    pos_ += got;
    return got;
  }
  void exact(uint8_t *out, size_t n) {
    if (read(out, n) != n)
      fail("short read without disk change");
  }
  [[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + " (disk " + std::to_string(disk_) + ", offset " +
                             std::to_string(pos_) + ")");
  }

  const std::vector<Disk> &disks_;
  std::string base_;
  bool stub_volumes_ = false;
  const Bytes *file_ = nullptr;
  unsigned disk_ = 1;
  size_t pos_ = 0;
};

Bytes text_bytes(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; i++)
    s += "Zeile " + std::to_string(i * 7919 % 1000) + " der Datei\n";
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// An archive with every kind of record the extractor meets.
struct SetFixture {
  Bytes stub = fake_stub();
  Bytes zip;
  std::vector<Extracted> expected;
  SetFixture() {
    mvpack::ZipWriter w;
    w.add_raw(mvpack::pk00_marker());
    auto add = [&](const std::string &name, Bytes data, uint16_t method, uint16_t flags,
                   const std::string &pw) {
      ZipMember m;
      m.name = name;
      m.data = data;
      m.method = method;
      m.flags = flags;
      m.password = pw;
      m.time = mvpack::dos_time(2002, 3, 4, 5, 6, 8);
      if (name == "extra.bin")
        m.extra = Bytes(300, 0x55);
      w.add(m);
      if (name.back() != '/')
        expected.push_back({name, data});
    };
    add("setup.exe", pseudo_random(7000, 1), 0, 0, "");
    add("text.txt", text_bytes(40000), 8, 0, "");
    add("enc.bin", pseudo_random(5000, 2), 0, 0, "pw");
    add("enc-desc.txt", text_bytes(9000), 8, mvpack::GP_DESCRIPTOR, "pw");
    add("desc.bin", pseudo_random(3000, 3), 0, mvpack::GP_DESCRIPTOR, "");
    add("empty.txt", {}, 0, 0, "");
    add("empty-enc.txt", {}, 0, 0, "pw");
    add("folder/", {}, 0, 0, "");
    add("zfolder/", {}, 8, 0, "");
    add("one.bin", {0x42}, 0, mvpack::GP_DESCRIPTOR, "");
    add("extra.bin", pseudo_random(2500, 4), 0, 0, "");
    add("pieces.bin", pseudo_random(4096, 5), 0, 0, "");
    zip = w.finish();
  }
};

void expect_members(const std::vector<Extracted> &got, const std::vector<Extracted> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_TRUE(got[i].data == want[i].data) << got[i].name;
  }
}

// The central directory and end record describe the set: each entry names the disk and offset
// of its local header, and the end record the disk and offset of the directory.
void expect_directory(const std::vector<Disk> &disks, const std::string &vol_name) {
  auto volume = [&](size_t d) -> const Bytes & {
    for (const mvpack::DiskFile &f : disks[d].files)
      if (f.name == vol_name)
        return f.bytes;
    throw std::runtime_error("volume missing");
  };
  const Bytes &last = volume(disks.size() - 1);
  size_t eocd = last.size() - 22;
  ASSERT_EQ(rd32(last, eocd), 0x06054b50u);
  EXPECT_EQ(rd16(last, eocd + 4), disks.size() - 1);
  size_t d = rd16(last, eocd + 6), at = rd32(last, eocd + 16);
  uint16_t n = rd16(last, eocd + 10);
  for (uint16_t i = 0; i < n; i++) {
    if (at >= volume(d).size())
      d++, at = 0;
    const Bytes &v = volume(d);
    ASSERT_EQ(rd32(v, at), 0x02014b50u) << i;
    size_t nl = rd16(v, at + 28);
    const Bytes &lv = volume(rd16(v, at + 34));
    size_t local = rd32(v, at + 42);
    ASSERT_EQ(rd32(lv, local), 0x04034b50u) << i;
    EXPECT_EQ(std::string((const char *)&lv[local + 30], nl),
              std::string((const char *)&v[at + 46], nl));
    at += 46 + nl + rd16(v, at + 30) + rd16(v, at + 32);
  }
}

} // namespace

// Over many diskette sizes, in both volume naming modes, every set is within its size, labelled,
// and reads back completely under the extractor's rules.
TEST(PackSpan, EverySizeGivesASetTheExtractorReadsBack) {
  SetFixture fx;
  PackageOptions o;
  o.config.setup_command = "SETUP.EXE";
  size_t head = fx.stub.size() + mvpack::config_block(o.config, 0).size();
  for (bool stub_volumes : {false, true}) {
    o.flags = stub_volumes ? FLAG_STUB_VOLUMES : 0;
    for (size_t size = head + 400; size < head + fx.zip.size(); size += 211) {
      SCOPED_TRACE(std::string(stub_volumes ? "stub volumes" : "zip volumes") + ", size " +
                   std::to_string(size));
      SpanOptions so;
      so.disk_size = (uint32_t)size;
      so.base_name = "PACK";
      std::vector<Disk> disks = mvpack::span(fx.stub, fx.zip, o, so);
      ASSERT_GE(disks.size(), 2u);
      for (const Disk &d : disks) {
        EXPECT_LE(d.used(), size);
        char label[16];
        snprintf(label, sizeof label, "PKBACK# %03u", d.number);
        EXPECT_EQ(d.label, label);
        EXPECT_EQ(d.files.size(), d.number == 1 && !stub_volumes ? 2u : 1u);
        EXPECT_FALSE(d.files.back().bytes.empty());
      }
      SpanReader reader(disks, "PACK");
      std::vector<Extracted> got;
      try {
        got = reader.run("pw");
      } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      expect_members(got, fx.expected);
      expect_directory(disks, stub_volumes ? "PACK.EXE" : "PACK.ZIP");
      if (HasFailure())
        return;
    }
  }
}

// A small archive and every disk size from "one byte of archive on disk 1" to "all of it": the
// end of disk 1 passes every position of every record once.
TEST(PackSpan, EveryCutPositionOnDiskOneIsSafe) {
  Bytes stub = fake_stub();
  mvpack::ZipWriter w;
  std::vector<Extracted> want;
  auto add = [&](const std::string &name, Bytes data, uint16_t method, uint16_t flags,
                 const std::string &pw) {
    ZipMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    m.flags = flags;
    m.password = pw;
    w.add(m);
    if (name.back() != '/')
      want.push_back({name, data});
  };
  add("d1", pseudo_random(40, 1), 0, mvpack::GP_DESCRIPTOR, "");
  add("e1", pseudo_random(30, 2), 0, mvpack::GP_DESCRIPTOR, "pw");
  add("o", {7}, 0, mvpack::GP_DESCRIPTOR, "");
  add("z/", {}, 8, 0, "");
  add("e2", text_bytes(300), 8, 0, "pw");
  add("m", {}, 0, 0, "");
  add("x", pseudo_random(2100, 3), 0, 0, ""); // a volume end may fall 2048 bytes in
  Bytes zip = w.finish();
  PackageOptions o;
  o.with_config = false;
  for (bool stub_volumes : {false, true}) {
    o.flags = stub_volumes ? FLAG_STUB_VOLUMES : 0;
    for (size_t room = 70; room < zip.size(); room++) {
      SCOPED_TRACE(std::string(stub_volumes ? "stub volumes" : "zip volumes") + ", room " +
                   std::to_string(room));
      SpanOptions so;
      so.disk_size = (uint32_t)(stub.size() + room);
      std::vector<Disk> disks = mvpack::span(stub, zip, o, so);
      SpanReader reader(disks, "SETUP");
      try {
        expect_members(reader.run("pw"), want);
      } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
      }
      if (HasFailure())
        return;
    }
  }
}

TEST(PackSpan, DiskOneCarriesTheStubWithItsParameters) {
  SetFixture fx;
  PackageOptions o;
  o.config.info_text = "info";
  o.helper_name = "_ISDEL";
  uint32_t config_size = (uint32_t)mvpack::config_block(o.config, 0).size();
  for (bool stub_volumes : {false, true}) {
    SCOPED_TRACE(stub_volumes);
    o.flags = FLAG_AUTO_START | (stub_volumes ? FLAG_STUB_VOLUMES : 0);
    SpanOptions so;
    so.disk_size = 20000;
    std::vector<Disk> disks = mvpack::span(fx.stub, fx.zip, o, so);
    const Bytes &exe = disks[0].files[0].bytes;
    EXPECT_EQ(disks[0].files[0].name, "SETUP.EXE");
    Params p = params_of(exe);
    EXPECT_EQ(p.flags, o.flags | FLAG_SPANNED);
    EXPECT_EQ(p.config, fx.stub.size());
    EXPECT_EQ(p.archive, fx.stub.size() + config_size);
    EXPECT_EQ(p.end, 0u);
    EXPECT_EQ(p.total, 7000u + 40000 + 5000 + 9000 + 3000 + 1 + 2500 + 4096);
    EXPECT_EQ(p.crc, expected_crc(exe, p, false));
    EXPECT_EQ(p.helper.substr(0, 7), std::string("_ISDEL\0", 7));
    // The archive opens with the spanning marker: right behind the stub, or at the start of
    // SETUP.ZIP.
    const Bytes &first = stub_volumes ? exe : disks[0].files[1].bytes;
    EXPECT_EQ(rd32(first, stub_volumes ? p.archive : 0), 0x08074b50u);
    if (!stub_volumes)
      EXPECT_EQ(exe.size(), p.archive);
    mvpack::Report r = mvpack::inspect(exe);
    EXPECT_TRUE(r.ok) << r.text;
  }
}

// Member data may end a volume only after a number of bytes that is not a multiple of the
// 2048-byte read piece; otherwise the next piece would start at the very end of the volume.
TEST(PackSpan, NoVolumeEndsWhereAReadPieceWouldStart) {
  mvpack::ZipWriter w;
  w.add_file("big.bin", pseudo_random(10000, 8), 0);
  Bytes zip = w.finish();
  Bytes stub = fake_stub();
  PackageOptions o;
  o.with_config = false;
  SpanOptions so;
  // Room on disk 1 for exactly 2048 data bytes after the marker and the local header.
  so.disk_size = (uint32_t)(stub.size() + 4 + 30 + 7 + 2048);
  std::vector<Disk> disks = mvpack::span(stub, zip, o, so);
  EXPECT_EQ(disks[0].files[1].bytes.size(), 4u + 30 + 7 + 2047);
  SpanReader reader(disks, "SETUP");
  std::vector<Extracted> got = reader.run("");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, pseudo_random(10000, 8));
}

TEST(PackSpan, RefusesSizesTooSmallForWhatMustStayTogether) {
  SetFixture fx;
  PackageOptions o;
  SpanOptions so;
  so.disk_size = (uint32_t)fx.stub.size();
  try {
    mvpack::span(fx.stub, fx.zip, o, so);
    ADD_FAILURE() << "no error";
  } catch (const Error &e) {
    EXPECT_NE(std::string(e.what()).find("for the stub and the configuration block"),
              std::string::npos)
        << e.what();
  }
  // A header with a large extra field cannot be split.
  mvpack::ZipWriter w;
  ZipMember m;
  m.name = "x";
  m.data = {'x'};
  m.extra = Bytes(30000, 0);
  w.add(m);
  so.disk_size = 20000;
  try {
    mvpack::span(fx.stub, w.finish(), o, so);
    ADD_FAILURE() << "no error";
  } catch (const Error &e) {
    EXPECT_NE(std::string(e.what()).find("does not fit on a disk of 20000 bytes"),
              std::string::npos)
        << e.what();
  }
}

// A set for 1.44 MB diskettes: on FAT12 a file takes whole clusters of 512 bytes and the disk
// has 2847 of them (1457664 bytes). Every disk's files fit in whole clusters; the label file is
// only the Wine bench's stand-in for the volume label and takes no cluster on a real diskette.
TEST(PackSpan, ASetForDiskettesFitsTheirClusters) {
  TempDir dir;
  std::string src = dir / "src";
  mkdir(src.c_str(), 0755);
  put_file(src + "/SETUP.EXE", pseudo_random(2000000, 3));
  put_file(src + "/daten.bin", pseudo_random(1700000, 4));
  put_file(dir / "stub.exe", fake_stub(5000, 2000));
  const uint32_t kDiskette = 1457664;
  for (uint32_t flags : {0u, (uint32_t)FLAG_STUB_VOLUMES}) {
    SCOPED_TRACE(flags ? "stub volumes" : "zip volumes");
    mvpack::BuildOptions b;
    b.stub_path = dir / "stub.exe";
    b.input_dir = src;
    b.output = dir / "set";
    b.span_size = kDiskette;
    b.flags = flags;
    b.texts.setup_command = "SETUP.EXE";
    mvpack::BuildResult r = mvpack::build(b);
    ASSERT_EQ(r.disks, 3u);
    for (unsigned n = 1; n <= r.disks; n++) {
      std::string disk = b.output + "/disk" + std::to_string(n);
      size_t clusters = 0;
      for (const char *f : {"/SETUP.EXE", "/SETUP.ZIP"})
        if (exists(disk + f))
          clusters += (get_file(disk + f).size() + 511) / 512;
      EXPECT_LE(clusters, 2847u) << "disk " << n;
      if (n < r.disks)
        EXPECT_GE(clusters, 2845u) << "disk " << n << " is left half empty";
    }
  }
}
