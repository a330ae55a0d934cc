// The mvpack command line: building, info, help, and bad input that must leave nothing behind.
#include "test_pack_util.h"
#include "pack/options.h"
#include "stub/params.h"

#include <set>

using namespace packtest;

namespace {

// MV_BINARY_DIR is a string-literal macro, joined with "/pack/mvpack" at compile time.
const std::string kMvpack = MV_BINARY_DIR "/pack/mvpack";

// args go to the shell as they are, so callers quote every path with sh_quote. The tests search
// r.out for warnings and errors as well as normal output.
RunResult mvpack_run(const std::string &args) {
  return run(sh_quote(kMvpack) + " " + args);
}

// Inputs shared by the tests: a stub, a folder, an Info-ZIP archive.
struct CliFixture {
  // Every fixture file lives under this folder.
  TempDir dir;
  std::string stub = dir / "stub.exe", src = dir / "src", zip = dir / "in.zip", out = dir / "out";
  // Makes the stub, a source folder with a 3000-byte pseudo-random SETUP.EXE and a 2000-byte
  // readme.txt, and an archive of those two files. zip runs inside src, so the members carry no
  // folder part. The out folder starts empty and is listed by the tests to prove no temporary file
  // was left.
  CliFixture() {
    put_file(stub, fake_stub());
    mkdir(src.c_str(), 0755);
    put_file(src + "/SETUP.EXE", pseudo_random(3000, 1));
    put_file(src + "/readme.txt", std::string(2000, 'r'));
    RunResult r = run("cd " + sh_quote(src) + " && zip -q -X ../in.zip SETUP.EXE readme.txt");
    EXPECT_EQ(r.rc, 0) << r.out;
    mkdir(out.c_str(), 0755);
  }
  // Start of every build command; each test appends its input, output and options.
  std::string base() const { return "build --stub " + sh_quote(stub) + " "; }
};

} // namespace

TEST(PackCli, EachFlagOptionSetsItsBit) {
  CliFixture fx;
  // Each row pairs an option with the exact flags word expected afterwards. The --flags row checks
  // that a raw value with its top bit set passes through whole.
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
      {"--exit-code", 0x1000000},
      {"--flags 0x80000001", 0x80000001},
  };
  std::string pkg = fx.out + "/p.exe";
  for (const auto &f : flags) {
    SCOPED_TRACE(f.first);
    // --crc-whole-file: no crc-skips-headers unless the row sets it.
    RunResult r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(pkg) +
                             " --crc-whole-file " + f.first);
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(params_of(get_file(pkg)).flags, f.second);
  }
}

// Build from a folder with texts from a file and the command line, then read it with info, unzip
// and 7-Zip.
TEST(PackCli, BuildsAPackageThatInfoAndOtherToolsAccept) {
  CliFixture fx;
  // The config file holds "key = value" lines and '#' comments. The \\n escape in info-text comes
  // out as CR LF, as the config_strings check below expects.
  put_file(fx.dir / "texts.cfg", std::string("# Texte\n"
                                             "info-text = Erste Zeile\\nZweite Zeile\n"
                                             "setup-command = SETUP.EXE\n"
                                             "title = aus der Datei\n"
                                             "start-prompt = Jetzt installieren?\n"));
  std::string pkg = fx.out + "/SETUP.EXE";
  // The --title given here replaces the file's title, since "aus der Datei" is not among the
  // stored strings. The real newline printf puts into --dialog-text is also stored as CR LF.
  RunResult r =
      mvpack_run(fx.base() + "--dir " + sh_quote(fx.src) + " -o " + sh_quote(pkg) + " --config " +
                 sh_quote(fx.dir / "texts.cfg") +
                 " --title 'Größe' --dialog-text \"$(printf 'zwei\\nZeilen')\" --helper _ISDEL"
                 " --wait-for-helper --prompt-asks --build-info 'b 1' --second-command=ZWEI.EXE");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("2 members"), std::string::npos) << r.out;
  Bytes b = get_file(pkg);
  Params p = params_of(b);
  // crc-skips-headers is set without being asked for, which is why the flag test passes
  // --crc-whole-file to keep it out.
  EXPECT_EQ(p.flags,
            FLAG_WAIT_FOR_HELPER | FLAG_HAS_TITLE | FLAG_CRC_SKIPS_HEADERS | FLAG_PROMPT_ASKS);
  EXPECT_EQ(p.crc, expected_crc(b, p, true));
  // The helper field holds the name followed by a NUL.
  EXPECT_EQ(p.helper.substr(0, 7), std::string("_ISDEL\0", 7));
  // The UTF-8 title is stored as code page 1252 bytes, so ö and ß are single bytes.
  EXPECT_EQ(config_strings(b), (std::vector<std::string>{"Erste Zeile\r\nZweite Zeile", "SETUP.EXE",
                                                         "ZWEI.EXE", "", "zwei\r\nZeilen",
                                                         "Gr\xF6\xDF"
                                                         "e",
                                                         "Jetzt installieren?", "b 1"}));

  // info prints the stored title back as UTF-8, and the newline in the text as the escape \\n.
  r = mvpack_run("info " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  for (const char *s :
       {"wait-for-helper has-title crc-skips-headers prompt-asks", "\"_ISDEL\"", "\"Größe\"",
        "\"Erste Zeile\\nZweite Zeile\"", "2 members", "result                OK"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  // unzip -t and 7z t test every member, so the package must also read as an ordinary ZIP.
  r = run("unzip -t " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run("7z t " + sh_quote(pkg));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(listing(fx.out), std::vector<std::string>{"SETUP.EXE"}); // no temporary files left

  // A damaged package: info says what is wrong and fails. (A byte of the stub behind its headers:
  // the CRC skips the headers.)
  b[1000] ^= 0xFF;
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
  // Changing one byte of the stub is expected to make it fail the 32-bit Windows program check.
  no_pe[0x80] = 'X';
  put_file(fx.dir / "nope.exe", no_pe);
  Bytes no_sig = stub;
  // This one-byte change is expected to leave the stub without its parameter block signature.
  no_sig[2001] = 'x';
  put_file(fx.dir / "nosig.exe", no_sig);
  Bytes twice = stub;
  // A second copy of the signature makes the block ambiguous.
  memcpy(&twice[3000], kSig, 8);
  put_file(fx.dir / "twice.exe", twice);
  put_file(fx.dir / "text.zip", std::string("just text, no archive"));
  Bytes zip = get_file(fx.zip);
  Bytes z64 = zip;
  // Without a comment, the last 22 bytes of the archive are the ZIP end-of-central-directory
  // record. Setting both entry counts, at offsets 8 and 10, to 0xFFFF marks a ZIP64 archive.
  z64[z64.size() - 22 + 8] = z64[z64.size() - 22 + 9] = 0xFF;
  z64[z64.size() - 22 + 10] = z64[z64.size() - 22 + 11] = 0xFF;
  put_file(fx.dir / "z64.zip", z64);
  Bytes multi = zip;
  // Offset 4 of that record is this disk's number; setting it to 1 makes the archive look
  // multi-disk.
  multi[multi.size() - 22 + 4] = 1;
  put_file(fx.dir / "multi.zip", multi);
  std::string longname = fx.dir / "long";
  mkdir(longname.c_str(), 0755);
  mkdir((longname + "/" + std::string(200, 'd')).c_str(), 0755);
  // The member name is 200 + 1 + 70 = 271 bytes, past the 263 the message names.
  put_file(longname + "/" + std::string(200, 'd') + "/" + std::string(70, 'f'), std::string("x"));
  std::string euro = fx.dir / "euro";
  mkdir(euro.c_str(), 0755);
  // The euro sign has no code in code page 850, so --names cp850 has to refuse the file.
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
      // b % 93 gives 0 to 92, so c runs from '!' to '}'. Bumping each value at or above '\\' by
      // one skips the backslash and reaches '~', so no escape is ever formed.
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
  // Exit code 2 marks wrong usage and 1 a refused build; each message is a piece of the expected
  // text.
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
      {"--stub " + st + " --zip " + z + " --flags 1000", 2, "give --span SIZE"},
      {"--stub " + st + " --zip " + z + " --names utf16", 2, "--names takes"},
      {"--stub " + st + " --zip " + z + " -7 --level 10", 2, "--level takes 0 to 9"},
      {"--stub " + st + " --zip " + z + " --frobnicate", 2, "unknown option"},
      {"--zip " + z, 2, "missing --stub"},
      {"--stub " + st + " --zip " + z + " --dir " + d, 2, "exactly one of --dir and --zip"},
      {"--stub " + st + " --zip " + z + " --flags xyz", 2, "not a number"},
      {"--stub " + st + " --zip " + z + " --no-config --title x", 2, "cannot be combined"},
      {"--stub " + st + " --zip " + z + " --no-crc=maybe", 2, "--no-crc takes yes or no"},
  };
  std::string pkg = fx.out + "/p.exe";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    // Every case starts from the same old output, so a partial write would show as changed bytes.
    put_file(pkg, std::string("old package"));
    RunResult r = mvpack_run("build " + c.args + " -o " + sh_quote(pkg));
    EXPECT_EQ(r.rc, c.rc) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    Bytes now = get_file(pkg);
    EXPECT_EQ(std::string(now.begin(), now.end()), "old package");
    // Only p.exe: no temporary file was left beside it.
    EXPECT_EQ(listing(fx.out), std::vector<std::string>{"p.exe"});
  }
  // A plain ZIP has no stub, so info finds no parameter block.
  RunResult r = mvpack_run("info " + sh_quote(fx.zip));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("no parameter block"), std::string::npos) << r.out;
  // An unknown command is wrong usage.
  r = mvpack_run("unpack x");
  EXPECT_EQ(r.rc, 2);
}

// The parser takes the first row of a name; a second row of the same name would never be used.
TEST(PackCli, EveryOptionHasANameOfItsOwn) {
  // Long and short forms share one set; "--x" and "-x" are different strings, so only a repeat of
  // the same form collides.
  std::set<std::string> seen;
  for (const mvpack::Option &o : mvpack::build_options()) {
    EXPECT_TRUE(seen.insert("--" + o.name).second) << o.name;
    // A letter of 0 means the option has no short form.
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
        "--total-size",     "--stub-from",   "--level",  "--threads",      "--names",
        "--follow-links",   "--progress",    "--quiet",  "mvpack info",    "--from",
        "--password-env",   "--as-ini"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(mvpack_run("build --help").rc, 0);
  // No arguments at all is wrong usage, and the message points to --help.
  r = mvpack_run("");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("--help"), std::string::npos);
}

TEST(PackCli, SpanWritesDiskFoldersWithLabels) {
  CliFixture fx;
  std::string set = fx.out + "/set";
  // 6000 bytes per disk is too small for stub plus archive, so the output folder gets two disk
  // folders.
  RunResult r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(set) +
                           " --span 6000 --volume-name INSTALL --setup-command SETUP.EXE");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("wrote 2 disks"), std::string::npos) << r.out;
  EXPECT_EQ(listing(set), (std::vector<std::string>{"disk1", "disk2"}));
  EXPECT_EQ(listing(set + "/disk1"),
            (std::vector<std::string>{".windows-label", "INSTALL.EXE", "INSTALL.ZIP"}));
  EXPECT_EQ(listing(set + "/disk2"), (std::vector<std::string>{".windows-label", "INSTALL.ZIP"}));
  Bytes label = get_file(set + "/disk2/.windows-label");
  // Each disk folder gets a label file; disk 2's label holds exactly this text.
  EXPECT_EQ(std::string(label.begin(), label.end()), "PKBACK# 002");
  Params p = params_of(get_file(set + "/disk1/INSTALL.EXE"));
  EXPECT_EQ(p.flags, FLAG_SPANNED | FLAG_CRC_SKIPS_HEADERS);
  r = mvpack_run("info " + sh_quote(set + "/disk1/INSTALL.EXE"));
  EXPECT_EQ(r.rc, 0) << r.out;

  // Building again replaces the earlier set; a folder with other files is left alone.
  r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(set) +
                 " --span 20000 --stub-volumes");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(listing(set), std::vector<std::string>{"disk1"});
  EXPECT_EQ(listing(set + "/disk1"), (std::vector<std::string>{".windows-label", "SETUP.EXE"}));
  // A file that no build wrote makes the set folder foreign, so the next build refuses it and
  // leaves every file in place.
  put_file(set + "/notes.txt", std::string("mine"));
  r = mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(set) +
                 " --span 20000");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("holds other files"), std::string::npos) << r.out;
  EXPECT_TRUE(exists(set + "/notes.txt"));
  EXPECT_EQ(listing(fx.out), std::vector<std::string>{"set"});
}

// Builds that would destroy an input, or make a package that cannot work, are refused before
// anything is written; the refusal names the file as the user gave it.
TEST(PackCli, RefusesTrapsAndLeavesEveryFileAsItWas) {
  CliFixture fx;
  std::string pkg = fx.out + "/pkg.exe", linked = fx.dir / "stub-link.exe";
  // A real package is built first; later cases feed it back as a stub or as an output to
  // overwrite.
  ASSERT_EQ(mvpack_run(fx.base() + "--zip " + sh_quote(fx.zip) + " -o " + sh_quote(pkg)).rc, 0);
  // The hard link checks that the output is compared with the stub as the same file, not by name.
  ASSERT_EQ(link(fx.stub.c_str(), linked.c_str()), 0); // the same file under another name
  std::string empty = fx.dir / "empty";
  mkdir(empty.c_str(), 0755);
  mvpack::ZipWriter w;
  // A ZipWriter finished with no members gives a valid archive with no entries.
  put_file(fx.dir / "empty.zip", w.finish());
  std::string st = sh_quote(fx.stub), z = sh_quote(fx.zip), q = sh_quote(fx.out + "/new.exe");
  struct Case {
    std::string args;
    int rc;
    std::string message;
  };
  const Case cases[] = {
      {"--stub " + st + " --zip " + z + " -o " + st, 1, "is the stub; writing it would destroy"},
      {"--stub " + st + " --zip " + z + " -o " + sh_quote(linked), 1, "is the stub"},
      {"--stub " + st + " --zip " + z + " -o " + z, 1, "is the input archive"},
      {"--stub " + st + " --dir " + sh_quote(fx.src) + " -o " + sh_quote(fx.src + "/readme.txt"), 1,
       "is one of the input files (\"readme.txt\")"},
      {"--stub " + sh_quote(pkg) + " --zip " + z + " -o " + q, 1,
       "is a package, not the stub: its parameter block is filled in. Give the stub (stub.exe), "
       "or take it out of this package with --stub-from"},
      {"--stub-from " + sh_quote(pkg) + " --zip " + z + " -o " + sh_quote(pkg), 1,
       "is the package the stub is taken from"},
      {"--stub-from " + z + " --zip " + z + " -o " + q, 1, "holds no parameter block"},
      {"--stub " + st + " --dir " + sh_quote(empty) + " -o " + q, 1, "is empty"},
      {"--stub " + st + " --zip " + sh_quote(fx.dir / "empty.zip") + " -o " + q, 1,
       "holds no members"},
      {"--stub " + st + " --zip " + z + " --spanned -o " + q, 2, "give --span SIZE"},
      {"--stub " + st + " --stub-from " + sh_quote(pkg) + " --zip " + z + " -o " + q, 2,
       "one of --stub and --stub-from"},
  };
  // Snapshot of every input and the package, compared byte for byte after each refused case.
  std::vector<std::pair<std::string, Bytes>> files;
  for (const std::string &f : {fx.stub, fx.zip, pkg, fx.src + "/readme.txt"})
    files.push_back({f, get_file(f)});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = mvpack_run("build " + c.args);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    for (const auto &f : files)
      EXPECT_TRUE(get_file(f.first) == f.second) << f.first;
    EXPECT_EQ(listing(fx.out), std::vector<std::string>{"pkg.exe"});
    EXPECT_EQ(listing(fx.src), (std::vector<std::string>{"SETUP.EXE", "readme.txt"}));
  }
  // The stub taken out of a package builds the same package as the stub itself.
  RunResult r =
      mvpack_run("build --stub-from " + sh_quote(pkg) + " --zip " + z + " -o " + q + " -q");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(get_file(fx.out + "/new.exe") == get_file(pkg));
}

// A setup command whose program is neither in the package nor one of Windows gets a warning;
// the package is written all the same.
TEST(PackCli, WarnsWhenTheSetupProgramIsNotInThePackage) {
  CliFixture fx;
  mkdir((fx.src + "/sub").c_str(), 0755);
  // A program in a sub folder, with a blank in its name, tests quoted commands with a path.
  put_file(fx.src + "/sub/Mein Setup.exe", std::string("MZ"));
  const std::pair<const char *, const char *> cases[] = {
      {"SETUP.EXE /s", nullptr},
      {"setup", nullptr}, // the system adds .exe
      {"\".\\Setup.exe\" /q", nullptr},
      {"\"sub\\Mein Setup.exe\" /s", nullptr},
      {"cmd /c exit", nullptr},
      {"msiexec.exe /i x.msi", nullptr},
      {"C:\\tools\\x.exe", nullptr}, // a full path: nothing to compare with
      {"INSTALL.EXE", "\"INSTALL.EXE\", which is neither in the package nor a program of Windows"},
      {"sub\\cmd.exe", "\"sub/cmd.exe\", which is neither"},
      {"\"Mein Setup.exe\" /s", "\"Mein Setup.exe\", which is neither"},
      {"readme", "\"readme\", which is neither"}, // readme.txt is no program
  };
  for (const std::string &input : {"--dir " + sh_quote(fx.src), "--zip " + sh_quote(fx.zip)}) {
    for (const auto &c : cases) {
      // input[2] is 'z' only for "--zip", whose archive has just the two top-level members.
      if (input[2] == 'z' && strstr(c.first, "Mein"))
        continue; // the archive has no sub folder
      SCOPED_TRACE(input + " " + c.first);
      RunResult r = mvpack_run(fx.base() + input + " -o " + sh_quote(fx.out + "/p.exe") +
                               " --setup-command " + sh_quote(c.first));
      EXPECT_EQ(r.rc, 0) << r.out;
      if (c.second)
        EXPECT_NE(r.out.find(std::string("mvpack: warning: the setup command starts ") + c.second),
                  std::string::npos)
            << r.out;
      else
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    }
  }
}

// Progress goes to a terminal; to a pipe only with --progress; --quiet leaves only warnings and
// errors.
TEST(PackCli, ShowsProgressOnATerminalOrWhenAsked) {
  CliFixture fx;
  std::string args = fx.base() + "--dir " + sh_quote(fx.src) + " -o " + sh_quote(fx.out + "/p.exe");
  RunResult r = mvpack_run(args);
  EXPECT_EQ(r.rc, 0);
  // Output goes to a pipe here, so no progress line is drawn, but the closing line is still
  // printed.
  EXPECT_EQ(r.out.find("files,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mvpack: wrote"), std::string::npos) << r.out;
  r = mvpack_run(args + " --progress");
  EXPECT_NE(r.out.find("mvpack: 2/2 files, 0.0/0.0 MB, 100%, "), std::string::npos) << r.out;
  r = mvpack_run(args + " --quiet");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
  // -q hides the closing line but keeps the warning about X.EXE.
  r = mvpack_run(args + " -q --setup-command X.EXE");
  EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("warning"), std::string::npos) << r.out;
  // On a terminal the line is drawn in place and taken away before the closing line.
  r = run("script -qec " + sh_quote(sh_quote(kMvpack) + " " + args) + " /dev/null");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("\rmvpack: 2/2 files"), std::string::npos) << r.out;
  // "\033[K" erases the progress line before the closing line is printed over it.
  EXPECT_NE(r.out.find("\r\033[Kmvpack: wrote"), std::string::npos) << r.out;
}

// Ctrl-C or SIGTERM in the middle of a build: the temporary file goes, the old package stays.
TEST(PackCli, InterruptRemovesTheTemporaryFile) {
  CliFixture fx;
  std::string text;
  // About 48 MB of number text (48u << 20 bytes), so a level 9 build on one thread lasts long
  // enough to be interrupted.
  for (int i = 0; text.size() < (48u << 20); i++)
    text += std::to_string(i * 2654435761u) + " ";
  put_file(fx.src + "/big.txt", text);
  std::string pkg = fx.out + "/p.exe";
  for (const std::pair<const char *, int> &sig :
       {std::pair<const char *, int>{"INT", 130}, {"TERM", 143}}) {
    SCOPED_TRACE(sig.first);
    put_file(pkg, std::string("old package"));
    // Start the build, wait (at most 20 s) for its temporary file, then send the signal.
    RunResult r = run(sh_quote(kMvpack) + " build --stub " + sh_quote(fx.stub) + " --dir " +
                      sh_quote(fx.src) + " -o " + sh_quote(pkg) +
                      " -9 --threads 1 2>&1 & pid=$!; " + "for i in $(seq 400); do ls " +
                      sh_quote(fx.out) + " | grep -q tmp && break; sleep 0.05; done; kill -" +
                      sig.first + " $pid; wait $pid; echo rc=$?");
    EXPECT_NE(r.out.find("rc=" + std::to_string(sig.second)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("interrupted; nothing was written"), std::string::npos) << r.out;
    EXPECT_EQ(listing(fx.out), std::vector<std::string>{"p.exe"});
    Bytes now = get_file(pkg);
    EXPECT_EQ(std::string(now.begin(), now.end()), "old package");
  }
}

// A write that fails (here: past a file size limit) names the output, not its temporary file,
// and leaves nothing behind.
TEST(PackCli, WriteErrorsNameTheOutput) {
  CliFixture fx;
  // 300000 pseudo-random bytes hardly compress, so the package grows past the 64 KB file size
  // limit.
  put_file(fx.src + "/noise.bin", pseudo_random(300000, 7));
  RunResult r = run("cd " + sh_quote(fx.src) + " && zip -q -X ../big.zip noise.bin");
  ASSERT_EQ(r.rc, 0) << r.out;
  std::string pkg = fx.out + "/p.exe";
  for (const std::string &input :
       {"--dir " + sh_quote(fx.src), "--zip " + sh_quote(fx.dir / "big.zip")}) {
    SCOPED_TRACE(input);
    put_file(pkg, std::string("old package"));
    // Writes past 64 KB fail with EFBIG instead of ending the program.
    r = run("trap '' XFSZ; ulimit -f 64; " + sh_quote(kMvpack) + " " + fx.base() + input + " -o " +
            sh_quote(pkg));
    EXPECT_EQ(r.rc, 1) << r.out;
    // "File too large" is the system's text for EFBIG, and the path in the message is the output,
    // not its temporary file.
    EXPECT_NE(r.out.find("mvpack: error: cannot write \"" + pkg + "\": File too large"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(listing(fx.out), std::vector<std::string>{"p.exe"});
    Bytes now = get_file(pkg);
    EXPECT_EQ(std::string(now.begin(), now.end()), "old package");
  }
}
