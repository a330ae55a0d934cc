// The mvpack command line: building, info, help, and bad input that must leave nothing behind.
#include "test_pack_util.h"
#include "pack/options.h"
#include "stub/params.h"

#include <dirent.h>
#include <set>

using namespace packtest;

namespace {

const std::string kMvpack = MV_BINARY_DIR "/pack/mvpack";

RunResult mvpack_run(const std::string &args) {
  return run(sh_quote(kMvpack) + " " + args);
}

std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Inputs shared by the tests: a stub, a folder, an Info-ZIP archive.
struct CliFixture {
  TempDir dir;
  std::string stub = dir / "stub.exe", src = dir / "src", zip = dir / "in.zip", out = dir / "out";
  CliFixture() {
    put_file(stub, fake_stub());
    mkdir(src.c_str(), 0755);
    put_file(src + "/SETUP.EXE", pseudo_random(3000, 1));
    put_file(src + "/readme.txt", std::string(2000, 'r'));
    RunResult r = run("cd " + sh_quote(src) + " && zip -q -X ../in.zip SETUP.EXE readme.txt");
    EXPECT_EQ(r.rc, 0) << r.out;
    mkdir(out.c_str(), 0755);
  }
  std::string base() const { return "build --stub " + sh_quote(stub) + " "; }
};

} // namespace

TEST(PackCli, EachFlagOptionSetsItsBit) {
  CliFixture fx;
  const std::pair<const char *, uint32_t> flags[] = {
      {"--wait-for-helper", 0x4},
      {"--has-title", 0x10},
      {"--wait-mode", 0x40},
      {"--ask-password", 0x100},
      {"--auto-start", 0x200},
      {"--crc-skips-headers", 0x800},
      {"--info-ellipsis", 0x2000},
      {"--stub-volumes", 0x8000},
      {"--shell-launch", 0x10000},
      {"--resolve-shell", 0x20000},
      {"--title-as-caption", 0x40000},
      {"--prompt-asks", 0x80000},
      {"--prompt-ok-cancel", 0x100000},
      {"--flags 0x80000001", 0x80000001},
  };
  std::string pkg = fx.out + "/p.exe";
  for (const auto &f : flags) {
    SCOPED_TRACE(f.first);
    RunResult r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(pkg) +
                             " " + f.first);
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(params_of(get_file(pkg)).flags, f.second);
  }
}

// Build from a folder with texts from a file and the command line, then read it with info, unzip
// and 7-Zip.
TEST(PackCli, BuildsAPackageThatInfoAndOtherToolsAccept) {
  CliFixture fx;
  put_file(fx.dir / "texts.cfg", std::string("# Texte\n"
                                             "info-text = Erste Zeile\\nZweite Zeile\n"
                                             "setup-command = SETUP.EXE\n"
                                             "title = aus der Datei\n"
                                             "start-prompt = Jetzt installieren?\n"));
  std::string pkg = fx.out + "/SETUP.EXE";
  RunResult r =
      mvpack_run(fx.base() + "--dir " + sh_quote(fx.src) + " -o " + sh_quote(pkg) + " --config " +
                 sh_quote(fx.dir / "texts.cfg") +
                 " --title 'Größe' --dialog-text \"$(printf 'zwei\\nZeilen')\" --helper _ISDEL"
                 " --wait-for-helper --prompt-asks --build-info 'b 1' --second-command=ZWEI.EXE");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("2 members"), std::string::npos) << r.out;
  Bytes b = get_file(pkg);
  Params p = params_of(b);
  EXPECT_EQ(p.flags, FLAG_WAIT_FOR_HELPER | FLAG_HAS_TITLE | FLAG_PROMPT_ASKS);
  EXPECT_EQ(p.crc, expected_crc(b, p, false));
  EXPECT_EQ(p.helper.substr(0, 7), std::string("_ISDEL\0", 7));
  EXPECT_EQ(config_strings(b), (std::vector<std::string>{"Erste Zeile\r\nZweite Zeile", "SETUP.EXE",
                                                         "ZWEI.EXE", "", "zwei\r\nZeilen",
                                                         "Gr\xF6\xDF"
                                                         "e",
                                                         "Jetzt installieren?", "b 1"}));

  r = mvpack_run("info " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  for (const char *s : {"wait-for-helper has-title prompt-asks", "\"_ISDEL\"", "\"Größe\"",
                        "\"Erste Zeile\\nZweite Zeile\"", "2 members", "result                OK"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  r = run("unzip -t " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run("7z t " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(listing(fx.out), std::vector<std::string>{"SETUP.EXE"}); // no temporary files left

  // A damaged package: info says what is wrong and fails.
  b[100] ^= 0xFF;
  put_file(fx.out + "/bad.exe", b);
  r = mvpack_run("info " + sh_quote(fx.out + "/bad.exe"));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("stub CRC mismatch"), std::string::npos) << r.out;
}

// Every refusal: a message, exit code 1 (2 for wrong usage), and the old output untouched with no
// temporary file beside it.
TEST(PackCli, BadInputLeavesNoOutputBehind) {
  CliFixture fx;
  Bytes stub = fake_stub();
  Bytes no_pe = stub;
  no_pe[0x80] = 'X';
  put_file(fx.dir / "nope.exe", no_pe);
  Bytes no_sig = stub;
  no_sig[2001] = 'x';
  put_file(fx.dir / "nosig.exe", no_sig);
  Bytes twice = stub;
  memcpy(&twice[3000], kSig, 8);
  put_file(fx.dir / "twice.exe", twice);
  put_file(fx.dir / "text.zip", std::string("just text, no archive"));
  Bytes zip = get_file(fx.zip);
  Bytes z64 = zip;
  z64[z64.size() - 22 + 8] = z64[z64.size() - 22 + 9] = 0xFF;
  z64[z64.size() - 22 + 10] = z64[z64.size() - 22 + 11] = 0xFF;
  put_file(fx.dir / "z64.zip", z64);
  Bytes multi = zip;
  multi[multi.size() - 22 + 4] = 1;
  put_file(fx.dir / "multi.zip", multi);
  std::string longname = fx.dir / "long";
  mkdir(longname.c_str(), 0755);
  mkdir((longname + "/" + std::string(200, 'd')).c_str(), 0755);
  put_file(longname + "/" + std::string(200, 'd') + "/" + std::string(70, 'f'), std::string("x"));
  std::string euro = fx.dir / "euro";
  mkdir(euro.c_str(), 0755);
  put_file(euro + "/\xE2\x82\xAC.txt", std::string("x"));

  // Texts at their full lengths that hardly compress.
  std::string noise_cfg;
  uint32_t seed = 1;
  for (auto kv : {std::pair<const char *, int>{"info-text", 515},
                  {"setup-command", 64},
                  {"second-command", 64},
                  {"dialog-text", 256},
                  {"title", 64},
                  {"start-prompt", 513},
                  {"build-info", 511}}) {
    noise_cfg += std::string(kv.first) + " = ";
    for (uint8_t b : pseudo_random(kv.second, seed++)) {
      char c = (char)('!' + b % 93); // printable, shifted past the backslash
      noise_cfg += c >= '\\' ? (char)(c + 1) : c;
    }
    noise_cfg += "\n";
  }
  put_file(fx.dir / "noise.cfg", noise_cfg);

  std::string st = sh_quote(fx.stub), z = sh_quote(fx.zip), d = sh_quote(fx.src);
  auto q = [&](const std::string &n) { return sh_quote(fx.dir / n); };
  struct Case {
    std::string args;
    int rc;
    const char *message;
  };
  const Case cases[] = {
      {"--stub " + q("missing.exe") + " --zip " + z, 1, "cannot read"},
      {"--stub " + q("nope.exe") + " --zip " + z, 1, "not a 32-bit Windows program"},
      {"--stub " + q("nosig.exe") + " --zip " + z, 1, "holds no parameter block"},
      {"--stub " + q("twice.exe") + " --zip " + z, 1, "occurs 2 times"},
      {"--stub " + st + " --zip " + q("text.zip"), 1, "not a ZIP archive"},
      {"--stub " + st + " --zip " + q("z64.zip"), 1, "ZIP64"},
      {"--stub " + st + " --zip " + q("multi.zip"), 1, "multi-disk"},
      {"--stub " + st + " --zip " + q("missing.zip"), 1, "cannot read"},
      {"--stub " + st + " --dir " + q("missing"), 1, "does not exist"},
      {"--stub " + st + " --dir " + q("long"), 1, "at most 263"},
      {"--stub " + st + " --dir " + q("euro") + " --names cp850", 1, "code page 850"},
      {"--stub " + st + " --zip " + z + " --title " + std::string(65, 't'), 1,
       "title text (title) is 65 bytes long; at most 64 fit"},
      {"--stub " + st + " --zip " + z + " --config " + q("noise.cfg"), 1, "compresses to"},
      {"--stub " + st + " --zip " + z + " --dialog-text '\xE2\x94\x80'", 1, "code page 1252"},
      {"--stub " + st + " --zip " + z + " --helper TOOLONGNAME", 1, "at most 9 fit"},
      {"--stub " + st + " --zip " + z + " --password " + std::string(255, 'p'), 1, "at most 254"},
      {"--stub " + st + " --zip " + z + " --config " + q("missing.cfg"), 1, "cannot read"},
      {"--stub " + st + " --zip " + z + " --span 100", 1, "too small"},
      {"--stub " + st + " --zip " + z + " --frobnicate", 2, "unknown option"},
      {"--zip " + z, 2, "missing --stub"},
      {"--stub " + st + " --zip " + z + " --dir " + d, 2, "exactly one of --dir and --zip"},
      {"--stub " + st + " --zip " + z + " --flags xyz", 2, "not a number"},
      {"--stub " + st + " --zip " + z + " --no-config --title x", 2, "cannot be combined"},
      {"--stub " + st + " --zip " + z + " --no-crc=yes", 2, "--no-crc takes no value"},
      {"--stub " + st + " --zip " + z + " --has-title=1", 2, "--has-title takes no value"},
  };
  std::string pkg = fx.out + "/p.exe";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    put_file(pkg, std::string("old package"));
    RunResult r = mvpack_run("build " + c.args + " -o " + sh_quote(pkg));
    EXPECT_EQ(r.rc, c.rc) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    Bytes now = get_file(pkg);
    EXPECT_EQ(std::string(now.begin(), now.end()), "old package");
    EXPECT_EQ(listing(fx.out), std::vector<std::string>{"p.exe"});
  }
  RunResult r = mvpack_run("info " + sh_quote(fx.zip));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("no parameter block"), std::string::npos) << r.out;
  r = mvpack_run("unpack x");
  EXPECT_EQ(r.rc, 2);
}

// The parser takes the first row of a name; a second row of the same name would never be used.
TEST(PackCli, EveryOptionHasANameOfItsOwn) {
  std::set<std::string> seen;
  for (const mvpack::Option &o : mvpack::build_options()) {
    EXPECT_TRUE(seen.insert("--" + o.name).second) << o.name;
    if (o.letter)
      EXPECT_TRUE(seen.insert(std::string{'-', o.letter}).second) << o.letter;
  }
}

TEST(PackCli, HelpNamesEveryOption) {
  RunResult r = mvpack_run("--help");
  EXPECT_EQ(r.rc, 0);
  for (const mvpack::FlagName &f : mvpack::flag_names())
    EXPECT_NE(r.out.find(std::string("--") + f.name), std::string::npos) << f.name;
  for (const char *opt :
       {"--stub",           "--dir",         "--zip",    "--info-text",    "--setup-command",
        "--second-command", "--dialog-text", "--title",  "--start-prompt", "--build-info",
        "--config",         "--no-config",   "--helper", "--incomplete",   "--no-crc",
        "--no-end-check",   "--password",    "--span",   "--flags",        "--volume-name",
        "--total-size",     "mvpack info"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(mvpack_run("build --help").rc, 0);
  r = mvpack_run("");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("--help"), std::string::npos);
}

TEST(PackCli, SpanWritesDiskFoldersWithLabels) {
  CliFixture fx;
  std::string set = fx.out + "/set";
  RunResult r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(set) +
                           " --span 6000 --volume-name INSTALL --setup-command SETUP.EXE");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("wrote 2 disks"), std::string::npos) << r.out;
  EXPECT_EQ(listing(set), (std::vector<std::string>{"disk1", "disk2"}));
  EXPECT_EQ(listing(set + "/disk1"),
            (std::vector<std::string>{".windows-label", "INSTALL.EXE", "INSTALL.ZIP"}));
  EXPECT_EQ(listing(set + "/disk2"), (std::vector<std::string>{".windows-label", "INSTALL.ZIP"}));
  Bytes label = get_file(set + "/disk2/.windows-label");
  EXPECT_EQ(std::string(label.begin(), label.end()), "PKBACK# 002");
  Params p = params_of(get_file(set + "/disk1/INSTALL.EXE"));
  EXPECT_EQ(p.flags, FLAG_SPANNED);
  r = mvpack_run("info " + sh_quote(set + "/disk1/INSTALL.EXE"));
  EXPECT_EQ(r.rc, 0) << r.out;

  // Building again replaces the earlier set; a folder with other files is left alone.
  r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(set) +
                 " --span 20000 --stub-volumes");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(listing(set), std::vector<std::string>{"disk1"});
  EXPECT_EQ(listing(set + "/disk1"), (std::vector<std::string>{".windows-label", "SETUP.EXE"}));
  put_file(set + "/notes.txt", std::string("mine"));
  r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(set) +
                 " --span 20000");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("holds other files"), std::string::npos) << r.out;
  EXPECT_TRUE(exists(set + "/notes.txt"));
  EXPECT_EQ(listing(fx.out), std::vector<std::string>{"set"});
}
