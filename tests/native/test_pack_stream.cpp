// Building from a folder: the streaming writer against the in-memory one, names in code page 850
// and UTF-8 read back by other tools, time stamps, links, and the checks made before any file is
// read.
#include "test_pack_util.h"
#include "pack/stream.h"
#include "stub/params.h"

#include <map>
#include <set>
#include <sys/time.h>

using namespace packtest;
using mvpack::BuildOptions;
using mvpack::Error;

namespace {

template <class F> std::string error_of(F f) {
  try {
    f();
  } catch (const Error &e) {
    return e.what();
  }
  return "(no error)";
}

void set_mtime(const std::string &path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  utimes(path.c_str(), tv);
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  std::string name, saved;
  bool had;
  ScopedEnv(const char *n, const char *value) : name(n) {
    const char *old = getenv(n);
    had = old != nullptr;
    saved = had ? old : "";
    setenv(n, value, 1);
    tzset();
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), saved.c_str(), 1);
    else
      unsetenv(name.c_str());
    tzset();
  }
};

// The members of a ZIP file as Python's zipfile reads them, one line each:
// name|UTF-8 flag|method|DOS time|extra fields (UT=unix time, up=Unicode path)|CRC ok
std::vector<std::string> python_members(const std::string &zip, const std::string &pw = "") {
  const char *script = R"(
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
pw = sys.argv[2].encode() if len(sys.argv) > 2 else None
for i in z.infolist():
    ex, p, parts = i.extra, 0, []
    while p + 4 <= len(ex):
        tag, n = struct.unpack_from('<HH', ex, p)
        body = ex[p + 4:p + 4 + n]
        if tag == 0x5455:
            parts.append('UT=%d' % struct.unpack_from('<i', body, 1)[0])
        elif tag == 0x7075:
            parts.append('up=' + body[5:].decode('utf-8'))
        else:
            parts.append('%04x' % tag)
        p += 4 + n
    ok = 'dir' if i.is_dir() else 'ok' if len(z.read(i, pwd=pw)) == i.file_size else 'BAD'
    print('%s|%d|%d|%04d-%02d-%02d %02d:%02d:%02d|%s|%s' % ((i.filename, i.flag_bits >> 11 & 1,
          i.compress_type) + i.date_time + (' '.join(parts), ok)))
)";
  RunResult r = run("python3 -c " + sh_quote(script) + " " + sh_quote(zip) +
                    (pw.empty() ? "" : " " + sh_quote(pw)));
  EXPECT_EQ(r.rc, 0) << r.out;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// Python read the member whole (or it is a folder).
bool read_back(const std::string &line) {
  return line.size() > 3 && (line.compare(line.size() - 3, 3, "|ok") == 0 ||
                             line.compare(line.size() - 4, 4, "|dir") == 0);
}

// A folder with members of one and of several pieces, compressible and not, empty files and
// folders, and names in code page 850 and UTF-8.
struct Tree {
  TempDir dir;
  std::string src = dir / "src", stub = dir / "stub.exe", out = dir / "out.exe";
  Bytes text, noise;
  Tree() {
    put_file(stub, fake_stub());
    for (const char *d : {"", "/small", "/leer"})
      mkdir((src + d).c_str(), 0755);
    std::string t;
    for (int i = 0; t.size() < 2600000; i++)
      t += "Zeile " + std::to_string(i * 7919 % 100003) + " der Testdaten\n";
    text.assign(t.begin(), t.end());
    noise = pseudo_random(2300000, 9); // three pieces that do not shrink
    put_file(src + "/big.txt", text);
    put_file(src + "/noise.bin", noise);
    put_file(src + "/small/a.txt", std::string("klein"));
    put_file(src + "/small/zero", std::string());
    put_file(src + "/Kap\xC4\xB1.txt", std::string("Kapı"));    // ı: in 850, not in 1252
    put_file(src + "/\xC3\xA4rger.txt", std::string(300, 'a')); // ärger.txt
  }
  BuildOptions options() const {
    BuildOptions b;
    b.stub_path = stub;
    b.input_dir = src;
    b.output = out;
    return b;
  }
};

} // namespace

// Whatever the number of workers, the package is the one the in-memory writer makes from the
// same members; other tools read every member back.
TEST(PackStream, SameBytesOnAnyNumberOfThreadsAsTheInMemoryWriter) {
  Tree t;
  mvpack::PackageOptions defaults; // what build() asks for without options
  defaults.flags = FLAG_CRC_SKIPS_HEADERS;
  for (int level : {0, 6, 9}) {
    Bytes expected = mvpack::wrap(
        fake_stub(), mvpack::make_zip(mvpack::members_from_folder(t.src, level)), defaults);
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads");
      BuildOptions b = t.options();
      b.level = level;
      b.threads = threads;
      mvpack::BuildResult r = mvpack::build(b);
      EXPECT_EQ(r.members, 7u);
      Bytes got = get_file(t.out);
      EXPECT_EQ(r.bytes, got.size());
      ASSERT_TRUE(got == expected) << got.size() << " bytes, want " << expected.size();
    }
    RunResult r = run("unzip -tq " + sh_quote(t.out));
    EXPECT_EQ(r.rc, 0) << r.out;
    for (const std::string &m : python_members(t.out)) {
      EXPECT_TRUE(read_back(m)) << m;
      std::string method = m.substr(m.find('|') + 2, 3);
      if (level == 0 || m.rfind("noise.bin|", 0) == 0) // not smaller when deflated: stored
        EXPECT_EQ(method, "|0|") << m;
      else if (m.rfind("big.txt|", 0) == 0)
        EXPECT_EQ(method, "|8|") << m;
    }
  }
  Bytes pkg = get_file(t.out);
  mvpack::Report rep = mvpack::inspect(pkg);
  EXPECT_TRUE(rep.ok) << rep.text;
  EXPECT_EQ(params_of(pkg).total, t.text.size() + t.noise.size() + 5 + 5 + 300);
}

// Encryption happens after a member is written (its CRC comes last); members of several pieces,
// deflated or stored, decrypt with other tools.
TEST(PackStream, EncryptedMembersOfSeveralPiecesDecrypt) {
  Tree t;
  BuildOptions b = t.options();
  b.password = "geheim";
  b.threads = 2;
  mvpack::build(b);
  EXPECT_EQ(params_of(get_file(t.out)).flags, FLAG_ASK_PASSWORD | FLAG_CRC_SKIPS_HEADERS);
  RunResult r = run("unzip -tq -P geheim " + sh_quote(t.out));
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run("unzip -p -P geheim " + sh_quote(t.out) + " noise.bin | cmp - " +
          sh_quote(t.src + "/noise.bin"));
  EXPECT_EQ(r.rc, 0) << r.out;
  for (const std::string &m : python_members(t.out, "geheim"))
    EXPECT_TRUE(read_back(m)) << m;
}

// A file of 4 GiB or more, or a total past the total size field, is refused from the sizes
// alone (the files here are sparse: reading them would take long), together with every other
// problem of the folder, and nothing is written.
TEST(PackStream, SizesAreCheckedBeforeAnyFileIsRead) {
  struct Case {
    std::vector<std::pair<std::string, off_t>> files;
    std::vector<const char *> messages;
  };
  const Case cases[] = {
      {{{"huge.bin", 0xFFFFFFFFll}}, {"\"huge.bin\" is 4 GiB or larger"}},
      {{{"a.bin", 3000000000ll}, {"b.bin", 2000000000ll}},
       {"the files add up to 500", "; the total size field holds at most 4 GiB - 1"}},
      {{{"huge.bin", 5000000000ll}, {"x:y", 1}},
       {"2 problems", "\"huge.bin\" is 4 GiB or larger", "\"x:y\" holds a character"}},
  };
  for (const Case &c : cases) {
    Tree t;
    for (const auto &f : c.files) {
      std::string p = t.src + "/" + f.first;
      put_file(p, std::string());
      ASSERT_EQ(truncate(p.c_str(), f.second), 0);
    }
    put_file(t.out, std::string("old"));
    std::string err = error_of([&] { mvpack::build(t.options()); });
    for (const char *m : c.messages)
      EXPECT_NE(err.find(m), std::string::npos) << err;
    EXPECT_EQ(get_file(t.out), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(run("ls -A " + sh_quote(t.dir.path)).out, "out.exe\nsrc\nstub.exe\n");
  }
}

// A file cut short while the build reads it makes the build fail and write nothing. Workers
// read at most a few pieces ahead of the writer, so the cut made at the first progress report
// always lands in a piece not read yet.
TEST(PackStream, AFileThatChangesWhilePackedIsAnError) {
  TempDir dir;
  std::string src = dir / "src", big = dir / "src/big.bin";
  mkdir(src.c_str(), 0755);
  put_file(big, pseudo_random(12u << 20, 5));
  put_file(dir / "stub.exe", fake_stub());
  put_file(dir / "out.exe", std::string("old"));
  BuildOptions b;
  b.stub_path = dir / "stub.exe";
  b.input_dir = src;
  b.output = dir / "out.exe";
  b.threads = 1;
  b.progress = [&](const mvpack::Progress &) { truncate(big.c_str(), 1u << 20); };
  EXPECT_EQ(error_of([&] { mvpack::build(b); }),
            "\"" + big + "\" changed while it was being packed");
  EXPECT_EQ(get_file(dir / "out.exe"), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(run("ls -A " + sh_quote(dir.path)).out, "out.exe\nsrc\nstub.exe\n");
}

// ---- names -------------------------------------------------------------------------------------

// A name goes into code page 850 when the stub's conversion to the ANSI code page 1252 keeps it,
// otherwise into UTF-8 with bit 11. unzip and Python show every name as it was.
TEST(PackNames, Cp850WhereTheStubKeepsTheNameUtf8Elsewhere) {
  struct Case {
    const char *rel;
    std::string stored; // empty: the name itself, as UTF-8
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"\xC3\xA4rger.txt", "\x84rger.txt"}, // ärger: 850 and 1252
      {"\xC6\x92.txt", "\x9F.txt"},         // ƒ: 850 and 1252
      {"Kap\xC4\xB1.txt", ""},              // Kapı: ı is in 850 only
      {"box\xE2\x94\x80.txt", ""},          // box-drawing ─: 850 only
      {"\xE2\x82\xAC"
       "uro.txt",
       ""},                                                                      // €: 1252 only
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", ""}, // 日本/テスト
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt", ""}, // Ελληνικά
      {"emoji \xF0\x9F\x98\x80.txt", ""}, // outside the BMP
  };
  Tree t;
  std::string src = t.dir / "names";
  mkdir(src.c_str(), 0755);
  mkdir((src + "/\xE6\x97\xA5\xE6\x9C\xAC").c_str(), 0755);
  for (const Case &c : cases)
    put_file(src + "/" + c.rel, std::string(c.rel));
  std::vector<mvpack::SourceEntry> es = mvpack::scan_folder(src, {});
  ASSERT_EQ(es.size(), std::size(cases));
  std::map<std::string, const mvpack::SourceEntry *> by_rel;
  for (const auto &e : es)
    by_rel[e.rel] = &e;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rel);
    const mvpack::SourceEntry *e = by_rel.at(c.rel);
    EXPECT_EQ(e->utf8, c.stored.empty());
    EXPECT_EQ(e->name, c.stored.empty() ? std::string(c.rel) : c.stored);
  }

  BuildOptions b = t.options();
  b.input_dir = src;
  mvpack::build(b);
  std::set<std::string> want, up;
  for (const Case &c : cases) {
    want.insert(c.rel);
    if (!c.stored.empty() && c.stored != c.rel)
      up.insert(c.rel);
  }
  // unzip takes bit 11 and the Unicode path field.
  RunResult r = run("LC_ALL=C.UTF-8 unzip -Z1 " + sh_quote(t.out));
  ASSERT_EQ(r.rc, 0) << r.out;
  std::set<std::string> got;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    got.insert(l);
  EXPECT_EQ(got, want);
  // Python takes bit 11 (and reads names without it as code page 437, which agrees here).
  for (const std::string &m : python_members(t.out)) {
    std::string name = m.substr(0, m.find('|'));
    SCOPED_TRACE(m);
    EXPECT_TRUE(want.count(name));
    bool is_utf8 = by_rel.at(name)->utf8;
    EXPECT_EQ(m.substr(name.size(), 3), is_utf8 ? "|1|" : "|0|");
    EXPECT_NE(m.find("UT="), std::string::npos);
    EXPECT_EQ(m.find("up=" + name) != std::string::npos, up.count(name) == 1);
  }

  // For the Windows 95 family: every name that needs UTF-8 is refused, each one named.
  b.oem_names_only = true;
  std::string err = error_of([&] { mvpack::build(b); });
  EXPECT_NE(err.find("6 problems"), std::string::npos) << err;
  EXPECT_NE(err.find("U+0131 (\"\xC4\xB1\") would change"), std::string::npos) << err;
  EXPECT_NE(err.find("U+20AC (\"\xE2\x82\xAC\") has no place in code page 850"), std::string::npos)
      << err;
  EXPECT_NE(err.find("emoji"), std::string::npos) << err;
}

// Every bad name of a folder is reported in one go, not only the first.
TEST(PackNames, ReportsEveryNameTheStubCannotTake) {
  TempDir dir;
  std::string src = dir / "src";
  mkdir(src.c_str(), 0755);
  mkdir((src + "/...").c_str(), 0755);
  mkdir((src + "/" + std::string(200, 'd')).c_str(), 0755);
  put_file(src + "/a:b.txt", std::string("x"));
  put_file(src + "/frage?.txt", std::string("x"));
  put_file(src + "/.../x.txt", std::string("x"));
  put_file(src + "/bad\xFF.txt", std::string("x"));
  put_file(src + "/" + std::string(200, 'd') + "/" + std::string(63, 'f'), std::string("x"));
  put_file(src + "/" + std::string(200, 'd') + "/" + std::string(62, 'g'), std::string("fits"));
  put_file(src + "/good.txt", std::string("x"));
  std::string err = error_of([&] { mvpack::scan_folder(src, {}); });
  for (const std::string &m :
       {std::string("5 problems"), std::string("\"a:b.txt\" holds a character"),
        std::string("\"frage?.txt\" holds a character"),
        std::string("\".../x.txt\": the stub refuses the name: \"...\" leads out"),
        std::string("malformed UTF-8"), std::string("is 264 bytes long")})
    EXPECT_NE(err.find(m), std::string::npos) << m << "\n" << err;
  EXPECT_EQ(err.find("good.txt"), std::string::npos) << err;
  EXPECT_EQ(err.find(std::string(62, 'g')), std::string::npos) << err;
}

// Time stamps: the DOS time in local time, the extended timestamp in UTC, both capped by
// SOURCE_DATE_EPOCH, so two builds of a touched tree give the same package.
TEST(PackNames, TimeStampsAreCappedBySourceDateEpoch) {
  ScopedEnv tz("TZ", "UTC");
  Tree t;
  std::string src = t.dir / "times";
  mkdir(src.c_str(), 0755);
  put_file(src + "/old.txt", std::string("alt"));
  put_file(src + "/new.txt", std::string("neu"));
  set_mtime(src + "/old.txt", 1049522828); // 2003-04-05 06:07:08
  set_mtime(src + "/new.txt", 1893456000); // 2030-01-01
  BuildOptions b = t.options();
  b.input_dir = src;
  mvpack::build(b);
  EXPECT_EQ(python_members(t.out),
            (std::vector<std::string>{"new.txt|0|0|2030-01-01 00:00:00|UT=1893456000|ok",
                                      "old.txt|0|0|2003-04-05 06:07:08|UT=1049522828|ok"}));
  {
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1262304001"); // 2010-01-01 00:00:01
    mvpack::build(b);
    Bytes first = get_file(t.out);
    EXPECT_EQ(python_members(t.out),
              (std::vector<std::string>{"new.txt|0|0|2010-01-01 00:00:02|UT=1262304001|ok",
                                        "old.txt|0|0|2003-04-05 06:07:08|UT=1049522828|ok"}));
    set_mtime(src + "/new.txt", 1893456999);
    mvpack::build(b);
    EXPECT_TRUE(get_file(t.out) == first);
  }
  ScopedEnv bad("SOURCE_DATE_EPOCH", "gestern");
  EXPECT_NE(error_of([&] { mvpack::build(b); }).find("SOURCE_DATE_EPOCH=gestern"),
            std::string::npos);
}

// An existing archive keeps its UTF-8 names; names without bit 11 are taken as code page 850 and
// must survive the stub's conversion. Every bad name is reported.
TEST(PackNames, ArchiveNamesAreCheckedAsTheStubReadsThem) {
  Tree t;
  auto archive = [&](const std::vector<std::pair<std::string, uint16_t>> &names) {
    mvpack::ZipWriter w;
    for (const auto &n : names) {
      mvpack::ZipMember m;
      m.name = n.first;
      m.flags = n.second;
      m.data = {'x'};
      m.method = 0;
      w.add(m);
    }
    put_file(t.dir / "in.zip", w.finish());
  };
  BuildOptions b = t.options();
  b.input_dir.clear();
  b.input_zip = t.dir / "in.zip";
  archive({{"gr\xC3\xBC\xC3\x9F.txt", mvpack::GP_UTF8}, {"\x84rger.txt", 0}});
  mvpack::build(b);
  Bytes zip = get_file(b.input_zip), pkg = get_file(t.out);
  EXPECT_NE(std::search(pkg.begin(), pkg.end(), zip.begin(), zip.begin() + 100), pkg.end());
  b.oem_names_only = true;
  EXPECT_NE(error_of([&] { mvpack::build(b); }).find("has a UTF-8 name; --names cp850"),
            std::string::npos);
  b.oem_names_only = false;

  archive({{"ok.txt", 0},
           {"Kap\xD5.txt", 0},
           {"gr\xC3\xBC\xC3\x9F.txt", 0},
           {"a\x01.txt", 0},
           {"bad\xFF.txt", mvpack::GP_UTF8},
           {"../up.txt", 0}});
  std::string err = error_of([&] { mvpack::build(b); });
  for (const char *m :
       {"5 names", "U+0131 (\"\xC4\xB1\") would change", "looks like UTF-8 without the UTF-8 flag",
        "holds a character", "flagged as UTF-8 but is not",
        "\"../up.txt\": the stub refuses the name: \"..\" leads out"})
    EXPECT_NE(err.find(m), std::string::npos) << m << "\n" << err;
  EXPECT_EQ(err.find("ok.txt"), std::string::npos) << err;
}

// ---- links -------------------------------------------------------------------------------------

// Links inside the folder are followed; links out of it are refused unless asked for, dangling
// links and loops always, each one named.
TEST(PackLinks, LinksOutOfTheFolderAreRefusedUnlessAsked) {
  TempDir dir;
  std::string src = dir / "src", outside = dir / "outside";
  for (std::string d : {src, src + "/sub", outside, outside + "/dir"})
    mkdir(d.c_str(), 0755);
  put_file(src + "/in.txt", std::string("drinnen"));
  put_file(outside + "/secret.key", std::string("geheim"));
  put_file(outside + "/dir/x.txt", std::string("x"));
  ASSERT_EQ(symlink("in.txt", (src + "/link-in").c_str()), 0);
  ASSERT_EQ(symlink("../in.txt", (src + "/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("../outside/secret.key", (src + "/key.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (src + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (src + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("..", (src + "/sub/loop").c_str()), 0);

  std::string err = error_of([&] { mvpack::scan_folder(src, {}); });
  for (const char *m :
       {"4 problems", "\"key.txt\" is a symbolic link to", "\"dirlink\" is a symbolic link to",
        "(--follow-links packs it)", "\"dangling\" is a symbolic link whose target does not exist",
        "\"sub/loop\" is a symbolic link to a folder that holds it"})
    EXPECT_NE(err.find(m), std::string::npos) << m << "\n" << err;

  auto names = [](const std::vector<mvpack::SourceEntry> &es) {
    std::vector<std::string> n;
    for (const auto &e : es)
      n.push_back(e.rel + "=" + std::to_string(e.size));
    return n;
  };
  unlink((src + "/dangling").c_str());
  unlink((src + "/sub/loop").c_str());
  mvpack::ScanOptions follow;
  follow.follow_links = true;
  EXPECT_EQ(names(mvpack::scan_folder(src, follow)),
            (std::vector<std::string>{"dirlink/dir/x.txt=1", "dirlink/secret.key=6", "in.txt=7",
                                      "key.txt=6", "link-in=7", "sub/up=7"}));
  unlink((src + "/key.txt").c_str());
  unlink((src + "/dirlink").c_str());
  EXPECT_EQ(names(mvpack::scan_folder(src, {})),
            (std::vector<std::string>{"in.txt=7", "link-in=7", "sub/up=7"}));
}
