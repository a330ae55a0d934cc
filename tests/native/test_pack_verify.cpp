// mvpack verify and list: packages read as the stub reads them, member data included. Damaged
// packages are made by hand and changed byte by byte; where a ZIP tool can tell, unzip -t must
// agree with verify.
#include "test_pack_util.h"
#include "pack/names.h"
#include "pack/verify.h"
#include "stub/params.h"

#include <functional>
#include <optional>

using namespace packtest;
using mvpack::PackageOptions;
using mvpack::PackageReport;
using mvpack::ZipMember;
using mvpack::ZipWriter;

namespace {

PackageReport verify(const Bytes &pkg, std::optional<std::string> password = std::nullopt) {
  mvpack::PackageFiles f = mvpack::memory_package(pkg);
  mvpack::ReadOptions o;
  o.password = password;
  return mvpack::verify_package(f, o);
}

std::string problems_of(const PackageReport &r) {
  std::string s;
  for (const std::string &p : r.problems)
    s += p + "\n";
  return s;
}

// Each expected part must be in a problem of its own, in order, and there must be no others.
void expect_problems(const PackageReport &r, const std::vector<std::string> &parts) {
  SCOPED_TRACE(r.text);
  ASSERT_EQ(r.problems.size(), parts.size()) << problems_of(r);
  for (size_t i = 0; i < parts.size(); i++)
    EXPECT_NE(r.problems[i].find(parts[i]), std::string::npos) << parts[i];
  EXPECT_EQ(r.ok, parts.empty());
}

const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 300; i++)
    s += "Zeile " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\r\n";
  return s;
}();
Bytes text_bytes() {
  return Bytes(kText.begin(), kText.end());
}

ZipMember member(const std::string &name, const Bytes &data, uint16_t method = 8) {
  ZipMember m;
  m.name = name;
  m.data = data;
  m.method = method;
  return m;
}

// A package of every kind of member the stub reads: deflated, stored, a folder entry, a member
// with a data descriptor, an empty one.
std::vector<ZipMember> good_members() {
  ZipMember desc = member("data/desc.bin", pseudo_random(3000, 2), 0);
  desc.flags = mvpack::GP_DESCRIPTOR;
  return {member("readme.txt", text_bytes()), member("data/raw.bin", pseudo_random(5000, 1), 0),
          member("empty/", {}, 0), desc, member("zero.txt", {})};
}

Bytes zip_of(const std::vector<ZipMember> &ms) {
  ZipWriter w;
  for (const ZipMember &m : ms)
    w.add(m);
  return w.finish();
}

Bytes package(const Bytes &zip, PackageOptions o = {}) {
  o.check_archive = false;
  return mvpack::wrap(fake_stub(), zip, o);
}

// Where a member's data starts, found by walking the local headers here, not with the code
// under test.
size_t data_at(const Bytes &pkg, const std::string &name) {
  size_t p = params_of(pkg).archive;
  while (p + 30 <= pkg.size() && rd32(pkg, p) == 0x04034b50) {
    size_t nl = rd16(pkg, p + 26), el = rd16(pkg, p + 28);
    size_t data = p + 30 + nl + el;
    if (std::string((const char *)&pkg[p + 30], nl) == name)
      return data;
    p = data + rd32(pkg, p + 18) + ((rd16(pkg, p + 6) & 8) ? 16 : 0);
  }
  ADD_FAILURE() << "no member " << name;
  return 0;
}

// The offset of the end record, found from the end.
size_t end_record_at(const Bytes &pkg) {
  for (size_t p = pkg.size() - 22 + 1; p-- > 0;)
    if (rd32(pkg, p) == 0x06054b50)
      return p;
  return SIZE_MAX;
}

bool unzip_passes(const Bytes &pkg) {
  TempDir d;
  put_file(d / "p.zip", pkg);
  return run("unzip -tqq " + sh_quote(d / "p.zip")).rc == 0;
}

} // namespace

TEST(PackVerify, ReadsEveryKindOfMember) {
  Bytes pkg = package(zip_of(good_members()));
  PackageReport r = verify(pkg);
  expect_problems(r, {});
  ASSERT_EQ(r.members.size(), 5u);
  const char *names[] = {"readme.txt", "data/raw.bin", "empty/", "data/desc.bin", "zero.txt"};
  for (size_t i = 0; i < 5; i++) {
    SCOPED_TRACE(names[i]);
    const mvpack::MemberInfo &m = r.members[i];
    EXPECT_EQ(m.view.shown, names[i]);
    EXPECT_EQ(m.disk, 0u);
    EXPECT_EQ(m.offset, data_at(pkg, names[i]) - 30 - strlen(names[i]));
    EXPECT_EQ(m.data, m.view.folder ? mvpack::MemberInfo::Unread : mvpack::MemberInfo::Good);
  }
  EXPECT_EQ(r.members[0].usize, kText.size());
  EXPECT_NE(r.text.find("5 members (4 files, 1 folder)"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("data of 4 files checked"), std::string::npos) << r.text;
  EXPECT_TRUE(unzip_passes(pkg));
}

// Archives from real tools read as they are; PK00 markers between records are stepped over.
TEST(PackVerify, ArchivesFromOtherTools) {
  TempDir d;
  mkdir((d / "t").c_str(), 0755);
  mkdir((d / "t/sub").c_str(), 0755);
  put_file(d / "t/readme.txt", kText);
  put_file(d / "t/sub/noise.bin", pseudo_random(70000, 3));
  put_file(d / "t/sub/zeros.bin", Bytes(100000));
  RunResult z = run("cd " + sh_quote(d / "t") +
                    " && zip -q -r -X ../i.zip . && 7z a -tzip -bd "
                    "../7.zip . >/dev/null && python3 -c \"import zipfile; z=zipfile.ZipFile("
                    "'../p.zip', 'w', zipfile.ZIP_DEFLATED); z.write('readme.txt'); "
                    "z.writestr('sub/Ελληνικά.txt', 'x'); z.writestr('日本/テスト.txt', 'y')\"");
  ASSERT_EQ(z.rc, 0) << z.out;
  for (const char *zip : {"i.zip", "7.zip", "p.zip"}) {
    SCOPED_TRACE(zip);
    PackageReport r = verify(mvpack::wrap(fake_stub(), get_file(d / zip), {}));
    expect_problems(r, {});
  }
  PackageReport r = verify(mvpack::wrap(fake_stub(), get_file(d / "p.zip"), {}));
  ASSERT_EQ(r.members.size(), 3u);
  EXPECT_FALSE(r.members[0].name.utf8);
  EXPECT_TRUE(r.members[2].name.utf8);
  EXPECT_EQ(r.members[2].view.shown, "日本/テスト.txt");
  EXPECT_NE(r.text.find("2 UTF-8 names have characters outside code page 1252 (first: "
                        "\"sub/Ελληνικά.txt\")"),
            std::string::npos)
      << r.text;

  ZipWriter w;
  w.add_raw(mvpack::pk00_marker());
  w.add_file("a.txt", text_bytes());
  w.add_raw(mvpack::pk00_marker());
  w.add_file("b.txt", text_bytes(), 0);
  expect_problems(verify(package(w.finish())), {});
}

// Each change is one fault a package can carry. verify names the member and what the stub would
// do; unzip -t agrees wherever it can see the fault.
TEST(PackVerify, FindsDamagedMembersAndArchives) {
  const Bytes good = package(zip_of(good_members()));
  auto changed = [&](std::function<void(Bytes &)> f) {
    Bytes b = good;
    f(b);
    return b;
  };
  auto with = [](std::function<void(std::vector<ZipMember> &)> f) {
    std::vector<ZipMember> ms = good_members();
    f(ms);
    return package(zip_of(ms));
  };
  Bytes deflated = mvpack::deflate_raw(text_bytes());
  ZipWriter hidden; // a member in front of the listed ones, which no ZIP tool lists
  {
    ZipWriter other;
    other.add_file("evil.txt", text_bytes());
    Bytes o = other.finish();
    hidden.add_raw(Bytes(o.begin(), o.begin() + (long)rd32(o, o.size() - 22 + 16)));
    hidden.add_file("a.txt", text_bytes());
  }
  struct Case {
    const char *what;
    Bytes pkg;
    std::vector<std::string> problems;
    int unzip; // 1: unzip -t passes, 0: it fails too, -1: not asked
  };
  const Case cases[] = {
      {"stored data changed",
       changed([&](Bytes &b) { b[data_at(b, "data/raw.bin") + 100] ^= 1; }),
       {"member \"data/raw.bin\": CRC mismatch"},
       0},
      {"deflated data changed",
       changed([&](Bytes &b) { b[data_at(b, "readme.txt") + 200] ^= 0x10; }),
       {"member \"readme.txt\": "},
       0},
      {"descriptor member changed",
       changed([&](Bytes &b) { b[data_at(b, "data/desc.bin") + 2999] ^= 0x80; }),
       {"member \"data/desc.bin\": CRC mismatch: the data gives"},
       0},
      {"deflate stream cut short",
       with([&](std::vector<ZipMember> &ms) {
         ms[0].payload = Bytes(deflated.begin(), deflated.begin() + (long)deflated.size() / 2);
       }),
       {"member \"readme.txt\": its deflate stream is cut short"},
       0},
      {"bytes after the deflate stream",
       with([&](std::vector<ZipMember> &ms) {
         Bytes p = deflated;
         p.insert(p.end(), 40, 'x');
         ms[0].payload = p;
       }),
       {"member \"readme.txt\": 40 bytes of its data follow the end of its deflate stream"},
       -1},
      {"size in the header too large",
       with([](std::vector<ZipMember> &ms) { ms[1].usize = 5001; }),
       {"member \"data/raw.bin\": it holds 5000 bytes, but its header says 5001"},
       0},
      {"inflates past its header size",
       with([](std::vector<ZipMember> &ms) { ms[0].usize = 10; }),
       {"member \"readme.txt\": it inflates to more than the 10 bytes its header gives"},
       1}, // unzip -t does not compare the size
      {"method the stub does not know",
       with([](std::vector<ZipMember> &ms) { ms[1].method = 6; }),
       {"member \"data/raw.bin\": compression method 6, which the stub does not support"},
       0},
      {"empty member with a CRC",
       with([](std::vector<ZipMember> &ms) { ms[4].crc = 0x1234; }),
       {"member \"zero.txt\": CRC mismatch: the data gives 00000000, the header says 00001234"},
       0},
      {"folder entry with content",
       with([](std::vector<ZipMember> &ms) { ms[2].data = Bytes(3, 'x'); }),
       {"member \"empty/\": a folder entry with 3 bytes of content"},
       -1},
      {"data descriptor without signature",
       with([](std::vector<ZipMember> &ms) { ms[3].descriptor_signature = false; }),
       {"member \"data/desc.bin\": its data descriptor is not the 16-byte form",
        "unexpected bytes where a ZIP record should start"},
       -1},
      {"member hidden in front of the listed ones",
       package(hidden.finish()),
       {"the stub extracts 2 members, but the central directory, which ZIP tools list, has 1",
        "member \"evil.txt\": the central directory, which ZIP tools list, names it \"a.txt\""},
       1},
      {"central directory names a member otherwise",
       changed([](Bytes &b) {
         size_t cd = rd32(b, end_record_at(b) + 16);
         b[cd + 46] = 'R'; // readme.txt becomes Readme.txt
       }),
       {"member \"readme.txt\": the central directory, which ZIP tools list, names it "
        "\"Readme.txt\""},
       -1},
      {"another archive appended",
       changed([](Bytes &b) {
         ZipWriter w;
         w.add_file("other.txt", text_bytes());
         Bytes o = w.finish();
         b.insert(b.end(), o.begin(), o.end());
       }),
       {"ZIP tools read the end record at offset"},
       -1},
      {"central directory moved",
       changed([](Bytes &b) {
         size_t e = end_record_at(b);
         wr32(b, e + 16, rd32(b, e + 16) - 1);
       }),
       {"the end record places the central directory at offset"},
       0},
      {"stray bytes between members",
       [] {
         ZipWriter w;
         w.add_file("a.txt", text_bytes());
         w.add_raw(Bytes{'X', 'X', 'X', 'X'});
         w.add_file("b.txt", text_bytes());
         return package(w.finish());
       }(),
       {"unexpected bytes where a ZIP record should start; the stub stops with \"Ungültiger "
        "ZIP-Dateikopf\""},
       -1},
      {"spanning marker in a single archive",
       [] {
         ZipWriter w;
         w.add_raw(mvpack::spanning_marker());
         w.add_file("a.txt", text_bytes());
         return package(w.finish());
       }(),
       {"a spanning marker in an archive that is not spanned"},
       -1},
      {"cut short, no end-record check",
       [&] {
         PackageOptions o;
         o.end_record_check = false;
         Bytes b = package(zip_of(good_members()), o);
         b.resize(end_record_at(b));
         return b;
       }(),
       {"the archive ends without an end record"},
       0},
      {"stub changed", changed([](Bytes &b) { b[100] ^= 1; }), {"stub CRC mismatch"}, 1},
      {"cut short",
       changed([](Bytes &b) { b.resize(b.size() - 10); }),
       {"offset " + std::to_string(good.size() - 22) + ": the end record is cut short"},
       0},
      {"incomplete",
       [&] {
         PackageOptions o;
         o.incomplete = true;
         return package(zip_of(good_members()), o);
       }(),
       {"the complete marker is 0"},
       1},
      {"no parameter block", zip_of(good_members()), {"no parameter block"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_problems(verify(c.pkg), c.problems);
    if (c.unzip >= 0)
      EXPECT_EQ(unzip_passes(c.pkg), c.unzip == 1);
  }
}

TEST(PackVerify, EncryptedMembers) {
  std::vector<ZipMember> ms = good_members();
  for (ZipMember &m : ms) {
    if (m.name.back() == '/')
      continue;
    m.password = "geheim";
    m.encryption_header = Bytes(11, 0x5A); // fixed, so the check byte of a wrong password is too
  }
  PackageOptions o;
  o.flags = FLAG_ASK_PASSWORD;
  Bytes pkg = package(zip_of(ms), o);

  PackageReport r = verify(pkg);
  expect_problems(r, {});
  EXPECT_EQ(r.locked, 4u);
  EXPECT_NE(r.text.find("result                OK (4 encrypted members not checked)"),
            std::string::npos)
      << r.text;
  r = verify(pkg, "geheim");
  expect_problems(r, {});
  EXPECT_EQ(r.locked, 0u);
  EXPECT_NE(r.text.find("data of 4 files checked"), std::string::npos) << r.text;

  // A wrong password fails the check byte of most members; one in 256 passes it and then
  // fails the CRC. Find one of each kind for the first member.
  auto fits = [&](const std::string &pw) {
    mvpack::ZipCipher c(pw);
    uint8_t last = 0;
    for (size_t i = 0; i < 12; i++)
      last = c.decrypt(pkg[data_at(pkg, "readme.txt") + i]);
    return last == (uint8_t)(mvpack::crc32_of(text_bytes()) >> 24);
  };
  std::string refused, passing;
  for (int i = 0; refused.empty() || passing.empty(); i++) {
    std::string pw = "falsch" + std::to_string(i);
    (fits(pw) ? passing : refused) = pw;
  }
  r = verify(pkg, refused);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems[0].find("member \"readme.txt\": the password does not fit it; the stub "
                               "stops with \"Falsches Kennwort angegeben\""),
            std::string::npos)
      << problems_of(r);
  r = verify(pkg, passing);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems[0].find("member \"readme.txt\": "), std::string::npos) << problems_of(r);
  EXPECT_EQ(r.problems[0].find("password"), std::string::npos) << problems_of(r);

  // Without the ask-password flag the stub has no password for them.
  r = verify(package(zip_of(ms)), "geheim");
  expect_problems(r, {"member \"readme.txt\": encrypted, but the package does not ask for a "
                      "password; the stub stops with \"Kein Kennwort angegeben\""});
}

// Archives encrypted by real tools: the check byte from the CRC (7-Zip) and from the time
// stamp when a data descriptor follows (Info-ZIP).
TEST(PackVerify, EncryptedByOtherTools) {
  const std::string dir = MV_SOURCE_DIR "/tests/fixtures/zcrypt/";
  PackageOptions o;
  o.flags = FLAG_ASK_PASSWORD;
  for (const char *zip :
       {"infozip-stored.zip", "infozip-deflated.zip", "7z-stored.zip", "7z-deflated.zip"}) {
    SCOPED_TRACE(zip);
    Bytes pkg = package(get_file(dir + zip), o);
    PackageReport r = verify(pkg, "secret");
    expect_problems(r, {});
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].data, mvpack::MemberInfo::Good);
    r = verify(pkg, "Secret");
    EXPECT_FALSE(r.ok);
  }
}

// The stub's name rules and the names that meet on Windows, in verify and in info alike.
TEST(PackVerify, NamesTheStubWouldRefuse) {
  struct Case {
    std::vector<std::pair<std::string, bool>> names; // name, stored as UTF-8
    std::string problem;
  };
  const Case cases[] = {
      {{{"ok.txt", false}, {"sub/NUL.txt", false}}, "member \"sub/NUL.txt\": the stub refuses"},
      {{{"a.txt.", false}}, "member \"a.txt.\": the stub refuses the name: \"a.txt.\" ends in"},
      {{{"C.TXT", false}, {"c.txt", false}}, "member \"c.txt\" and member \"C.TXT\" name the same"},
      {{{"x\xC3\xA4.txt", true}, {"X\x8E.txt", false}}, "name the same file"}, // ä (UTF-8), Ä (850)
      {{{"bad\xC3", true}}, "not valid UTF-8"},
      {{{"Kap\xD5.txt", false}}, "\"ı\" has no place in code page 1252"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.problem);
    std::vector<ZipMember> ms;
    for (const auto &[name, utf8] : c.names) {
      ms.push_back(member(name, text_bytes()));
      if (utf8)
        ms.back().flags = mvpack::GP_UTF8;
    }
    Bytes pkg = package(zip_of(ms));
    expect_problems(verify(pkg), {c.problem});
    mvpack::Report info = mvpack::inspect(pkg);
    EXPECT_FALSE(info.ok);
    ASSERT_EQ(info.problems.size(), 1u) << info.text;
    EXPECT_NE(info.problems[0].find(c.problem), std::string::npos) << info.text;
  }
}

// info keeps its overview: it reads no member data and says so, lists the UTF-8 names, and
// finds renamed members in the central directory.
TEST(PackVerify, InfoSaysWhatItDidNotCheck) {
  std::vector<ZipMember> ms = good_members();
  ms.push_back(member("日本/テスト.txt", text_bytes()));
  ms.back().flags = mvpack::GP_UTF8;
  Bytes pkg = package(zip_of(ms));
  mvpack::Report r = mvpack::inspect(pkg);
  EXPECT_TRUE(r.ok) << r.text;
  for (const char *s : {"  UTF-8 names         1 member\n    \"日本/テスト.txt\"\n",
                        "result                OK (archive structure; member data not checked: "
                        "run mvpack verify)"})
    EXPECT_NE(r.text.find(s), std::string::npos) << s << "\n" << r.text;

  pkg[data_at(pkg, "data/raw.bin")] ^= 1;
  r = mvpack::inspect(pkg);
  EXPECT_NE(r.text.find("member data not checked"), std::string::npos) << r.text;
  EXPECT_FALSE(verify(pkg).ok);

  size_t cd = rd32(pkg, end_record_at(pkg) + 16);
  pkg[cd + 46] = 'R';
  r = mvpack::inspect(pkg);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("member \"readme.txt\": the central directory, which ZIP tools list, "
                        "names it \"Readme.txt\""),
            std::string::npos)
      << r.text;

  // More UTF-8 names than the overview shows.
  std::vector<ZipMember> many;
  for (int i = 0; i < 25; i++) {
    many.push_back(member("ü" + std::to_string(i), {}));
    many.back().flags = mvpack::GP_UTF8;
  }
  r = mvpack::inspect(package(zip_of(many)));
  EXPECT_NE(r.text.find("UTF-8 names         25 members"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("    \"ü19\"\n    ... and 5 more (mvpack list shows every member)"),
            std::string::npos)
      << r.text;
}

// ---- diskette sets -----------------------------------------------------------------------------

namespace {

// A set of several diskettes with members that run over from one to the next.
std::vector<mvpack::Disk> make_set(bool stub_volumes, const std::string &password = {}) {
  std::vector<ZipMember> ms = {member("setup.exe", pseudo_random(7000, 4), 0),
                               member("docs/", {}, 0), member("docs/readme.txt", text_bytes()),
                               member("big.bin", pseudo_random(9000, 5), 0)};
  for (ZipMember &m : ms)
    if (m.name.back() != '/')
      m.password = password;
  PackageOptions o;
  o.flags = (stub_volumes ? FLAG_STUB_VOLUMES : 0) | (password.empty() ? 0 : FLAG_ASK_PASSWORD);
  mvpack::SpanOptions so;
  so.disk_size = 9000;
  return mvpack::span(fake_stub(), zip_of(ms), o, so);
}

PackageReport verify_set(const std::vector<mvpack::Disk> &disks,
                         std::optional<std::string> password = std::nullopt,
                         bool check_data = true) {
  mvpack::PackageFiles f = mvpack::memory_set(disks);
  mvpack::ReadOptions o;
  o.password = password;
  o.check_data = check_data;
  return mvpack::verify_package(f, o);
}

mvpack::DiskFile &volume(std::vector<mvpack::Disk> &disks, unsigned n) {
  return disks[n - 1].files.back();
}

} // namespace

TEST(PackVerifySet, ReadsTheVolumesAsTheStubAsksForThem) {
  for (bool stub_volumes : {false, true}) {
    SCOPED_TRACE(stub_volumes);
    std::vector<mvpack::Disk> disks = make_set(stub_volumes);
    ASSERT_GE(disks.size(), 3u);
    for (bool check_data : {true, false}) {
      PackageReport r = verify_set(disks, std::nullopt, check_data);
      expect_problems(r, {});
      ASSERT_EQ(r.members.size(), 4u);
      EXPECT_EQ(r.members[0].disk, 1u);
      for (size_t i = 1; i < r.members.size(); i++)
        EXPECT_GE(r.members[i].disk, r.members[i - 1].disk);
      EXPECT_GT(r.members.back().disk, 1u);
    }
  }
  std::vector<mvpack::Disk> disks = make_set(false, "pw");
  expect_problems(verify_set(disks, "pw"), {});
  PackageReport r = verify_set(disks);
  expect_problems(r, {});
  EXPECT_EQ(r.locked, 3u);
}

TEST(PackVerifySet, FindsWhatTheStubWouldStopAt) {
  const std::vector<mvpack::Disk> good = make_set(false);
  auto changed = [&](std::function<void(std::vector<mvpack::Disk> &)> f) {
    std::vector<mvpack::Disk> d = good;
    f(d);
    return d;
  };
  const unsigned last = (unsigned)good.size();
  struct Case {
    const char *what;
    std::vector<mvpack::Disk> disks;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"a data byte on disk 2 changed",
       changed([](std::vector<mvpack::Disk> &d) { volume(d, 2).bytes[100] ^= 1; }),
       {"CRC mismatch"}},
      {"the last disk missing",
       changed([](std::vector<mvpack::Disk> &d) { d.pop_back(); }),
       {"the stub asks for disk " + std::to_string(last) +
        ", but the set has no file SETUP.ZIP on disk " + std::to_string(last)}},
      {"disk 2 labelled as disk 3",
       changed([](std::vector<mvpack::Disk> &d) { d[1].label = "PKBACK# 003"; }),
       {"disk 2: its label \"PKBACK# 003\" does not name disk 2"}},
      {"disk 1 without a label",
       changed([](std::vector<mvpack::Disk> &d) { d[0].label = "SETUP"; }),
       {"disk 1: its label \"SETUP\" does not name disk 1"}},
      {"volume of disk 2 cut short",
       changed([](std::vector<mvpack::Disk> &d) { volume(d, 2).bytes.resize(100); }),
       {"member \"setup.exe\": CRC mismatch"}}, // its data goes on from disk 3's start
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PackageReport r = verify_set(c.disks);
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.problems.empty()) << r.text;
    EXPECT_NE(r.problems[0].find(c.problems[0]), std::string::npos) << problems_of(r);
  }
}

// ---- the command line --------------------------------------------------------------------------

namespace {

const std::string kMvpack = MV_BINARY_DIR "/pack/mvpack";

RunResult mvpack_run(const std::string &args) {
  return run(sh_quote(kMvpack) + " " + args);
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

TEST(PackVerifyCli, VerifyFindsWhatUnzipFindsAndInfoDoesNot) {
  TempDir d;
  std::string pkg = d / "p.exe", bad = d / "bad.exe";
  put_file(pkg, package(zip_of(good_members())));
  RunResult r = mvpack_run("verify " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "result                OK\n")) << r.out;

  Bytes b = get_file(pkg);
  b[data_at(b, "readme.txt") + 300] ^= 0x04;
  put_file(bad, b);
  r = run("unzip -tq " + sh_quote(bad));
  EXPECT_NE(r.rc, 0) << r.out;
  r = mvpack_run("verify " + sh_quote(bad));
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(has(r.out, "mvpack: " + bad + ": member \"readme.txt\": ")) << r.out;
  r = mvpack_run("info " + sh_quote(bad));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "member data not checked: run mvpack verify")) << r.out;

  // Encrypted: checked with the password, reported as not checked without it. The password is
  // given in UTF-8 and used in code page 1252, as the stub's password dialog gives it.
  std::vector<ZipMember> ms = good_members();
  for (ZipMember &m : ms)
    if (m.name.back() != '/')
      m.password = "Gr\xFC\xDF"
                   "e";
  PackageOptions o;
  o.flags = FLAG_ASK_PASSWORD;
  std::string enc = d / "enc.exe";
  put_file(enc, package(zip_of(ms), o));
  r = mvpack_run("verify " + sh_quote(enc));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "4 encrypted members not checked: give --password")) << r.out;
  r = mvpack_run("verify --password Grüße " + sh_quote(enc));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "data of 4 files checked")) << r.out;
  r = mvpack_run("verify --password=Grüsse " + sh_quote(enc));
  EXPECT_EQ(r.rc, 1) << r.out;
}

TEST(PackVerifyCli, ListShowsMembersAsTheStubNamesThem) {
  TempDir d;
  std::vector<ZipMember> ms = good_members();
  ms[0].time = mvpack::dos_time(2024, 5, 6, 12, 34, 56);
  ms.push_back(member("\x8E"
                      "rger/Gr\x81\xE1"
                      "e.txt",
                      {}, 0)); // Ärger/Grüße in code page 850
  ms.push_back(member("日本.txt", {}, 0));
  ms.back().flags = mvpack::GP_UTF8;
  ms.back().password = "x";
  std::string pkg = d / "p.exe";
  PackageOptions o;
  o.flags = FLAG_ASK_PASSWORD;
  put_file(pkg, package(zip_of(ms), o));
  RunResult r = mvpack_run("list " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  for (const std::string &line : std::vector<std::string>{
           "      size     packed  method    modified             enc  utf8 name\n",
           "     " + std::to_string(kText.size()) + " ",
           "  deflated  2024-05-06 12:34:56  -    -    readme.txt\n",
           "      5000       5000  stored    1980-01-01 00:00:00  -    -    data/raw.bin\n",
           "         0          0  stored    1980-01-01 00:00:00  -    -    empty/\n",
           "  stored    1980-01-01 00:00:00  -    -    Ärger/Grüße.txt\n",
           "         0         12  stored    1980-01-01 00:00:00  yes  yes  日本.txt\n",
           "7 members, "})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;

  // A name the stub refuses is marked and reported.
  put_file(pkg, package(zip_of({member("con.txt", {})})));
  r = mvpack_run("list " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(has(r.out, "con.txt  (refused)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "names the device con")) << r.out;
}

TEST(PackVerifyCli, DisketteSetsByFolderOrFirstFile) {
  TempDir d;
  put_file(d / "stub.exe", fake_stub(1024, 500));
  mkdir((d / "src").c_str(), 0755);
  put_file(d / "src/a.bin", pseudo_random(9000, 7));
  put_file(d / "src/b.txt", kText);
  std::string set = d / "set";
  RunResult r =
      mvpack_run("build --stub " + sh_quote(d / "stub.exe") + " --dir " + sh_quote(d / "src") +
                 " -o " + sh_quote(set) + " --span 5000 --volume-name INSTALL");
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_TRUE(exists(set + "/disk3/INSTALL.ZIP"));
  for (const std::string &path : {set, set + "/disk1", set + "/disk1/INSTALL.EXE"}) {
    r = mvpack_run("verify " + sh_quote(path));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(has(r.out, "data of 2 files checked")) << r.out;
    r = mvpack_run("list " + sh_quote(path));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(has(r.out, "disk  name\n")) << r.out;
  }
  Bytes v = get_file(set + "/disk2/INSTALL.ZIP");
  v[v.size() / 2] ^= 1;
  put_file(set + "/disk2/INSTALL.ZIP", v);
  r = mvpack_run("verify " + sh_quote(set));
  EXPECT_EQ(r.rc, 1) << r.out;
  std::system(("rm -rf " + sh_quote(set + "/disk3")).c_str());
  r = mvpack_run("verify " + sh_quote(set));
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(has(r.out, "the stub asks for disk 3, but the set has no disk3 folder")) << r.out;
}

// The builder applies the same rules: every name the stub would refuse or that meets another on
// Windows is reported, from a folder and from an archive; what it writes passes verify.
TEST(PackVerifyCli, TheBuilderRefusesWhatVerifyWouldReport) {
  TempDir d;
  put_file(d / "stub.exe", fake_stub());
  std::string src = d / "src", pkg = d / "p.exe";
  for (std::string dir : {src, src + "/sub", src + "/\xC3\x9C"}) // Ü, an empty folder
    mkdir(dir.c_str(), 0755);
  for (const char *f : {"C.TXT", "c.txt", "nul.txt", "trailing.", "SUB", "sub/x", "ok.txt"})
    put_file(src + "/" + f, std::string("x"));
  std::string build = "build --stub " + sh_quote(d / "stub.exe") + " -o " + sh_quote(pkg);
  RunResult r = mvpack_run(build + " --dir " + sh_quote(src));
  EXPECT_EQ(r.rc, 1) << r.out;
  for (const char *m : {"4 problems",
                        "\"nul.txt\": the stub refuses the name: \"nul.txt\" names "
                        "the device nul",
                        "\"trailing.\": the stub refuses the name",
                        "member \"c.txt\" and member \"C.TXT\" name the same file",
                        "member \"SUB\" is a file, but member \"sub/x\" needs a folder"})
    EXPECT_TRUE(has(r.out, m)) << m << "\n" << r.out;
  EXPECT_FALSE(exists(pkg));

  for (const char *f : {"c.txt", "nul.txt", "trailing.", "SUB"})
    unlink((src + "/" + f).c_str());
  r = mvpack_run(build + " --dir " + sh_quote(src));
  ASSERT_EQ(r.rc, 0) << r.out;
  r = mvpack_run("verify " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  r = mvpack_run("list " + sh_quote(pkg));
  EXPECT_TRUE(has(r.out, "  -    yes  Ü/\n")) << r.out; // the empty folder's entry as UTF-8

  put_file(d / "in.zip", zip_of({member("A.txt", {}), member("a.txt", {}), member("aux", {})}));
  r = mvpack_run(build + " --zip " + sh_quote(d / "in.zip"));
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(has(r.out, "2 names")) << r.out;
  EXPECT_TRUE(has(r.out, "member \"a.txt\" and member \"A.txt\" name the same file")) << r.out;
  EXPECT_TRUE(has(r.out, "member \"aux\": the stub refuses the name")) << r.out;
}

TEST(PackVerifyCli, WrongUse) {
  TempDir d;
  put_file(d / "p.exe", package(zip_of(good_members())));
  const std::string p = sh_quote(d / "p.exe");
  struct Case {
    std::string args;
    int rc;
    const char *message;
  } cases[] = {
      {"verify", 2, "verify takes a package file"},
      {"list", 2, "list takes a package file"},
      {"verify " + p + " " + p, 2, "verify takes one package"},
      {"verify --password", 2, "--password needs a value"},
      {"verify --password= " + p, 2, "--password needs a non-empty password"},
      {"verify --password 日本 " + p, 2, "--password: the character U+65E5"},
      {"list --password x " + p, 2, "unknown option \"--password\""},
      {"verify --frob " + p, 2, "unknown option \"--frob\""},
      {"verify " + sh_quote(d / "missing.exe"), 1, "cannot read"},
      {"verify " + sh_quote(d.path), 1, "without a disk1 folder"},
      {"verify --help", 0, "mvpack verify [--password PW] PACKAGE.EXE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = mvpack_run(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
  }
}
