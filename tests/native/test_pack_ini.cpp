// Package description files: a build from one is the build the command line describes, the
// command line wins, mistakes name their file and line, and "info --as-ini" writes a description
// that rebuilds the same package.
#include "test_pack_util.h"
#include "pe_fixture.h"
#include "pack/ini.h"
#include "stub/params.h"

using namespace packtest;

namespace {

const std::string kMvpack = MV_BINARY_DIR "/pack/mvpack";

RunResult mvpack_run(const std::string &args) {
  return run(sh_quote(kMvpack) + " " + args);
}

// A project as a user keeps it: the description in proj/, the stub and the files beside it, and
// the command run from another folder, so that relative paths must count from the file.
struct Project {
  TempDir dir;
  std::string proj = dir / "proj", stub = dir / "proj/stub.exe", files = dir / "proj/files",
              out = dir / "out", elsewhere = dir / "elsewhere";
  Project() {
    for (const std::string &d : {proj, files, files + "/daten", out, elsewhere})
      mkdir(d.c_str(), 0755);
    put_file(stub, pefix::stub());
    put_file(files + "/SETUP.EXE", pseudo_random(3000, 7));
    put_file(files + "/daten/Größe.txt", std::string(500, 'g'));
    run("cd " + sh_quote(files) + " && zip -q -X ../in.zip SETUP.EXE");
  }
  // Runs mvpack from the other folder.
  RunResult mvpack(const std::string &args) const {
    return run("cd " + sh_quote(elsewhere) + " && " + sh_quote(kMvpack) + " " + args);
  }
  std::string ini(const std::string &name, const std::string &content) const {
    std::string path = proj + "/" + name;
    put_file(path, content);
    return path;
  }
};

} // namespace

// Every kind of value, written the way a user edits the file (byte order mark, CR LF, comments,
// quotes, a Windows path with backslashes), gives the package the same options give.
TEST(PackIni, BuildsThePackageTheCommandLineDescribes) {
  Project p;
  std::string ini = p.ini("package.ini", "\xEF\xBB\xBF; Beispiel\r\n"
                                         "[Package]\r\n"
                                         "stub = stub.exe\r\n"
                                         "dir = files\r\n"
                                         "output = ..\\out\\SETUP.EXE\r\n"
                                         "# texts\r\n"
                                         "Title = Grüße\r\n"
                                         "dialog-text = Zwei\\nZeilen mit C:\\\\neu\r\n"
                                         "info-text = \"  eingerückt  \"\r\n"
                                         "setup-command = SETUP.EXE /S\r\n"
                                         "helper = _ISDEL\r\n"
                                         "auto-start = YES\r\n"
                                         "wait-mode = off\r\n"
                                         "wait-for-helper = 1\r\n"
                                         "flags = 0x80000000\r\n"
                                         "level = 9\r\n"
                                         "total-size = 4k\r\n"
                                         "\r\n");
  RunResult r = p.mvpack("build " + sh_quote(ini));
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("wrote"), std::string::npos) << r.out;
  r = p.mvpack("build --stub " + sh_quote(p.stub) + " --dir " + sh_quote(p.files) + " -o " +
               sh_quote(p.out + "/cli.exe") +
               " --title 'Grüße' --dialog-text \"$(printf 'Zwei\\nZeilen mit C:\\\\neu')\""
               " --info-text '  eingerückt  ' --setup-command 'SETUP.EXE /S' --helper _ISDEL"
               " --auto-start --wait-for-helper --flags 80000000 -9 --total-size 4096");
  ASSERT_EQ(r.rc, 0) << r.out;
  Bytes from_ini = get_file(p.out + "/SETUP.EXE");
  EXPECT_EQ(from_ini, get_file(p.out + "/cli.exe"));
  EXPECT_EQ(config_strings(from_ini)[4], "Zwei\r\nZeilen mit C:\\neu");
  EXPECT_EQ(params_of(from_ini).flags, FLAG_HAS_TITLE | FLAG_AUTO_START | FLAG_WAIT_FOR_HELPER |
                                           FLAG_CRC_SKIPS_HEADERS | 0x80000000u);

  // The same through --from, with the description's output replaced.
  r = p.mvpack("build --from " + sh_quote(ini) + " -o " + sh_quote(p.out + "/from.exe"));
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(get_file(p.out + "/from.exe"), from_ini);
}

// Options on the command line replace the file's: a value, a switch turned off, the other input
// of the group, the other stub option.
TEST(PackIni, TheCommandLineWins) {
  Project p;
  ASSERT_EQ(p.mvpack("build --stub " + sh_quote(p.stub) + " --zip " + sh_quote(p.proj + "/in.zip") +
                     " -o " + sh_quote(p.out + "/old.exe"))
                .rc,
            0);
  std::string ini = p.ini("p.ini", "[package]\n"
                                   "stub = stub.exe\n"
                                   "dir = files\n"
                                   "output = ../out/p.exe\n"
                                   "title = aus der Datei\n"
                                   "setup-command = SETUP.EXE\n"
                                   "auto-start = yes\n"
                                   "prompt-asks = yes\n"
                                   "[version-info]\n"
                                   "FileVersion = 1.0\n"
                                   "ProductName = aus der Datei\n");
  RunResult r = p.mvpack("build " + sh_quote(ini) +
                         " --title 'von der Kommandozeile' --auto-start=no --zip " +
                         sh_quote(p.proj + "/in.zip") + " --stub-from " +
                         sh_quote(p.out + "/old.exe") + " --version-info fileversion=2.0");
  ASSERT_EQ(r.rc, 0) << r.out;
  Bytes b = get_file(p.out + "/p.exe");
  EXPECT_EQ(params_of(b).flags, FLAG_HAS_TITLE | FLAG_PROMPT_ASKS | FLAG_CRC_SKIPS_HEADERS);
  std::vector<std::string> texts = config_strings(b);
  EXPECT_EQ(texts[5], "von der Kommandozeile");
  EXPECT_EQ(texts[1], "SETUP.EXE");
  r = run("unzip -Z1 " + sh_quote(p.out + "/p.exe"));
  EXPECT_EQ(r.out, "SETUP.EXE\n"); // the archive, not the folder
  // One name of the version information replaced, the other kept.
  Bytes version;
  for (const mvpack::Resource &res : mvpack::read_resources(b))
    if (res.type.id == mvpack::RT_VERSION_ID)
      version = res.data;
  mvpack::VersionInfo want =
      mvpack::version_info({{"FileVersion", "2.0"}, {"ProductName", "aus der Datei"}});
  EXPECT_EQ(version, mvpack::version_resource(want, 0x409));
}

// Every mistake names the file and the line and stops the build before anything is written.
TEST(PackIni, MistakesNameFileAndLine) {
  Project p;
  const std::string head = "[package]\nstub = stub.exe\ndir = files\noutput = ../out/p.exe\n";
  struct Case {
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {head + "colour = blue\n", "p.ini:5: unknown key \"colour\""},
      {head + "Title = a\ntitle = b\n", "p.ini:6: \"title\" is given twice in [package] "
                                        "(first in line 5)"},
      {head + "auto-start = maybe\n", "p.ini:5: auto-start takes yes or no, not \"maybe\""},
      {head + "level = fast\n", "p.ini:5: level: not a number: \"fast\""},
      {head + "level = 12\n", "p.ini:5: --level takes 0 to 9"},
      {head + "span = 0\n", "p.ini:5: --span needs a size above 0"},
      {head + "password = geheim\n", "p.ini:5: password: a description file never holds the "
                                     "password; name the environment variable"},
      {head + "password-env = MV_TEST_UNSET_VARIABLE\n",
       "p.ini:5: --password-env: the environment variable MV_TEST_UNSET_VARIABLE is not set"},
      {head + "from = other.ini\n", "p.ini:5: from: a description file cannot name another"},
      {head + "config =\n", "p.ini:5: config needs a path"},
      {head + "just words\n", "p.ini:5: expected \"key = value\""},
      {head + "= value\n", "p.ini:5: the key is missing before '='"},
      {"title = x\n" + head, "p.ini:1: \"title\" stands before the [package] section"},
      {head + "[setup]\n", "p.ini:5: unknown section [setup]"},
      {head + "[package\n", "p.ini:5: a section line is \"[name]\""},
      {head + "[PACKAGE]\n", "p.ini:5: the section [package] is given twice (first in line 1)"},
      {head + "version-info = FileVersion=1\n",
       "p.ini:5: version-info: give these as KEY = VALUE lines of a section [version-info]"},
      {head + "[Version-Info]\nVersion = 1\n", "p.ini:6: --version-info: unknown name \"Version\""},
      {head + "[version-info]\nFileVersion = neu\n",
       "p.ini:6: --version-info FileVersion: version \"neu\" does not start with a number"},
      {head + "[version-info]\nFileVersion = 1\nfileversion = 2\n",
       "p.ini:7: \"fileversion\" is given twice in [version-info] (first in line 6)"},
      {"; nothing\n", "p.ini: no [package] section"},
      {head + "title = Gr\xFC\xDF" + "e\n", "p.ini:5: not UTF-8; save the file as UTF-8"},
      {std::string("\xFF\xFE[\0p\0", 6), "p.ini: the file is UTF-16; save it as UTF-8"},
      {head + "title = " + std::string(65, 't') + "\n",
       "p.ini:5: title text (title) is 65 bytes long; at most 64 fit"},
      {head + "dialog-text = \xE2\x94\x80\n", "p.ini:5: dialog text: the character U+2500"},
      {head + "helper = TOOLONGNAME\n",
       "p.ini:5: clean-up helper name \"TOOLONGNAME\" is 11 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    std::string ini = p.ini("p.ini", c.content);
    RunResult r = p.mvpack("build " + sh_quote(ini));
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(listing(p.out), std::vector<std::string>{});
  }
  RunResult r = p.mvpack("build " + sh_quote(p.proj + "/missing.ini"));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("cannot read \"" + p.proj + "/missing.ini\""), std::string::npos) << r.out;
  r = p.mvpack("build " + sh_quote(p.ini("a.ini", head)) + " " + sh_quote(p.ini("b.ini", head)));
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("give one description file"), std::string::npos) << r.out;
}

// The password comes from the environment variable the file names, never from the file.
TEST(PackIni, PasswordFromTheEnvironment) {
  Project p;
  std::string ini = p.ini("p.ini", "[package]\nstub = stub.exe\ndir = files\n"
                                   "output = ../out/p.exe\npassword-env = MV_SETUP_PW\n");
  RunResult r = run("MV_SETUP_PW='geheim öffnen' " + sh_quote(kMvpack) + " build " + sh_quote(ini));
  ASSERT_EQ(r.rc, 0) << r.out;
  std::string pkg = sh_quote(p.out + "/p.exe");
  EXPECT_EQ(params_of(get_file(p.out + "/p.exe")).flags,
            FLAG_ASK_PASSWORD | FLAG_CRC_SKIPS_HEADERS);
  r = mvpack_run("verify --password 'geheim öffnen' " + pkg);
  EXPECT_EQ(r.rc, 0) << r.out;
  r = mvpack_run("verify --password falsch " + pkg);
  EXPECT_NE(r.rc, 0) << r.out;
}

// A text written by ini_text reads back as the same text.
TEST(PackIni, TextsSurviveTheirWayThroughAFile) {
  const std::string texts[] = {
      "",
      "plain",
      "  outer blanks  ",
      "\"quoted\"",
      "\"only the front",
      "ends in a quote\"",
      "two\r\nlines",
      "lone\nbreak",
      "C:\\neu\\temp",
      "a backslash-n: \\n, two: \\\\",
      "\t tab",
      "; not a comment",
      "key = value",
      "Grüße ☃",
  };
  for (const std::string &t : texts) {
    SCOPED_TRACE(t);
    std::vector<mvpack::Setting> s =
        mvpack::parse_description("[package]\ntitle = " + mvpack::ini_text(t) + "\n", "t.ini");
    ASSERT_EQ(s.size(), 1u);
    std::string want = t;
    for (size_t i; (i = want.find("\r\n")) != std::string::npos;)
      want.erase(i, 1); // the builder writes every line break as CR LF again
    EXPECT_EQ(s[0].value.text, want);
  }
}

// build -> info --as-ini -> build from that description with the same input: the same package,
// for packages with texts and flags of every kind, without a configuration block, and from an
// archive with fields set by hand; with each execution level, and with the stub CRC over the
// whole file.
TEST(PackIni, InfoAsIniRebuildsTheSamePackage) {
  Project p;
  const std::string variants[] = {
      "--dir FILES --title 'Grüße \"alle\"' --dialog-text \"$(printf 'a\\nb\\\\n  ')\""
      " --info-text ' x' --start-prompt 'Los?' --build-info 'C:\\\\neu' --setup-command "
      "SETUP.EXE --second-command 'ZWEI.EXE /q' --helper _ISDEL --wait-for-helper --wait-mode "
      "--prompt-asks --prompt-ok-cancel --info-ellipsis --title-as-caption --crc-skips-headers"
      " --shell-launch --resolve-shell --ask-password --elevation admin",
      "--dir FILES --no-config --no-crc --incomplete --no-end-check --has-title --elevation "
      "invoker",
      "--zip ZIP --total-size 99 --flags 0x40000001 --title-as-caption --crc-whole-file",
  };
  int n = 0;
  for (std::string v : variants) {
    SCOPED_TRACE(v);
    for (auto [from, to] : {std::pair<std::string, std::string>{"FILES", sh_quote(p.files)},
                            {"ZIP", sh_quote(p.proj + "/in.zip")}})
      if (v.find(from) != std::string::npos)
        v.replace(v.find(from), from.size(), to);
    std::string first = p.out + "/first" + std::to_string(n) + ".exe";
    std::string again = p.out + "/again" + std::to_string(n) + ".exe";
    std::string ini = p.out + "/d" + std::to_string(n++) + ".ini";
    RunResult r = p.mvpack("build --stub " + sh_quote(p.stub) + " -o " + sh_quote(first) + " " + v);
    ASSERT_EQ(r.rc, 0) << r.out;
    r = p.mvpack("info --as-ini " + sh_quote(first) + " > " + sh_quote(ini));
    ASSERT_EQ(r.rc, 0) << r.out;
    std::string input = v.substr(0, v.find(' ', 6)); // the input option and its value
    r = p.mvpack("build " + sh_quote(ini) + " " + input + " -o " + sh_quote(again));
    ASSERT_EQ(r.rc, 0) << r.out;
    Bytes description = get_file(ini);
    EXPECT_EQ(get_file(again), get_file(first))
        << std::string(description.begin(), description.end());
  }
  // Not a package: the error names it.
  RunResult r = mvpack_run("info --as-ini " + sh_quote(p.proj + "/in.zip"));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("holds no parameter block"), std::string::npos) << r.out;
}
