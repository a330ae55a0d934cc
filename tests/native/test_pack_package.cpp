// Single-file packages: layout and parameter block (checked with the tests' own readers), other
// tools reading the package, inspection, encryption, and packing a folder.
#include "test_pack_util.h"
#include "stub/params.h"

#include <functional>
#include <sys/time.h>

using namespace packtest;
using mvpack::Error;
using mvpack::PackageOptions;

namespace {

// Runs f and returns the message of any mvpack::Error it throws, or "(no error)" when it returns
// normally; other exception types pass through. Callers search the result with find, so a call
// that unexpectedly succeeds fails the check and shows "(no error)" in the output.
template <class F> std::string error_of(F f) {
  try {
    f();
  } catch (const Error &e) {
    return e.what();
  }
  return "(no error)";
}

// A folder with a few files, zipped by Info-ZIP.
struct InfoZipFixture {
  TempDir dir;
  Bytes zip;
  // Sum of the regular files' sizes; the empty file adds nothing. Compared below with the
  // parameter block's total field and with the "13000 bytes" that inspect prints.
  size_t total = 0;
  // zip -r -X packs the whole tree, including the sub/ folder entry and the empty file, so inspect
  // later counts 4 members.
  InfoZipFixture() {
    std::string src = dir / "src";
    mkdir(src.c_str(), 0755);
    mkdir((src + "/sub").c_str(), 0755);
    put_file(src + "/readme.txt", std::string(4000, 'r'));
    put_file(src + "/sub/data.bin", pseudo_random(9000, 5));
    put_file(src + "/sub/empty.txt", std::string());
    total = 4000 + 9000;
    RunResult r = run("cd " + sh_quote(src) + " && zip -q -r -X ../in.zip .");
    EXPECT_EQ(r.rc, 0) << r.out;
    zip = get_file(dir / "in.zip");
  }
};

// Writes the package into the fixture folder as p.exe, where unzip and 7z can read it, and returns
// the bytes so it can wrap a call to mvpack::wrap.
Bytes with_package(const TempDir &dir, const Bytes &pkg, const char *name = "p.exe") {
  put_file(dir / name, pkg);
  return pkg;
}

} // namespace

// The whole layout, read back with the tests' own code, and the package read as a ZIP by other
// tools.
TEST(PackWrap, LaysOutStubConfigAndRelocatedArchive) {
  InfoZipFixture fx;
  Bytes stub = fake_stub();
  PackageOptions o;
  o.flags = FLAG_WAIT_FOR_HELPER | FLAG_HAS_TITLE | FLAG_WAIT_MODE;
  o.helper_name = "_ISDEL";
  o.config.info_text = "Info\r\nzwei";
  o.config.setup_command = "SETUP.EXE /s";
  o.config.dialog_text = "Dialog";
  o.config.title_text = "Titel";
  o.config.build_info = "build 1";
  Bytes pkg = with_package(fx.dir, mvpack::wrap(stub, fx.zip, o));

  // The default fake stub carries its parameter block at offset 2000; the stub tests below remove
  // the signature by changing byte 2000.
  Params p = params_of(pkg);
  ASSERT_EQ(p.pos, 2000u);
  // The configuration block follows the stub directly, and the archive fills exactly the last
  // fx.zip.size() bytes of the package.
  EXPECT_EQ(p.config, stub.size());
  EXPECT_EQ(p.archive, pkg.size() - fx.zip.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + 2000, pkg.begin())); // stub unchanged
  // An end-of-central-directory record without a comment is 22 bytes long, so it starts 22 bytes
  // before the end; 0x06054b50 is its signature.
  EXPECT_EQ(p.end, pkg.size() - 22);
  EXPECT_EQ(rd32(pkg, p.end), 0x06054b50u);
  EXPECT_EQ(p.total, fx.total);
  EXPECT_EQ(p.flags, FLAG_WAIT_FOR_HELPER | FLAG_HAS_TITLE | FLAG_WAIT_MODE);
  // The helper field is 10 bytes: "_ISDEL" padded with four zero bytes.
  EXPECT_EQ(p.helper, std::string("_ISDEL\0\0\0\0", 10));
  EXPECT_EQ(p.complete, 0xFFFF);
  EXPECT_EQ(p.reserved, 7u);
  // false: the flags lack FLAG_CRC_SKIPS_HEADERS, so the CRC is expected over the region that
  // includes the headers.
  EXPECT_EQ(p.crc, expected_crc(pkg, p, false));
  // Eight texts in a fixed order; unset ones stay empty. Index 0 is the info text, 1 the setup
  // command, 4 the dialog text, 5 the title and 7 the build info.
  EXPECT_EQ(config_strings(pkg), (std::vector<std::string>{"Info\r\nzwei", "SETUP.EXE /s", "", "",
                                                           "Dialog", "Titel", "", "build 1"}));
  // Every central directory entry points at its local header in the package.
  size_t cd = rd32(pkg, p.end + 16);
  // The entry count is at end record +10 and the central directory offset at +16. Because the
  // offsets read from the package are used as package positions, each check below only passes if
  // they were moved past the stub and the configuration block.
  for (uint16_t i = 0, n = rd16(pkg, p.end + 10); i < n; i++) {
    EXPECT_EQ(rd32(pkg, cd), 0x02014b50u);
    // In a central header the local header offset is at +42, the name length at +28 and the name
    // at +46; in a local header the name length is at +26 and the name at +30.
    size_t local = rd32(pkg, cd + 42);
    EXPECT_EQ(rd32(pkg, local), 0x04034b50u);
    EXPECT_EQ(std::string((const char *)&pkg[local + 30], rd16(pkg, local + 26)),
              std::string((const char *)&pkg[cd + 46], rd16(pkg, cd + 28)));
    // Steps to the next central header: 46 fixed bytes plus the name, extra field and comment
    // lengths.
    cd += 46 + rd16(pkg, cd + 28) + rd16(pkg, cd + 30) + rd16(pkg, cd + 32);
  }

  std::string f = sh_quote(fx.dir / "p.exe");
  RunResult r = run("unzip -t " + f);
  EXPECT_EQ(r.rc, 0) << r.out;
  // unzip reports "extra bytes" when it has to shift offsets that count from the start of the
  // archive and not from the start of the file.
  EXPECT_EQ(r.out.find("extra bytes"), std::string::npos) << r.out; // offsets need no fixing
  r = run("7z t " + f);
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run("unzip -p " + f + " sub/data.bin");
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), pseudo_random(9000, 5));
  mvpack::Report rep = mvpack::inspect(pkg);
  EXPECT_TRUE(rep.ok) << rep.text;
}

TEST(PackWrap, OptionsChangeTheirFieldsOnly) {
  InfoZipFixture fx;
  Bytes stub = fake_stub();
  struct Case {
    const char *what;
    std::function<void(PackageOptions &)> set;
    std::function<void(const Bytes &, const Params &)> check;
  };
  // Each case changes one option of a default PackageOptions and checks only the field that option
  // controls.
  const Case cases[] = {
      {"no configuration block", [](PackageOptions &o) { o.with_config = false; },
       [&](const Bytes &, const Params &p) {
         EXPECT_EQ(p.config, 0u);
         EXPECT_EQ(p.archive, stub.size());
       }},
      {"no stub CRC", [](PackageOptions &o) { o.stub_crc = false; },
       [](const Bytes &, const Params &p) { EXPECT_EQ(p.crc, 0u); }},
      {"no end-record check", [](PackageOptions &o) { o.end_record_check = false; },
       [](const Bytes &, const Params &p) { EXPECT_EQ(p.end, 0u); }},
      {"incomplete", [](PackageOptions &o) { o.incomplete = true; },
       [](const Bytes &, const Params &p) { EXPECT_EQ(p.complete, 0); }},
      {"total size override", [](PackageOptions &o) { o.total_size = 12345; },
       [](const Bytes &, const Params &p) { EXPECT_EQ(p.total, 12345u); }},
      {"CRC from the first section header",
       [](PackageOptions &o) { o.flags = FLAG_CRC_SKIPS_HEADERS; },
       [](const Bytes &pkg, const Params &p) {
         EXPECT_EQ(p.crc, expected_crc(pkg, p, true));
         EXPECT_NE(p.crc, expected_crc(pkg, p, false));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PackageOptions o;
    c.set(o);
    Bytes pkg = mvpack::wrap(stub, fx.zip, o);
    Params p = params_of(pkg);
    c.check(pkg, p);
    // A CRC or end offset of 0 means that check is switched off, so only nonzero values are
    // checked against the package.
    if (p.crc)
      EXPECT_EQ(p.crc, expected_crc(pkg, p, (p.flags & FLAG_CRC_SKIPS_HEADERS) != 0));
    if (p.end)
      EXPECT_EQ(rd32(pkg, p.end), 0x06054b50u);
  }
}

// What the integrity check and the end-record check see, inspect reports.
TEST(PackInspect, FindsChangesTheStubWouldRefuse) {
  InfoZipFixture fx;
  Bytes stub = fake_stub();
  PackageOptions o;
  o.config.info_text = "hello";
  Bytes pkg = mvpack::wrap(stub, fx.zip, o);
  PackageOptions skip;
  skip.flags = FLAG_CRC_SKIPS_HEADERS;
  Bytes skipping = mvpack::wrap(stub, fx.zip, skip);
  // The fake stub's PE header is at 0x80; 248 bytes is a PE32 signature, file header and optional
  // header together, so this is the first section header. A change there must still break the CRC
  // that skips the headers, while byte 100 lies in the skipped part.
  uint32_t first_section = 0x80 + 248;
  // The cases below write the archive offset at +12 and the configuration offset at +16 of this
  // block.
  size_t params_at = params_of(pkg).pos;
  // A block written as given, with a setup command one byte too long for the extractor.
  PackageOptions raw;
  // The setup command is 65 'c' bytes, and its buffer of 65 bytes also needs the terminating zero.
  // The seven zeros end that text and leave six empty texts, eight in all, matching config_strings
  // above.
  std::string texts = std::string("info") + '\0' + std::string(65, 'c') + std::string(7, '\0');
  raw.raw_config_block = mvpack::deflate_raw(Bytes(texts.begin(), texts.end()));
  Bytes overlong = mvpack::wrap(stub, fx.zip, raw);
  struct Case {
    const char *what;
    const Bytes *base;
    std::function<void(Bytes &)> change;
    const char *problem; // nullptr: still fine
  };
  // A null problem means inspect must report the package as fine. Appended bytes and a changed
  // byte of member data are both expected to pass.
  const Case cases[] = {
      {"unchanged", &pkg, [](Bytes &) {}, nullptr},
      {"stub byte", &pkg, [](Bytes &b) { b[100] ^= 1; }, "stub CRC mismatch"},
      {"configuration byte", &pkg, [&](Bytes &b) { b[stub.size() + 1] ^= 1; }, "stub CRC mismatch"},
      {"header byte, CRC skips headers", &skipping, [](Bytes &b) { b[100] ^= 1; }, nullptr},
      {"section byte, CRC skips headers", &skipping, [&](Bytes &b) { b[first_section + 1] ^= 1; },
       "stub CRC mismatch"},
      {"cut short", &pkg, [](Bytes &b) { b.resize(b.size() - 30); }, "no end record"},
      {"byte removed from the archive", &pkg,
       [&](Bytes &b) { b.erase(b.begin() + (long)stub.size() + 200); }, "no end record"},
      {"bytes appended", &pkg, [](Bytes &b) { b.insert(b.end(), 50, 'x'); }, nullptr},
      {"member data changed", &pkg, [](Bytes &b) { b[b.size() - 300] ^= 1; }, nullptr},
      {"configuration block after the archive offset", &pkg,
       [&](Bytes &b) { wr32(b, params_at + 16, (uint32_t)b.size()); },
       "configuration block lies outside"},
      {"configuration block damaged", &pkg, [&](Bytes &b) { b[stub.size()] = 0xFF; },
       "configuration block: damaged"},
      {"text longer than its buffer", &overlong, [](Bytes &) {},
       "setup command does not fit its buffer of 65 bytes"},
      {"archive offset at the end of the file", &pkg,
       [&](Bytes &b) { wr32(b, params_at + 12, (uint32_t)b.size()); },
       "nothing follows the archive offset"},
      {"archive offset past the end of the file", &pkg,
       [&](Bytes &b) { wr32(b, params_at + 12, (uint32_t)b.size() + 1); },
       "stub CRC: the CRC region runs past the end"},
      {"central directory damaged", &pkg, [](Bytes &b) { b[rd32(b, b.size() - 22 + 16)] ^= 1; },
       "archive: "},
  };
  // Each case works on a copy, so the shared base packages stay unchanged for the cases after it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = *c.base;
    c.change(b);
    mvpack::Report r = mvpack::inspect(b);
    if (c.problem) {
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.text.find(c.problem), std::string::npos) << r.text;
    } else {
      EXPECT_TRUE(r.ok) << r.text;
    }
  }
}

TEST(PackInspect, ReportsFieldsFlagsAndTexts) {
  InfoZipFixture fx;
  PackageOptions o;
  // 0x80000000 is no named flag; the report lists it as unused bits. The title is given in code
  // page 1252, and the report must show it as UTF-8 "Grüße" and the CR LF of the info text as \n.
  o.flags = FLAG_HAS_TITLE | FLAG_ASK_PASSWORD | FLAG_PROMPT_OK_CANCEL | 0x80000000u;
  o.helper_name = "CLEAN";
  o.config.title_text = "Gr\xFC\xDF"
                        "e"; // Grüße in code page 1252
  o.config.info_text = "a\r\nb";
  mvpack::Report r = mvpack::inspect(mvpack::wrap(fake_stub(), fx.zip, o));
  EXPECT_TRUE(r.ok) << r.text;
  // The labels are padded to one column width, so the spaces belong to the searched text.
  for (const char *s : {"has-title ask-password prompt-ok-cancel (unused bits 0x80000000)",
                        "\"CLEAN\"", "title               \"Grüße\"",
                        "info-text           \"a\\nb\"", "4 members, 13000 bytes", "result"}) {
    EXPECT_NE(r.text.find(s), std::string::npos) << s << "\n" << r.text;
  }
  ASSERT_TRUE(r.config.has_value());
  EXPECT_EQ(r.config->title_text, o.config.title_text);
  EXPECT_EQ(r.params->helper_name, "CLEAN");
}

TEST(PackStub, RefusesStubsWithoutOneParameterBlock) {
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    const char *message;
  };
  const Case cases[] = {
      {"no MZ",
       [] {
         Bytes b = fake_stub();
         b[0] = 'X';
         return b;
       },
       "not a Windows program"},
      {"no PE",
       [] {
         Bytes b = fake_stub();
         b[0x80] = 'N';
         return b;
       },
       "no PE header"},
      {"PE offset outside",
       [] {
         Bytes b = fake_stub();
         // Offset 60 holds the position of the PE header; 0x7FFFFFFF points far past the end of
         // the stub.
         wr32(b, 60, 0x7FFFFFFF);
         return b;
       },
       "no PE header"},
      {"no signature",
       [] {
         Bytes b = fake_stub();
         b[2000] = 'q';
         return b;
       },
       "no parameter block"},
      {"two signatures",
       [] {
         Bytes b = fake_stub();
         // Copies the 8-byte signature a second time into the stub, so the search finds it twice.
         memcpy(&b[3000], kSig, 8);
         return b;
       },
       "occurs 2 times"},
      {"block cut short", [] { return fake_stub(2020, 2000); }, "cut short"},
  };
  // A one-member archive; what varies between cases is the stub.
  Bytes zip = [] {
    mvpack::ZipWriter w;
    w.add_file("a", {'a'});
    return w.finish();
  }();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stub = c.make();
    std::string err = error_of([&] { mvpack::wrap(stub, zip, PackageOptions{}); });
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(PackWrap, RefusesLongHelperNamesAndUnwalkableArchives) {
  Bytes stub = fake_stub();
  mvpack::ZipWriter w;
  // The third argument gives the member compression method 6, which the archive check refuses
  // unless check_archive is off.
  w.add_file("m6", {'a'}, 6);
  Bytes odd = w.finish();
  PackageOptions o;
  EXPECT_NE(error_of([&] { mvpack::wrap(stub, odd, o); }).find("compression method 6"),
            std::string::npos);
  o.check_archive = false; // for tests of the extractor's own error paths
  EXPECT_NO_THROW(mvpack::wrap(stub, odd, o));
  // 9 characters are accepted and 10 refused, which leaves room in the 10-byte helper field for a
  // terminating zero.
  o.helper_name = "123456789";
  EXPECT_NO_THROW(mvpack::wrap(stub, odd, o));
  o.helper_name = "1234567890";
  EXPECT_NE(error_of([&] { mvpack::wrap(stub, odd, o); }).find("at most 9"), std::string::npos);
}

// ---- encryption --------------------------------------------------------------------------------

TEST(PackBuild, PasswordEncryptsEveryMemberOfAFolderOrAnArchive) {
  InfoZipFixture fx;
  put_file(fx.dir / "stub.exe", fake_stub());
  for (bool from_zip : {false, true}) {
    SCOPED_TRACE(from_zip ? "from zip" : "from folder");
    mvpack::BuildOptions b;
    b.stub_path = fx.dir / "stub.exe";
    (from_zip ? b.input_zip : b.input_dir) = from_zip ? fx.dir / "in.zip" : fx.dir / "src";
    b.output = fx.dir / "enc.exe";
    b.password = "Kennwort";
    mvpack::build(b);
    Bytes pkg = get_file(b.output);
    Params p = params_of(pkg);
    EXPECT_EQ(p.flags & FLAG_ASK_PASSWORD, FLAG_ASK_PASSWORD);
    std::string f = sh_quote(b.output);
    RunResult r = run("unzip -P Kennwort -t " + f);
    EXPECT_EQ(r.rc, 0) << r.out;
    r = run("7z t -pKennwort " + f);
    EXPECT_EQ(r.rc, 0) << r.out;
    // A wrong password must fail, which shows the members really are encrypted.
    r = run("unzip -P Kennwart -t " + f);
    EXPECT_NE(r.rc, 0) << r.out;
    r = run("unzip -P Kennwort -p " + f + " sub/data.bin");
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), pseudo_random(9000, 5));
    // Every file member carries the encryption flag; folder entries stay plain.
    mvpack::Archive arc = mvpack::read_archive(pkg);
    for (const mvpack::ArchiveEntry &e : arc.entries)
      EXPECT_EQ(e.flags & 1, e.name.back() == '/' ? 0 : 1) << e.name;
  }
}

TEST(PackBuild, RefusesToEncryptAnEncryptedArchiveAndOverlongPasswords) {
  TempDir dir;
  put_file(dir / "stub.exe", fake_stub());
  mvpack::ZipWriter w;
  mvpack::ZipMember m;
  m.name = "x.txt";
  m.data = {'x'};
  // Giving the member a password makes the input archive already encrypted.
  m.password = "a";
  w.add(m);
  put_file(dir / "enc.zip", w.finish());
  mvpack::BuildOptions b;
  b.stub_path = dir / "stub.exe";
  b.input_zip = dir / "enc.zip";
  b.output = dir / "out.exe";
  b.password = "b";
  EXPECT_NE(error_of([&] { mvpack::build(b); }).find("already encrypted"), std::string::npos);
  b.password.clear();
  // Without a password the encrypted archive is packed as it is, with exactly one warning that
  // mentions --ask-password.
  mvpack::BuildResult r = mvpack::build(b); // kept as it is, with a warning
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("--ask-password"), std::string::npos);
  // 255 bytes is refused; the message names 254 as the limit.
  b.password = std::string(255, 'p');
  EXPECT_NE(error_of([&] { mvpack::build(b); }).find("at most 254"), std::string::npos);
}

// ---- packing a folder --------------------------------------------------------------------------

TEST(PackFolder, MembersAreSortedConvertedAndStampedFromTheFiles) {
  TempDir dir;
  std::string src = dir / "src";
  for (const char *d : {"", "/b", "/b/inner", "/a-empty", "/c", "/c/nested-empty"})
    mkdir((src + d).c_str(), 0755);
  put_file(src + "/z.txt", std::string(3000, 'z'));
  put_file(src + "/b/noise.bin", pseudo_random(1000, 2));
  put_file(src + "/b/inner/x.txt", std::string("x"));
  put_file(src + "/\xC3\xA4rger.txt", std::string("umlaut")); // ärger.txt
  // A fixed modification time: 2003-04-05 06:07:08 local (TZ fixed for the test).
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 1049522828 seconds is the fixed time as UTC. TZ is set before members_from_folder and restored
  // after it, so the DOS time does not depend on the machine's zone.
  struct timeval tv[2] = {{1049522828, 0}, {1049522828, 0}};
  utimes((src + "/z.txt").c_str(), tv);
  std::vector<mvpack::ZipMember> ms = mvpack::members_from_folder(src);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  std::vector<std::string> names;
  for (const auto &m : ms)
    names.push_back(m.name);
  // Sorted by name; folder entries only for folders without anything inside.
  EXPECT_EQ(names, (std::vector<std::string>{"a-empty/", "b/inner/x.txt", "b/noise.bin",
                                             "c/nested-empty/", "z.txt", "\x84rger.txt"}));
  // Index 4 is z.txt and index 2 is b/noise.bin. b gets no folder entry because it holds files,
  // and ärger.txt sorts last as its converted byte 0x84 is above 'z'.
  EXPECT_EQ(ms[4].method, 8); // text deflates
  EXPECT_EQ(ms[2].method, 0); // noise is stored
  EXPECT_EQ(ms[2].data, pseudo_random(1000, 2));
  // DOS time: hour << 11 | minute << 5 | seconds / 2, so 06:07:08 gives (6 << 11) | (7 << 5) | 4.
  EXPECT_EQ(ms[4].time.time, (6 << 11) | (7 << 5) | 4);
  // DOS date: (year - 1980) << 9 | month << 5 | day, so 2003-04-05 gives (23 << 9) | (4 << 5) | 5.
  EXPECT_EQ(ms[4].time.date, (23 << 9) | (4 << 5) | 5);

  // The same folder gives the same archive, byte for byte.
  EXPECT_EQ(mvpack::make_zip(ms), mvpack::make_zip(mvpack::members_from_folder(src)));
  // Beside the repeat build compared above, unzip must also accept the archive.
  put_file(dir / "f.zip", mvpack::make_zip(ms));
  RunResult r = run("unzip -t " + sh_quote(dir / "f.zip"));
  EXPECT_EQ(r.rc, 0) << r.out;
}

TEST(PackFolder, RefusesNamesTheExtractorCannotStore) {
  struct Case {
    std::string rel;
    const char *message;
  };
  const Case cases[] = {
      {"a:b.txt", "does not allow"},
      {"back\\slash", "does not allow"},
      {std::string(200, 'd') + "/" + std::string(63, 'f'), "at most 263"},
  };
  // A fresh folder per case, so each refusal comes from its own file; a name of 200 + 1 + 63 = 264
  // bytes is one too long.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rel);
    TempDir dir;
    std::string path = dir / c.rel;
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    put_file(path, std::string("x"));
    std::string err = error_of([&] { mvpack::members_from_folder(dir.path); });
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // 263 bytes is still fine.
  TempDir ok;
  mkdir((ok / std::string(200, 'd')).c_str(), 0755);
  // 200 + 1 + 62 = 263 bytes, the largest length allowed.
  put_file(ok / (std::string(200, 'd') + "/" + std::string(62, 'f')), std::string("x"));
  EXPECT_EQ(mvpack::members_from_folder(ok.path).at(0).name.size(), 263u);
  // A name stored in UTF-8 counts UTF-16 units: 161 of them in 483 bytes fit.
  std::string nichi, hon;
  // Each character is 3 bytes in UTF-8 and one UTF-16 unit, so 80 + 1 + 80 gives 161 units in 483
  // bytes: over 263 bytes, yet accepted.
  for (int i = 0; i < 80; i++)
    nichi += "\xE6\x97\xA5", hon += "\xE6\x9C\xAC";
  TempDir wide;
  mkdir((wide / nichi).c_str(), 0755);
  put_file(wide / (nichi + "/" + hon), std::string("x"));
  std::vector<mvpack::ZipMember> members = mvpack::members_from_folder(wide.path);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, nichi + "/" + hon);
  // The name is kept in UTF-8 and the member marks it with the UTF-8 flag.
  EXPECT_TRUE(members[0].flags & mvpack::GP_UTF8);
  // A folder that does not exist is refused with an error, not an empty member list.
  EXPECT_NE(
      error_of([] { mvpack::members_from_folder("/nonexistent/folder"); }).find("does not exist"),
      std::string::npos);
}
