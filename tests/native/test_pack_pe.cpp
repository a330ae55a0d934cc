// The stub's program image as the builder reads and patches it: the resource tree, the manifest's
// execution level, the PE checksum of a package, and packages that carry a signature. The images
// come from tests/native/pe_image.h, made without the builder's code.
#include "pack/options.h"
#include "pack/pe.h"
#include "pack/verify.h"
#include "stub/params.h"
#include "tests/native/pe_image.h"

#include <random>

using namespace packtest;
using mvpack::Elevation;

namespace {

const std::string kMvpack = MV_BINARY_DIR "/pack/mvpack";

RunResult mvpack_run(const std::string &args) {
  return run(sh_quote(kMvpack) + " " + args);
}

Bytes small_zip() {
  mvpack::ZipWriter w;
  w.add_file("SETUP.EXE", pseudo_random(5000, 3));
  w.add_file("readme.txt", bytes_of(std::string(3000, 'r')));
  return w.finish();
}

mvpack::PackageOptions skip_headers() {
  mvpack::PackageOptions o;
  o.flags = FLAG_CRC_SKIPS_HEADERS;
  return o;
}

// The manifest of an image as the tests find it: the bytes of resource 24/1.
std::string manifest_of(const Bytes &image, size_t at, size_t size) {
  return std::string((const char *)&image[at], size);
}

// What signing does to a package: padding to 8 bytes, a certificate table behind it, the
// certificate table entry and the checksum rewritten.
Bytes sign_like_a_signer(Bytes pkg) {
  pkg.resize((pkg.size() + 7) & ~(size_t)7);
  size_t offset = pkg.size();
  Bytes blob = pseudo_random(1500, 77);
  uint32_t len = (uint32_t)(8 + blob.size());
  Bytes cert(8);
  wr32(cert, 0, len);
  put16le(cert, 4, 0x0200);
  put16le(cert, 6, 2);
  cert.insert(cert.end(), blob.begin(), blob.end());
  cert.resize((cert.size() + 7) & ~(size_t)7);
  pkg.insert(pkg.end(), cert.begin(), cert.end());
  wr32(pkg, T_DIRS + 8 * 4, (uint32_t)offset);
  wr32(pkg, T_DIRS + 8 * 4 + 4, (uint32_t)cert.size());
  wr32(pkg, T_CHECKSUM, reference_checksum(pkg, T_CHECKSUM));
  return pkg;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

// ---- the resource tree -------------------------------------------------------------------------

TEST(PackPe, ResourceTreeIsWalkedAsWritten) {
  std::vector<TestResource> res = {
      {3, 1, 1033, pseudo_random(40, 1), {}},     {3, 2, 1033, pseudo_random(9, 2), {}},
      {14, 1, 1031, pseudo_random(20, 3), {}},    {24, 1, 1033, bytes_of("<assembly/>"), {}},
      {0, 7, 0, pseudo_random(5, 4), u"TYPELIB"}, {16, 1, 1031, pseudo_random(64, 5), {}},
      {16, 1, 1033, pseudo_random(60, 6), {}},
  };
  Bytes image = test_pe(res);
  std::optional<mvpack::PeHeaders> pe = mvpack::read_pe(image);
  ASSERT_TRUE(pe);
  EXPECT_EQ(pe->checksum_offset, (size_t)T_CHECKSUM);
  EXPECT_EQ(pe->sections.size(), 2u);
  std::vector<mvpack::ResourceLeaf> leaves = mvpack::resource_leaves(image, *pe);
  ASSERT_EQ(leaves.size(), res.size());
  size_t matched = 0;
  for (const TestResource &r : res)
    for (const mvpack::ResourceLeaf &l : leaves) {
      bool type =
          r.type_name.empty() ? l.type.is(r.type) : l.type.named && l.type.name == r.type_name;
      if (!type || !l.name.is(r.id) || !l.language.is(r.lang))
        continue;
      matched++;
      EXPECT_EQ(Bytes(image.begin() + l.offset, image.begin() + l.offset + l.size), r.data);
    }
  EXPECT_EQ(matched, res.size());
  // The first language of a name is the one found.
  std::optional<mvpack::ResourceLeaf> v = mvpack::find_resource(image, *pe, 16, 1);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->language.is(1031));
  EXPECT_FALSE(mvpack::find_resource(image, *pe, 24, 2));
}

// Damaged headers are no PE32 image; a damaged tree is an error, never a read outside the image.
TEST(PackPe, DamagedImagesAreRefused) {
  Bytes good = test_pe({{24, 1, 1033, bytes_of("<assembly/>"), {}}});
  const struct {
    const char *what;
    std::function<void(Bytes &)> damage;
  } headers[] = {
      {"no MZ", [](Bytes &b) { b[0] = 'X'; }},
      {"PE header offset past the end", [](Bytes &b) { wr32(b, 60, 0x7FFFFFF0); }},
      {"a 64-bit image", [](Bytes &b) { put16le(b, T_OPT, 0x20B); }},
      {"optional header too short", [](Bytes &b) { put16le(b, T_PE + 20, 64); }},
      {"section table past the end", [](Bytes &b) { put16le(b, T_PE + 6, 0xFFFF); }},
      {"cut inside the headers", [](Bytes &b) { b.resize(T_SECTIONS + 20); }},
  };
  for (const auto &h : headers) {
    SCOPED_TRACE(h.what);
    Bytes b = good;
    h.damage(b);
    EXPECT_FALSE(mvpack::read_pe(b));
    EXPECT_FALSE(mvpack::find_manifest_level(b)); // nothing to find, no error
  }

  // Offsets inside the tree: root 0, one type directory at 24, one name directory at 48, the data
  // entry at 72 (resource_section's layout for a single resource).
  const struct {
    const char *what;
    size_t at; // offset in the section
    uint32_t value;
    const char *error;
  } trees[] = {
      {"data entry's data outside the image", 72, 0x7FFF0000, "outside the image"},
      {"data size past the section", 76, 0x100000, "outside the image"},
      {"a type entry pointing back at the root", 20, 0x80000000, "deeper than three levels"},
      {"a language entry that is a directory", 48 + 16 + 4, 0x80000000 | 48,
       "deeper than three levels"},
      {"a type entry with data instead of a directory", 20, 72, "has data where a level follows"},
      {"a directory past the section", 20, 0x80000000 | 0x7000, "outside the resource section"},
      {"more entries than the section holds", 14, 0xFFFF, "outside the resource section"},
      {"a name string past the section", 16, 0x80000000 | 0x7FF0, "outside the resource section"},
  };
  for (const auto &t : trees) {
    SCOPED_TRACE(t.what);
    Bytes b = good;
    if (t.at == 14)
      put16le(b, T_RSRC + t.at, t.value);
    else
      wr32(b, T_RSRC + t.at, t.value);
    std::optional<mvpack::PeHeaders> pe = mvpack::read_pe(b);
    ASSERT_TRUE(pe);
    try {
      mvpack::resource_leaves(b, *pe);
      ADD_FAILURE() << "no error";
    } catch (const mvpack::Error &e) {
      EXPECT_TRUE(contains(e.what(), t.error)) << e.what();
    }
  }

  // The layout the offsets above assume: three directories, then the data entry at 72.
  Bytes rsrc = resource_section(T_RSRC_RVA, {{24, 1, 1033, bytes_of("<assembly/>"), {}}});
  EXPECT_EQ(rd32(rsrc, 20), 0x80000000u | 24);
  EXPECT_EQ(rd32(rsrc, 44), 0x80000000u | 48);
  EXPECT_EQ(rd32(rsrc, 68), 72u);

  // Directories may share subdirectories: 200 type entries, each leading to one name directory
  // of 200 entries, would make 40000 leaves out of 3 KB. The walk stops at what the section can
  // hold.
  Bytes shared(16 + 8 * 200 + 16 + 8 * 200 + 16 + 8 + 16 + 8);
  size_t names = 16 + 8 * 200, langs = names + 16 + 8 * 200, entry = langs + 24;
  put16le(shared, 14, 200);
  for (size_t i = 0; i < 200; i++) {
    wr32(shared, 16 + 8 * i, (uint32_t)i + 1);
    wr32(shared, 16 + 8 * i + 4, (uint32_t)(0x80000000u | names));
  }
  put16le(shared, names + 14, 200);
  for (size_t i = 0; i < 200; i++) {
    wr32(shared, names + 16 + 8 * i, (uint32_t)i + 1);
    wr32(shared, names + 16 + 8 * i + 4, (uint32_t)(0x80000000u | langs));
  }
  put16le(shared, langs + 14, 1);
  wr32(shared, langs + 16, 1033);
  wr32(shared, langs + 20, (uint32_t)entry);
  wr32(shared, entry, (uint32_t)(T_RSRC_RVA + entry + 16));
  wr32(shared, entry + 4, 8);
  Bytes image = test_pe_with(shared);
  std::optional<mvpack::PeHeaders> pe = mvpack::read_pe(image);
  ASSERT_TRUE(pe);
  try {
    mvpack::resource_leaves(image, *pe);
    ADD_FAILURE() << "no error";
  } catch (const mvpack::Error &e) {
    EXPECT_TRUE(contains(e.what(), "more entries than its section can hold")) << e.what();
  }
}

// ---- the execution level -----------------------------------------------------------------------

// Every level in the stub's own manifest: same size, valid XML, only the attribute changed, and
// a package's stub can be given another level again.
TEST(PackPe, EachLevelKeepsTheStubManifestValidAndItsSize) {
  size_t at = 0;
  std::string original = stub_manifest();
  Bytes stub = pe_stub(original, &at);
  std::optional<mvpack::ManifestLevel> m = mvpack::find_manifest_level(stub);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value, "highestAvailable");
  EXPECT_EQ(m->manifest_offset, at);
  EXPECT_EQ(m->manifest_size, original.size());
  TempDir dir;
  for (Elevation e : {Elevation::Admin, Elevation::Invoker, Elevation::Highest}) {
    const mvpack::ElevationName &n = mvpack::elevation_name(e);
    SCOPED_TRACE(n.manifest);
    mvpack::PackageOptions o = skip_headers();
    o.elevation = e;
    Bytes pkg = mvpack::wrap(stub, small_zip(), o);
    std::string xml = manifest_of(pkg, at, original.size());
    // The attribute's value, then only blanks up to where the padding ended.
    size_t v = original.find("level=\"") + 7;
    EXPECT_EQ(xml.substr(v, strlen(n.manifest) + 1), std::string(n.manifest) + "\"");
    size_t end = original.find("/>", v);
    EXPECT_EQ(xml.substr(v + strlen(n.manifest) + 1, end - v - strlen(n.manifest) - 1),
              std::string(end - v - strlen(n.manifest) - 1, ' '));
    EXPECT_EQ(xml.substr(0, v), original.substr(0, v));
    EXPECT_EQ(xml.substr(end), original.substr(end));
    put_file(dir / "m.xml", xml);
    RunResult r = run("python3 -c 'import sys, xml.dom.minidom as d; e = "
                      "d.parse(sys.argv[1]).getElementsByTagName(\"requestedExecutionLevel\")[0]; "
                      "print(e.getAttribute(\"level\"))' " +
                      sh_quote(dir / "m.xml"));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, std::string(n.manifest) + "\n");
    // Nothing else of the stub changed (the checksum and the parameter block aside).
    for (size_t i = 0; i < stub.size(); i++)
      if ((i < at || i >= at + original.size()) && (i < T_CHECKSUM || i >= T_CHECKSUM + 4) &&
          (i < T_SIG || i >= T_SIG + 48))
        ASSERT_EQ(pkg[i], stub[i]) << "offset " << i;
    mvpack::Report rep = mvpack::inspect(pkg);
    EXPECT_TRUE(rep.ok) << rep.text;
    EXPECT_TRUE(contains(rep.text, std::string(n.manifest) + " (--elevation " + n.option + ")"))
        << rep.text;
    stub.assign(pkg.begin(), pkg.begin() + (ptrdiff_t)stub.size()); // the next level over this one
  }
}

// The stub's manifest as Windows reads it: a level, the versions from Vista to 10/11, and nothing
// that would change the dialog's look (no common controls 6, no DPI awareness).
TEST(PackPe, TheStubManifestAsksForALevelAndNamesTheWindowsVersions) {
  TempDir dir;
  put_file(dir / "m.xml", stub_manifest());
  RunResult r =
      run("python3 -c '\n"
          "import sys, xml.dom.minidom as d\n"
          "m = d.parse(sys.argv[1])\n"
          "for e in m.getElementsByTagName(\"requestedExecutionLevel\"): "
          "print(e.parentNode.parentNode.parentNode.namespaceURI, e.getAttribute(\"level\"))\n"
          "for e in m.getElementsByTagName(\"supportedOS\"): print(e.getAttribute(\"Id\"))\n"
          "for t in (\"dependency\", \"dpiAware\", \"dpiAwareness\", \"assemblyIdentity\"): "
          "print(t, len(m.getElementsByTagName(t)))\n' " +
          sh_quote(dir / "m.xml"));
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "urn:schemas-microsoft-com:asm.v3 highestAvailable\n"
                   "{e2011457-1546-43c5-a5fe-008deee3d3f0}\n" // Vista
                   "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\n" // 7
                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\n" // 8
                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}\n" // 8.1
                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\n" // 10 and 11
                   "dependency 0\ndpiAware 0\ndpiAwareness 0\nassemblyIdentity 0\n");
}

// The attribute is found wherever a manifest writer puts it; a value that does not fit is refused.
TEST(PackPe, LevelAttributeInManifestsOfOtherShapes) {
  const std::string head = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                           "manifestVersion=\"1.0\"><trustInfo xmlns=\"urn:schemas-microsoft-com:"
                           "asm.v3\"><security><requestedPrivileges>";
  const std::string tail = "</requestedPrivileges></security></trustInfo></assembly>";
  const struct {
    const char *what;
    std::string element; // between head and tail
    Elevation level;
    std::string expected; // the element afterwards, or the error
    bool fails;
  } cases[] = {
      {"single quotes, uiAccess first",
       "<requestedExecutionLevel uiAccess='false' level='asInvoker'            />",
       Elevation::Admin,
       "<requestedExecutionLevel uiAccess='false' level='requireAdministrator' />", false},
      {"uiAccess behind keeps one blank",
       "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
       Elevation::Invoker,
       "<requestedExecutionLevel level=\"asInvoker\"            uiAccess=\"false\"/>", false},
      {"no room behind the value",
       "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", Elevation::Highest,
       "room for a level of 9 characters", true},
      {"a level in a comment before it is not the one",
       "<!-- <requestedExecutionLevel level=\"requireAdministrator\"/> --><requestedExecutionLevel "
       "level = \"asInvoker\"           ></requestedExecutionLevel>",
       Elevation::Admin,
       "<!-- <requestedExecutionLevel level=\"requireAdministrator\"/> --><requestedExecutionLevel "
       "level = \"requireAdministrator\"></requestedExecutionLevel>",
       false},
      {"a namespace prefix", "<ms_asmv2:requestedExecutionLevel level=\"highestAvailable\"\n    />",
       Elevation::Invoker, "<ms_asmv2:requestedExecutionLevel level=\"asInvoker\"            />",
       false},
      {"no blank before the next attribute (the quote would stay behind)",
       "<requestedExecutionLevel level=\"highestAvailable\"uiAccess=\"false\"/>",
       Elevation::Invoker, "room for a level of 0 characters", true},
      {"no level attribute", "<requestedExecutionLevel uiAccess=\"false\"/>", Elevation::Invoker,
       "no requestedExecutionLevel element with a level", true},
      {"no element", "", Elevation::Invoker, "no requestedExecutionLevel element with a level",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    size_t at = 0;
    std::string xml = head + c.element + tail;
    Bytes stub = pe_stub(xml, &at);
    try {
      mvpack::set_manifest_level(stub, c.level);
      EXPECT_FALSE(c.fails);
      EXPECT_EQ(manifest_of(stub, at, xml.size()), head + c.expected + tail);
    } catch (const mvpack::Error &e) {
      EXPECT_TRUE(c.fails);
      EXPECT_TRUE(contains(e.what(), c.expected)) << e.what();
    }
  }
  // A stub without a manifest: a level cannot be written, and nothing else is refused.
  Bytes bare = pe_stub("");
  EXPECT_FALSE(mvpack::find_manifest_level(bare));
  mvpack::PackageOptions o;
  o.elevation = Elevation::Admin;
  EXPECT_THROW(mvpack::wrap(bare, small_zip(), o), mvpack::Error);
  EXPECT_NO_THROW(mvpack::wrap(bare, small_zip(), mvpack::PackageOptions{}));
}

// ---- the checksum ------------------------------------------------------------------------------

TEST(PackPe, ChecksumAgreesWithTheReferenceFedInAnyPieces) {
  std::mt19937 rng(7);
  for (size_t size : {0u, 1u, 2u, 3u, 301u, 4096u, 70001u}) {
    Bytes b = pseudo_random(size, (uint32_t)size + 1);
    if (size == 4096)
      std::fill(b.begin(), b.end(), 0xFF); // sums that fold to 0xFFFF
    for (size_t field : {(size_t)0, (size_t)1, size / 2, size > 2 ? size - 2 : 0}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", field at " + std::to_string(field));
      uint32_t want = reference_checksum(b, field);
      EXPECT_EQ(mvpack::pe_checksum(b, field), want);
      mvpack::PeChecksum c(field);
      for (size_t at = 0; at < size;) {
        size_t n = std::min<size_t>(size - at, rng() % 7);
        c.add(b.data() + at, n);
        at += n;
      }
      EXPECT_EQ(c.value(), want);
    }
  }
}

// Every way of writing a package writes the checksum of the whole file where the stub CRC leaves
// the field out, and leaves the stub's own value where the CRC covers it.
TEST(PackPe, PackagesCarryTheChecksumOfTheWholeFile) {
  Bytes stub = pe_stub();
  Bytes zip = small_zip();
  Bytes pkg = mvpack::wrap(stub, zip, skip_headers());
  EXPECT_EQ(rd32(pkg, T_CHECKSUM), reference_checksum(pkg, T_CHECKSUM));
  mvpack::PackageOptions no_crc;
  no_crc.stub_crc = false;
  pkg = mvpack::wrap(stub, zip, no_crc);
  EXPECT_EQ(rd32(pkg, T_CHECKSUM), reference_checksum(pkg, T_CHECKSUM));
  pkg = mvpack::wrap(stub, zip, mvpack::PackageOptions{}); // the CRC covers the field: not set
  EXPECT_EQ(rd32(pkg, T_CHECKSUM), 0u);
  Params p = params_of(pkg);
  EXPECT_EQ(p.crc, expected_crc(pkg, p, false));

  for (uint32_t layout : {0u, (uint32_t)FLAG_STUB_VOLUMES}) {
    SCOPED_TRACE(layout ? "stub volumes" : "stub file and .ZIP volumes");
    mvpack::PackageOptions o = skip_headers();
    o.flags |= layout;
    mvpack::SpanOptions so;
    so.disk_size = 6000;
    std::vector<mvpack::Disk> disks = mvpack::span(stub, zip, o, so);
    ASSERT_GE(disks.size(), 2u);
    const Bytes &exe = disks[0].files[0].bytes;
    EXPECT_EQ(rd32(exe, T_CHECKSUM), reference_checksum(exe, T_CHECKSUM));
  }

  // The streamed build reads its file back for the checksum: the same bytes as in memory.
  TempDir dir;
  put_file(dir / "stub.exe", stub);
  mkdir((dir / "src").c_str(), 0755);
  put_file(dir / "src/SETUP.EXE", pseudo_random(3 << 20, 5)); // several pieces
  put_file(dir / "src/odd.txt", std::string(1001, 'o'));
  mvpack::BuildOptions b;
  b.stub_path = dir / "stub.exe";
  b.input_dir = dir / "src";
  b.output = dir / "out.exe";
  b.threads = 2;
  mvpack::build(b);
  Bytes built = get_file(b.output);
  EXPECT_EQ(rd32(built, T_CHECKSUM), reference_checksum(built, T_CHECKSUM));
  mvpack::PackageOptions same = skip_headers();
  same.elevation = Elevation::Highest;
  EXPECT_TRUE(built ==
              mvpack::wrap(stub, mvpack::make_zip(mvpack::members_from_folder(b.input_dir)), same));
  b.crc_whole_file = true;
  mvpack::build(b);
  built = get_file(b.output);
  EXPECT_EQ(rd32(built, T_CHECKSUM), 0u);
}

// ---- the command line --------------------------------------------------------------------------

TEST(PackPeCli, ElevationAndCrcOptions) {
  TempDir dir;
  put_file(dir / "stub.exe", pe_stub());
  put_file(dir / "bare.exe", pe_stub(""));
  put_file(dir / "fake.exe", fake_stub());
  put_file(dir / "in.zip", small_zip());
  std::string in = " --zip " + sh_quote(dir / "in.zip") + " -o " + sh_quote(dir / "p.exe");
  const struct {
    std::string args;
    int rc;
    std::string info; // in mvpack info's report, or in the error
    uint32_t flags;
  } cases[] = {
      {"--stub " + sh_quote(dir / "stub.exe"), 0, "highestAvailable (--elevation highest)",
       FLAG_CRC_SKIPS_HEADERS},
      {"--stub " + sh_quote(dir / "stub.exe") + " --elevation admin", 0,
       "requireAdministrator (--elevation admin)", FLAG_CRC_SKIPS_HEADERS},
      {"--stub " + sh_quote(dir / "stub.exe") + " --elevation=invoker --crc-whole-file", 0,
       "asInvoker (--elevation invoker)", 0},
      {"--stub " + sh_quote(dir / "stub.exe") + " --crc-whole-file --crc-skips-headers", 0,
       "PE checksum", FLAG_CRC_SKIPS_HEADERS},
      {"--stub " + sh_quote(dir / "stub.exe") + " --crc-whole-file --flags 800", 0, "(ok)",
       FLAG_CRC_SKIPS_HEADERS},
      {"--stub " + sh_quote(dir / "bare.exe"), 0, "none (no manifest)", FLAG_CRC_SKIPS_HEADERS},
      {"--stub " + sh_quote(dir / "fake.exe"), 0, "not a PE32 program", FLAG_CRC_SKIPS_HEADERS},
      {"--stub " + sh_quote(dir / "bare.exe") + " --elevation admin", 1, "no application manifest",
       0},
      {"--stub " + sh_quote(dir / "stub.exe") + " --elevation root", 2,
       "--elevation takes \"highest\", \"invoker\" or \"admin\"", 0},
      {"--stub " + sh_quote(dir / "stub.exe") + " --crc-whole-file=1", 2, "takes no value", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    std::remove((dir / "p.exe").c_str());
    RunResult r = mvpack_run("build " + c.args + in);
    ASSERT_EQ(r.rc, c.rc) << r.out;
    if (c.rc != 0) {
      EXPECT_TRUE(contains(r.out, c.info)) << r.out;
      EXPECT_FALSE(exists(dir / "p.exe"));
      continue;
    }
    Bytes pkg = get_file(dir / "p.exe");
    Params p = params_of(pkg);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.crc, expected_crc(pkg, p, c.flags != 0));
    r = mvpack_run("info " + sh_quote(dir / "p.exe"));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(contains(r.out, c.info)) << r.out;
    r = mvpack_run("verify " + sh_quote(dir / "p.exe"));
    EXPECT_EQ(r.rc, 0) << r.out;
  }
  RunResult help = mvpack_run("--help");
  for (const char *s : {"--elevation LEVEL", "--crc-whole-file", "1602", "1603", "3010", "/QUIET",
                        "osslsigncode sign"})
    EXPECT_TRUE(contains(help.out, s)) << s;
}

// ---- signed packages ---------------------------------------------------------------------------

// A signature behind the archive: info and verify accept the package when the stub CRC skips the
// headers, and explain the failure when it does not.
TEST(PackPeCli, SignedPackages) {
  TempDir dir;
  put_file(dir / "stub.exe", pe_stub());
  put_file(dir / "in.zip", small_zip());
  std::string base =
      "build --stub " + sh_quote(dir / "stub.exe") + " --zip " + sh_quote(dir / "in.zip") + " -o ";
  ASSERT_EQ(mvpack_run(base + sh_quote(dir / "good.exe")).rc, 0);
  ASSERT_EQ(mvpack_run(base + sh_quote(dir / "whole.exe") + " --crc-whole-file").rc, 0);
  put_file(dir / "good-signed.exe", sign_like_a_signer(get_file(dir / "good.exe")));
  put_file(dir / "whole-signed.exe", sign_like_a_signer(get_file(dir / "whole.exe")));

  RunResult r = mvpack_run("info " + sh_quote(dir / "good-signed.exe"));
  EXPECT_EQ(r.rc, 0) << r.out;
  for (const char *s :
       {"stub CRC            0x", "(ok)", "signature           Authenticode, 1512 bytes",
        "the signature, behind", "result                OK"})
    EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out;
  r = mvpack_run("verify " + sh_quote(dir / "good-signed.exe"));
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run("unzip -tq " + sh_quote(dir / "good-signed.exe"));
  EXPECT_EQ(r.rc, 0) << r.out;

  r = mvpack_run("info " + sh_quote(dir / "whole-signed.exe"));
  EXPECT_EQ(r.rc, 1) << r.out;
  for (const char *s : {"stub CRC mismatch", "the package was signed", "--crc-whole-file",
                        "nothing else changed", "header message", "sign that"})
    EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out;
  r = mvpack_run("verify " + sh_quote(dir / "whole-signed.exe"));
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "the package was signed")) << r.out;
  // Something else changed as well: no claim that only signing did.
  Bytes also = get_file(dir / "whole-signed.exe");
  also[T_SIG + 100] ^= 1;
  put_file(dir / "also.exe", also);
  r = mvpack_run("info " + sh_quote(dir / "also.exe"));
  EXPECT_TRUE(contains(r.out, "the package was signed")) << r.out;
  EXPECT_FALSE(contains(r.out, "nothing else changed")) << r.out;

  // A certificate table that does not end with the file, or starts inside the archive.
  Bytes longer = get_file(dir / "good-signed.exe");
  longer.resize(longer.size() + 8);
  put_file(dir / "longer.exe", longer);
  r = mvpack_run("info " + sh_quote(dir / "longer.exe"));
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "does not end at the end of the file")) << r.out;
  Bytes inside = get_file(dir / "good-signed.exe");
  wr32(inside, T_DIRS + 32, (uint32_t)params_of(inside).end);
  wr32(inside, T_DIRS + 36, (uint32_t)(inside.size() - params_of(inside).end));
  put_file(dir / "inside.exe", inside);
  r = mvpack_run("info " + sh_quote(dir / "inside.exe"));
  EXPECT_TRUE(contains(r.out, "inside the archive")) << r.out;

  // Disk 1 of a diskette set: signed, it verifies; with .EXE volumes its file ends with the
  // archive's first part, which the signature would extend.
  for (bool stub_volumes : {false, true}) {
    SCOPED_TRACE(stub_volumes ? "stub volumes" : "stub file and .ZIP volumes");
    std::string set = dir / (stub_volumes ? "set-exe" : "set-zip");
    ASSERT_EQ(
        mvpack_run(base + sh_quote(set) + " --span 6000" + (stub_volumes ? " --stub-volumes" : ""))
            .rc,
        0);
    std::string first = set + "/disk1/SETUP.EXE";
    put_file(first, sign_like_a_signer(get_file(first)));
    r = mvpack_run("info " + sh_quote(first));
    EXPECT_EQ(r.rc, stub_volumes ? 1 : 0) << r.out;
    EXPECT_EQ(contains(r.out, "reads the signature behind it as archive data"), stub_volumes)
        << r.out;
    if (!stub_volumes) {
      r = mvpack_run("verify " + sh_quote(set));
      EXPECT_EQ(r.rc, 0) << r.out;
    }
  }

  // A stub taken out of a signed package does not carry the signature's entry along.
  ASSERT_EQ(mvpack_run("build --stub-from " + sh_quote(dir / "good-signed.exe") + " --zip " +
                       sh_quote(dir / "in.zip") + " -o " + sh_quote(dir / "again.exe") +
                       " --elevation admin")
                .rc,
            0);
  Bytes again = get_file(dir / "again.exe");
  EXPECT_EQ(rd32(again, T_DIRS + 32), 0u);
  EXPECT_EQ(rd32(again, T_DIRS + 36), 0u);
  EXPECT_EQ(rd32(again, T_CHECKSUM), reference_checksum(again, T_CHECKSUM));
  r = mvpack_run("info " + sh_quote(dir / "again.exe"));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "signature           none")) << r.out;
  EXPECT_TRUE(contains(r.out, "requireAdministrator")) << r.out;
}
