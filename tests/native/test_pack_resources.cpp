// Rewriting a program's resources: the sections and headers around the new resource section,
// damaged trees, icon files, version numbers, the stub's icon group and version, and builds
// with --icon and --version-info. (How Windows reads the result is tested under Wine.)
#include "test_pack_util.h"
#include "pe_fixture.h"
#include "stub/params.h"

using namespace packtest;
using mvpack::Resource;
using mvpack::ResourceKey;

namespace {

const std::string kMvpack = MV_BINARY_DIR "/pack/mvpack";

RunResult mvpack_run(const std::string &args) {
  return run(sh_quote(kMvpack) + " " + args);
}

std::string error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const mvpack::Error &e) {
    return e.what();
  }
  return "(no error)";
}

bool same(const std::vector<Resource> &a, const std::vector<Resource> &b) {
  auto key = [](const Resource &r) {
    return std::make_tuple(r.type.named, r.type.name, r.type.id, r.name.named, r.name.name,
                           r.name.id, r.language);
  };
  if (a.size() != b.size())
    return false;
  std::vector<const Resource *> x, y;
  for (const Resource &r : a)
    x.push_back(&r);
  for (const Resource &r : b)
    y.push_back(&r);
  auto less = [&](const Resource *p, const Resource *q) { return key(*p) < key(*q); };
  std::sort(x.begin(), x.end(), less);
  std::sort(y.begin(), y.end(), less);
  for (size_t i = 0; i < x.size(); i++)
    if (key(*x[i]) != key(*y[i]) || x[i]->data != y[i]->data || x[i]->codepage != y[i]->codepage)
      return false;
  return true;
}

// A stub-like image: code, data holding the parameter block, imports, resources last (as the
// stub is linked), and a section that may follow them.
struct Layout {
  const char *name;
  bool rsrc_last;
  bool has_rsrc;
};

pefix::Bytes layout_image(const Layout &l, const pefix::Bytes &overlay = {}) {
  using pefix::Section;
  Bytes data(0x300, 0);
  memcpy(&data[0x40], kSig, 8);
  std::vector<Section> s = {{".text", 0x1000, pseudo_random(0x900, 1), 0, pefix::kCode},
                            {".data", 0x2000, data, 0x380, pefix::kData},
                            {".bss", 0x3000, {}, 0x1800, 0xC0000080}};
  if (l.has_rsrc && !l.rsrc_last)
    s.push_back({".rsrc", 0x5000, pefix::resource_bytes(pefix::sample_resources(), 0x5000), 0,
                 pefix::kResources});
  s.push_back({".idata", l.has_rsrc && !l.rsrc_last ? 0x6000u : 0x5000u, pseudo_random(0x200, 2), 0,
               pefix::kData});
  if (l.has_rsrc && l.rsrc_last)
    s.push_back({".rsrc", 0x6000, pefix::resource_bytes(pefix::sample_resources(), 0x6000), 0,
                 pefix::kResources});
  return pefix::image(s, overlay);
}

} // namespace

// Whatever the old resource section's place, the new one is found through the data directory,
// every other section keeps its address and its bytes, and the headers add up.
TEST(Resources, RewritingKeepsEveryOtherSectionAndFixesTheHeaders) {
  const Layout layouts[] = {{"resources last", true, true},
                            {"resources before the imports", false, true},
                            {"no resources", false, false}};
  const Bytes overlay = {'t', 'a', 'i', 'l'};
  for (const Layout &l : layouts) {
    for (size_t big : {size_t(0), size_t(70000)}) {
      SCOPED_TRACE(std::string(l.name) + (big ? ", grown" : ", small"));
      Bytes before = layout_image(l, overlay);
      std::vector<Resource> want = pefix::sample_resources(big);
      if (l.has_rsrc)
        EXPECT_TRUE(same(mvpack::read_resources(before), pefix::sample_resources()));
      Bytes after = mvpack::with_resources(before, want);
      EXPECT_TRUE(same(mvpack::read_resources(after), want));

      pefix::View a = pefix::view(before), b = pefix::view(after);
      for (const pefix::SectionView &s : a.sections) {
        if (s.name == ".rsrc")
          continue;
        const pefix::SectionView *t = b.named(s.name);
        ASSERT_TRUE(t) << s.name;
        EXPECT_EQ(t->va, s.va) << s.name;
        EXPECT_EQ(t->vsize, s.vsize) << s.name;
        EXPECT_EQ(pefix::raw_of(after, *t), pefix::raw_of(before, s)) << s.name;
      }
      // The parameter block is found where it moved to, whole.
      EXPECT_EQ(find_sig(after), b.named(".data")->raw_ptr + 0x40);
      // No gap and no overlap in memory; the file's data in order, aligned, inside the file.
      uint32_t init = 0, next_va = 0x1000, next_raw = pefix::kHeaders;
      std::vector<pefix::SectionView> by_va = b.sections;
      for (const pefix::SectionView &s : by_va) {
        EXPECT_EQ(s.va, next_va) << s.name;
        next_va = pefix::align(s.va + std::max(s.vsize, s.raw_size), pefix::kSectionAlign);
        if (s.raw_size) {
          EXPECT_EQ(s.raw_ptr % pefix::kFileAlign, 0u) << s.name;
          EXPECT_GE(s.raw_ptr, next_raw) << s.name;
          next_raw = s.raw_ptr + s.raw_size;
        }
        if (s.characteristics & 0x40)
          init += s.raw_size;
      }
      EXPECT_EQ(b.size_of_image, next_va);
      EXPECT_EQ(b.init_data, init);
      const pefix::SectionView *r = b.named(".rsrc");
      ASSERT_TRUE(r);
      EXPECT_EQ(b.rsrc_va, r->va);
      EXPECT_EQ(b.rsrc_size, r->vsize);
      EXPECT_EQ(r->characteristics, (uint32_t)pefix::kResources);
      EXPECT_EQ(&b.sections.back(), r); // the resources end the image
      EXPECT_EQ(Bytes(after.end() - 4, after.end()), overlay);
      EXPECT_EQ(after.size(), next_raw + overlay.size());
      if (l.has_rsrc && !l.rsrc_last) // the old place stays reserved
        EXPECT_EQ(b.named(".rsrc0")->characteristics, 0xC0000080u);
    }
  }
}

// Offsets, counts and sizes in a resource tree are the file's word, not the builder's: a tree
// that points outside its section, goes deeper than three levels or names more data than the
// file holds is refused, never followed.
TEST(Resources, DamagedTreesAreRefused) {
  Layout last{"", true, true};
  Bytes good = layout_image(last);
  size_t rsrc = pefix::view(good).named(".rsrc")->raw_ptr;
  auto with = [&](const std::function<void(Bytes &)> &damage) {
    Bytes b = good;
    damage(b);
    return b;
  };
  // The root's first entry (the named type DATEN) and its subdirectory.
  size_t root_entry = rsrc + 16;
  uint32_t type_dir = pefix::rd32(good, root_entry + 4) & 0x7FFFFFFF;
  struct Case {
    const char *what;
    Bytes image;
    const char *message;
  } cases[] = {
      {"entry count past the end", with([&](Bytes &b) { pefix::wr16(b, rsrc + 14, 0x7FFF); }),
       "outside the resource section"},
      {"name past the end",
       with([&](Bytes &b) { pefix::wr32(b, root_entry, 0x80000000u | 0xFFFF0); }),
       "a resource name lies outside the resource section"},
      {"a leaf at the top", with([&](Bytes &b) {
         pefix::wr32(b, root_entry + 4, pefix::rd32(b, root_entry + 4) & 0x7FFFFFFF);
       }),
       "has data where a level follows"},
      {"a loop back to the root",
       with([&](Bytes &b) { pefix::wr32(b, rsrc + type_dir + 16 + 4, 0x80000000u); }),
       "deeper than three levels"},
      {"one type twice", with([&](Bytes &b) {
         // the root's entries: DATEN, 6, 24; the last becomes a copy of the one before
         for (int i = 0; i < 8; i++)
           b[root_entry + 16 + i] = b[root_entry + 8 + i];
       }),
       "names a resource twice"},
      {"data outside the file", with([&](Bytes &b) {
         // the first data entry follows the directories; make its size huge
         size_t entry = rsrc + (pefix::rd32(b, rsrc + type_dir + 16 + 4) & 0x7FFFFFFF);
         size_t leaf = rsrc + pefix::rd32(b, entry + 16 + 4);
         pefix::wr32(b, leaf + 4, 0x7FFFFFF0);
       }),
       "a resource's data lies outside the image"},
      {"the resource entry in no section",
       with([&](Bytes &b) { pefix::wr32(b, pefix::rd32(b, 60) + 24 + 96 + 16, 0x90000); }),
       "lies in no section"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error_of([&] { mvpack::read_resources(c.image); }).find(c.message), std::string::npos)
        << error_of([&] { mvpack::read_resources(c.image); });
  }
  // Trees whose directories all share one subdirectory name the same data again and again:
  // 2000 x 2000 x 2000 resources of 1000 bytes from a section of 50 KB are more entries than
  // the section holds; 1 x 1 x 40 of 4000 bytes from a section of 5 KB fit in the entries but
  // name more data than the file holds. Neither is copied.
  auto shared_tree = [](uint32_t types, uint32_t names, uint32_t langs, uint32_t data_size) {
    const uint32_t va = 0x2000;
    Bytes tree;
    auto dir = [&](uint32_t n, uint32_t target, bool leaf) {
      Bytes d(16 + 8 * n);
      pefix::wr16(d, 14, (uint16_t)n);
      for (uint32_t i = 0; i < n; i++) {
        pefix::wr32(d, 16 + 8 * i, i + 1);
        pefix::wr32(d, 16 + 8 * i + 4, leaf ? target : 0x80000000u | target);
      }
      tree.insert(tree.end(), d.begin(), d.end());
    };
    uint32_t names_at = 16 + 8 * types, langs_at = names_at + 16 + 8 * names;
    uint32_t entry_at = langs_at + 16 + 8 * langs;
    dir(types, names_at, false); // types -> the one name directory
    dir(names, langs_at, false); // names -> the one language directory
    dir(langs, entry_at, true);  // languages -> the one data entry
    Bytes entry(16);
    pefix::wr32(entry, 0, va + entry_at + 16);
    pefix::wr32(entry, 4, data_size);
    tree.insert(tree.end(), entry.begin(), entry.end());
    tree.resize(tree.size() + data_size, 'd');
    return pefix::image({{".text", 0x1000, Bytes(0x100, 0xC3), 0, pefix::kCode},
                         {".rsrc", va, tree, 0, pefix::kResources}});
  };
  Bytes wide = shared_tree(2000, 2000, 2000, 1000), deep = shared_tree(1, 1, 40, 4000);
  EXPECT_NE(error_of([&] {
              mvpack::read_resources(wide);
            }).find("more entries than its section can hold"),
            std::string::npos)
      << error_of([&] { mvpack::read_resources(wide); });
  EXPECT_NE(
      error_of([&] { mvpack::read_resources(deep); }).find("names more data than the file holds"),
      std::string::npos)
      << error_of([&] { mvpack::read_resources(deep); });
}

TEST(IconFiles, AreReadOrRefusedWithTheReason) {
  auto ico = [](uint16_t type, uint16_t count, const std::vector<Bytes> &images,
                uint32_t offset_shift = 0) {
    Bytes b;
    auto p16 = [&b](uint16_t v) {
      b.push_back((uint8_t)v);
      b.push_back((uint8_t)(v >> 8));
    };
    auto p32 = [&](uint32_t v) {
      p16((uint16_t)v);
      p16((uint16_t)(v >> 16));
    };
    p16(0);
    p16(type);
    p16(count);
    uint32_t offset = 6 + 16 * (uint32_t)images.size() + offset_shift;
    for (const Bytes &im : images) {
      b.insert(b.end(), {16, 16, 0, 0});
      p16(0); // planes and bit count left to the image, as some tools write them
      p16(0);
      p32((uint32_t)im.size());
      p32(offset);
      offset += (uint32_t)im.size();
    }
    for (const Bytes &im : images)
      b.insert(b.end(), im.begin(), im.end());
    return b;
  };
  Bytes dib(40 + 16 * 16 * 4 + 16 * 4, 0);
  pefix::wr32(dib, 0, 40);
  pefix::wr16(dib, 12, 1);
  pefix::wr16(dib, 14, 32);
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  std::vector<mvpack::IconImage> ok = mvpack::read_icon_file(ico(1, 2, {dib, png}));
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].bit_count, 32); // from the bitmap's header
  EXPECT_EQ(ok[0].planes, 1);
  EXPECT_EQ(ok[0].data, dib);
  EXPECT_TRUE(ok[1].png());
  EXPECT_EQ(ok[1].bit_count, 32);

  Bytes cut_short = ico(1, 3, {dib});
  cut_short.resize(30);
  struct Case {
    const char *what;
    Bytes file;
    const char *message;
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!'}, "not an icon file"},
      {"a cursor", ico(2, 1, {dib}), "a cursor file"},
      {"no images", ico(1, 0, {}), "holds no image"},
      {"directory cut short", cut_short, "cut short in its directory"},
      {"image past the end", ico(1, 1, {dib}, 100), "image 1 of 1 lies outside"},
      {"neither bitmap nor PNG", ico(1, 1, {Bytes(64, 'z')}), "neither a bitmap nor a PNG"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error_of([&] { mvpack::read_icon_file(c.file); }).find(c.message), std::string::npos)
        << error_of([&] { mvpack::read_icon_file(c.file); });
  }
}

TEST(VersionInfo, NumbersComeFromTheStringsAndNamesAreChecked) {
  struct Case {
    std::string text;
    std::vector<uint16_t> numbers; // empty: an error
  } cases[] = {
      {"2.1.0.7", {2, 1, 0, 7}},
      {"2,1", {2, 1}},
      {"3.0 beta", {3, 0}},
      {"65535.0.0.1", {65535, 0, 0, 1}},
      {" 4", {4}},
      {"10.", {10}},
      {"1.2.3.4.5", {}},
      {"65536", {}},
      {"beta 2", {}},
      {"", {}},
      {"99999999999", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.numbers.empty())
      EXPECT_NE(error_of([&] { mvpack::version_numbers(c.text); }), "(no error)");
    else
      EXPECT_EQ(mvpack::version_numbers(c.text), c.numbers);
  }
  mvpack::VersionInfo v = mvpack::version_info(
      {{"productname", "P"}, {"FILEVERSION", "1.2"}, {"Comments", "a"}, {"Comments", "b"}});
  EXPECT_EQ(v.strings, (std::vector<std::pair<std::string, std::string>>{
                           {"FileVersion", "1.2"}, {"ProductName", "P"}, {"Comments", "b"}}));
  EXPECT_EQ(std::vector<uint16_t>(v.product_version, v.product_version + 4),
            (std::vector<uint16_t>{1, 2, 0, 0})); // from FileVersion
  EXPECT_NE(error_of([] {
              mvpack::version_info({{"Version", "1"}});
            }).find("unknown version information \"Version\" (known: FileVersion"),
            std::string::npos);
}

// The stub keeps every resource but icon group 1, its images and an old version resource.
TEST(Restyle, ReplacesIconGroupOneAndTheVersionAndKeepsTheRest) {
  auto res = [](uint16_t type, uint16_t id, Bytes data, uint16_t lang = 0x407) {
    Resource r;
    r.type = ResourceKey(type);
    r.name = ResourceKey(id);
    r.language = lang;
    r.data = std::move(data);
    return r;
  };
  auto group = [](std::vector<uint16_t> ids) {
    Bytes g = {0, 0, 1, 0, (uint8_t)ids.size(), 0};
    for (uint16_t id : ids) {
      Bytes e = {16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, (uint8_t)id, 0};
      g.insert(g.end(), e.begin(), e.end());
    }
    return g;
  };
  std::vector<Resource> before = {res(3, 1, {'o', 'l', 'd', '1'}),
                                  res(3, 2, {'o', 'l', 'd', '2'}),
                                  res(3, 5, {'s', 'h', 'a', 'r', 'e', 'd'}),
                                  res(3, 6, {'o', 't', 'h', 'e', 'r'}),
                                  res(14, 1, group({1, 2, 5})),
                                  res(14, 2, group({5, 6})),
                                  res(24, 1, pefix::manifest("asInvoker"), 0x409),
                                  res(16, 1, {'v'}),
                                  res(16, 2, {'w'})};
  Bytes stub = pefix::image({{".text", 0x1000, Bytes(0x100, 0xC3), 0, pefix::kCode}});
  stub = mvpack::with_resources(stub, before);
  std::vector<mvpack::IconImage> icon(2);
  icon[0].width = icon[0].height = 32;
  icon[0].planes = 1;
  icon[0].bit_count = 32;
  icon[0].data = {'n', 'e', 'w', '1'};
  icon[1] = icon[0];
  icon[1].width = icon[1].height = 0; // 256
  icon[1].data = {'n', 'e', 'w', '2'};
  mvpack::VersionInfo version = mvpack::version_info({{"FileVersion", "1.0"}});
  std::vector<Resource> after = mvpack::read_resources(mvpack::restyle_stub(stub, &icon, &version));

  // Images 1 and 2 were group 1's alone and go; 5, which group 2 shares, stays. The new images
  // take the numbers that are free from 1 on.
  Bytes new_group = {0, 0, 1, 0, 2, 0};
  for (auto [size, id] : {std::pair<uint8_t, uint8_t>{32, 1}, {0, 2}}) {
    Bytes e = {size, size, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, id, 0};
    new_group.insert(new_group.end(), e.begin(), e.end());
  }
  std::vector<Resource> want = {res(3, 1, {'n', 'e', 'w', '1'}),
                                res(3, 2, {'n', 'e', 'w', '2'}),
                                res(3, 5, {'s', 'h', 'a', 'r', 'e', 'd'}),
                                res(3, 6, {'o', 't', 'h', 'e', 'r'}),
                                res(14, 1, new_group),
                                res(14, 2, group({5, 6})),
                                res(24, 1, pefix::manifest("asInvoker"), 0x409),
                                res(16, 1, mvpack::version_resource(version, 0x407))};
  EXPECT_TRUE(same(after, want));
}

// Builds with --icon, --version-info and --elevation: the stub copy's resources are written
// anew, the manifest in the new section gets the level, then come the stub CRC and the PE
// checksum over the whole file; the package verifies, and a description written by info
// --as-ini rebuilds it (the stub taken from the package brings its icon, version and level).
TEST(PackResources, BuildsWithIconAndVersionAndRebuildsFromTheDescription) {
  TempDir dir;
  Bytes stub = pefix::stub();
  put_file(dir / "stub.exe", stub);
  mkdir((dir / "in").c_str(), 0755);
  put_file(dir / "in/a.txt", std::string(3000, 'a'));
  Bytes dib(40 + 32 * 32 * 4 + 32 * 4, 0);
  pefix::wr32(dib, 0, 40);
  Bytes ico = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0};
  for (uint32_t v : {(uint32_t)dib.size(), 22u})
    for (int i = 0; i < 4; i++)
      ico.push_back((uint8_t)(v >> (8 * i)));
  ico.insert(ico.end(), dib.begin(), dib.end());
  put_file(dir / "p.ico", ico);

  std::string base =
      "build --stub " + sh_quote(dir / "stub.exe") + " --dir " + sh_quote(dir / "in");
  RunResult r =
      mvpack_run(base + " -o " + sh_quote(dir / "p.exe") + " --icon " + sh_quote(dir / "p.ico") +
                 " --version-info FileVersion=3.2.1 --version-info "
                 "'ProductName=Größe' --elevation admin");
  ASSERT_EQ(r.rc, 0) << r.out;
  Bytes pkg = get_file(dir / "p.exe");
  Params p = params_of(pkg);
  EXPECT_EQ(p.crc, expected_crc(pkg, p, true));
  EXPECT_EQ(p.flags & FLAG_CRC_SKIPS_HEADERS, (uint32_t)FLAG_CRC_SKIPS_HEADERS);
  std::optional<mvpack::PeHeaders> pe = mvpack::read_pe(pkg);
  ASSERT_TRUE(pe);
  EXPECT_EQ(pefix::rd32(pkg, pe->checksum_offset), mvpack::pe_checksum(pkg, pe->checksum_offset));
  EXPECT_GT(p.config, stub.size()); // the resources grew the stub
  EXPECT_EQ(mvpack_run("verify " + sh_quote(dir / "p.exe")).rc, 0);
  std::vector<Resource> got = mvpack::read_resources(Bytes(pkg.begin(), pkg.begin() + p.config));
  size_t icons = 0, versions = 0, manifests = 0;
  for (const Resource &res : got) {
    icons += res.type.id == 3 && res.data == dib;
    versions += res.type.id == 16;
    manifests += res.type.id == 24 && res.data == pefix::manifest("requireAdministrator");
  }
  EXPECT_EQ(icons, 1u);
  EXPECT_EQ(versions, 1u);
  EXPECT_EQ(manifests, 1u);

  r = mvpack_run("info --as-ini " + sh_quote(dir / "p.exe") + " > " + sh_quote(dir / "p.ini"));
  ASSERT_EQ(r.rc, 0) << r.out;
  r = mvpack_run("build " + sh_quote(dir / "p.ini") + " --dir " + sh_quote(dir / "in") + " -o " +
                 sh_quote(dir / "again.exe"));
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(get_file(dir / "again.exe"), pkg);

  // Mistakes in the icon and the version information name what is wrong; nothing is written.
  put_file(dir / "text.ico", std::string("not an icon"));
  Bytes png_ico = ico;
  png_ico.resize(22);
  png_ico[14] = 12;
  png_ico[15] = png_ico[16] = png_ico[17] = 0;
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  png_ico.insert(png_ico.end(), png.begin(), png.end());
  put_file(dir / "png.ico", png_ico);
  struct Case {
    std::string args;
    int rc;
    std::string message;
  } cases[] = {
      {"--icon " + sh_quote(dir / "text.ico"), 1, "\"" + dir / "text.ico" + "\": not an icon file"},
      {"--icon " + sh_quote(dir / "none.ico"), 1, "cannot read \"" + dir / "none.ico" + "\""},
      {"--version-info Version=1", 2, "--version-info: unknown name \"Version\""},
      {"--version-info FileVersion=neu", 2, "version \"neu\" does not start with a number"},
      {"--version-info FileVersion", 2, "--version-info takes KEY=VALUE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    r = mvpack_run(base + " -o " + sh_quote(dir / "bad.exe") + " " + c.args);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir / "bad.exe"));
  }
  r = mvpack_run(base + " -o " + sh_quote(dir / "png.exe") + " --icon " +
                 sh_quote(dir / "png.ico"));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("warning: the icon \"" + dir / "png.ico" + "\" holds PNG images only"),
            std::string::npos)
      << r.out;
}
