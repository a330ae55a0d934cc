// mvpack.exe as a Windows user runs it: on its own (no DLL beside it), on a tree with nested
// folders, names in German and Japanese and paths far beyond MAX_PATH; the package it writes is
// the one the Linux build writes of the same tree, verify, list and info read it, and it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wine/harness.h"
#include "tests/wine/mvpack_exe.h"

using namespace harness;

namespace {

// Every time stamp capped, so that both builds see the same times; DOS times are local, and
// both take the zone from the bench's TZ (Wine passes it on to Linux programs).
const char kEpoch[] = "1600000000";
const std::string kTitle = "Grüße aus Windows";

std::string repeat(const std::string &s, size_t n) {
  std::string out;
  while (n--)
    out += s;
  return out;
}

using Tree = std::vector<std::pair<std::string, std::string>>;

// The tree: relative paths (UTF-8, '\\') and contents; folders end in '\\' and are empty. Its
// names fit code page 850, which the stub converts.
Tree tree() {
  // Deep, but short enough for the stub's output paths below the test's temporary folder
  // (MAX_PATH): the source paths are long through the source folder's own path.
  std::string deep = "tief";
  for (int i = 0; i < 3; i++)
    deep += "\\" + repeat("Ebene-" + std::to_string(i) + "-ÄÖÜ-", 2);
  return {
      {"LIESMICH.TXT", "Lies mich.\r\n"},
      {"daten\\Größe\\Übersicht.txt", repeat("Größe und Übersicht. ", 4000)},
      {"daten\\leer\\", ""},
      {"daten\\rauschen.bin", str(noise(70000, 3))},
      {deep + "\\datei-mit-einem-langen-namen-äöü.bin", str(noise(5000, 4))},
  };
}

// Names the builder stores as UTF-8 (general-purpose bit 11): characters beyond code page 850,
// and an empty folder with more than ASCII in its name.
Tree other_scripts() {
  return {
      {"日本語\\説明.txt", "説明"},
      {"daten\\leer-Ärger\\", ""},
  };
}

// A tree built with mvpack.exe below a folder whose path alone is 240 characters long, and the
// package written to a path of more than 260 characters.
class WindowsBuild : public ::testing::Test {
protected:
  explicit WindowsBuild(bool with_other_scripts = true) {
    files_ = tree();
    if (with_other_scripts)
      for (const auto &f : other_scripts())
        files_.push_back(f);
  }
  void SetUp() override {
    mvexe::remove_tree(bench::join(bench::work_root(), test_name())); // left by a broken run
    ws_ = std::make_unique<Workspace>();
    std::string pad = "Verzeichnis-für-lange-Pfade-";
    src_ = ws_->path("src");
    while (src_.size() < 240)
      src_ += "\\" + pad.substr(0, std::min(pad.size(), 240 - src_.size() - 1));
    for (const auto &f : files_)
      ASSERT_TRUE(f.first.back() == '\\' ? mvexe::make_folders(bench::join(src_, f.first))
                                         : mvexe::put_file(bench::join(src_, f.first), f.second))
          << f.first;
    out_dir_ = ws_->path(repeat("Ausgabe-Größe\\", 18));
    ASSERT_TRUE(mvexe::make_folders(out_dir_));
    package_ = bench::join(out_dir_, "Paket-äöü.exe");
    ASSERT_GT(package_.size(), 260u);
    // The input given with the \\?\ prefix, the output without: both forms must work.
    mvexe::Result r = mvexe::mvpack(build_args("\\\\?\\" + src_, package_) + " --threads 2",
                                    {std::string("SOURCE_DATE_EPOCH=") + kEpoch});
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.code, 0u) << r.out;
    EXPECT_NE(r.out.find("mvpack: wrote"), std::string::npos) << r.out;
  }
  void TearDown() override {
    mvexe::remove_tree(ws_->dir()); // the harness's own removal stops at MAX_PATH
    ws_.reset();
  }

  static std::string build_args(const std::string &dir, const std::string &out) {
    return "build --stub " + mvexe::arg(bench::stub_path()) + " --dir " + mvexe::arg(dir) + " -o " +
           mvexe::arg(out) + " --auto-start --title " + mvexe::arg(kTitle) + " --dialog-text " +
           mvexe::arg("Zwei\nZeilen");
  }

  Tree files_;
  std::unique_ptr<Workspace> ws_;
  std::string src_, out_dir_, package_;
};

// The stub does not decode UTF-8 names yet (it takes their bytes as code page 850), so the
// package it runs here holds only the names of code page 850.
class WindowsBuildOf850Names : public WindowsBuild {
protected:
  WindowsBuildOf850Names() : WindowsBuild(false) {}
};

TEST_F(WindowsBuild, WritesThePackageTheLinuxBuildWrites) {
  // The Linux build, started through Wine: Wine runs a Linux program but returns at once with a
  // handle that neither waits for it nor gives its exit code, so the shell writes the code into
  // a file that the test waits for.
  std::string linux_mvpack =
      mvexe::unix_path(bench::binary_dir()) + "/../release/pack/mvpack"; // scripts/build
  std::string linux_package = ws_->path("linux.exe"), status = ws_->path("linux.status");
  auto q = [](const std::string &s) { return "'" + s + "'"; };
  std::string script = "cd / && SOURCE_DATE_EPOCH=" + std::string(kEpoch) + " " + q(linux_mvpack) +
                       " build --stub " + q(mvexe::unix_path(bench::stub_path())) + " --dir " +
                       q(mvexe::unix_path(src_)) + " -o " + q(mvexe::unix_path(linux_package)) +
                       " --auto-start --title " + q(kTitle) +
                       " --dialog-text \"$(printf 'Zwei\\nZeilen')\" > " +
                       q(mvexe::unix_path(ws_->path("linux.log"))) + " 2>&1; echo $? > " +
                       q(mvexe::unix_path(status) + ".tmp") + " && mv " +
                       q(mvexe::unix_path(status) + ".tmp") + " " + q(mvexe::unix_path(status));
  ASSERT_NE(linux_mvpack.find("/release/"), std::string::npos);
  mvexe::run("Z:\\bin\\sh", "-c " + mvexe::arg(script), {}, "", 10000);
  std::string code, log;
  ASSERT_TRUE(robot::wait_until([&] { return bench::read_file(status, &code); }, 120000));
  bench::read_file(ws_->path("linux.log"), &log);
  ASSERT_EQ(code, "0\n") << log;

  std::string windows_bytes, linux_bytes;
  ASSERT_TRUE(mvexe::get_file(package_, &windows_bytes));
  ASSERT_TRUE(mvexe::get_file(linux_package, &linux_bytes));
  EXPECT_GT(windows_bytes.size(), stub_image().size() + 10000);
  EXPECT_TRUE(windows_bytes == linux_bytes) << windows_bytes.size() << " bytes from mvpack.exe, "
                                            << linux_bytes.size() << " from the Linux build";
}

TEST_F(WindowsBuild, VerifyListAndInfoReadThePackage) {
  for (const std::string &given : {package_, "\\\\?\\" + package_}) {
    SCOPED_TRACE(given);
    mvexe::Result r = mvexe::mvpack("verify " + mvexe::arg(given));
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_NE(r.out.find("result                OK"), std::string::npos) << r.out;
    r = mvexe::mvpack("list " + mvexe::arg(given));
    EXPECT_EQ(r.code, 0u) << r.out;
    for (const auto &f : files_) {
      std::string name = windows_name(f.first);
      std::replace(name.begin(), name.end(), '\\', '/');
      EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
    }
    r = mvexe::mvpack("info " + mvexe::arg(given));
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_NE(r.out.find("\"" + kTitle + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("auto-start"), std::string::npos) << r.out;
  }
}

TEST_F(WindowsBuildOf850Names, ThePackageRunsAndExtractsEveryFile) {
  std::string bytes;
  ASSERT_TRUE(mvexe::get_file(package_, &bytes));
  robot::Process proc = ws_->start(ws_->place(bytes_of(bytes), "Paket.exe"));
  // Auto mode and no setup command: the files wait in the temporary folder under the box.
  robot::MessageBoxInfo box = expect_box(proc, kNoCommand, robot::Icon::Error);
  std::vector<std::string> want;
  for (const auto &f : files_) {
    want.push_back(f.first);
    for (size_t i = 0; i + 1 < f.first.size(); i++)
      if (f.first[i] == '\\')
        want.push_back(f.first.substr(0, i + 1));
    if (f.first.back() != '\\') {
      std::string got;
      EXPECT_TRUE(mvexe::get_file(ws_->in_temp(f.first), &got)) << f.first;
      EXPECT_TRUE(got == f.second) << f.first;
    }
  }
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(mvexe::list_tree(ws_->temp_folder()), want);
  finish(proc, box);
}

// mvpack.exe needs no DLL of its own: copied alone into a folder it runs there.
TEST(MvpackExe, RunsWithoutAnyDllBesideIt) {
  Workspace ws;
  std::string copy = ws.path("mvpack.exe");
  ASSERT_TRUE(CopyFileA(mvexe::path().c_str(), copy.c_str(), FALSE));
  mvexe::Result r = mvexe::run(copy, "--version", {"PATH=C:\\windows\\system32"}, ws.dir());
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.out.compare(0, 7, "mvpack "), 0) << r.out;
}

// A failed build on Windows names the output as given and leaves nothing behind.
TEST(MvpackExe, RefusalsNameThePathAsGiven) {
  Workspace ws;
  ASSERT_TRUE(mvexe::put_file(ws.path("in\\Größe.txt"), "x"));
  std::string missing = ws.path("fehlt\\Paket.exe");
  mvexe::Result r = mvexe::mvpack("build --stub " + mvexe::arg(bench::stub_path()) + " --dir " +
                                  mvexe::arg(ws.path("in")) + " -o " + mvexe::arg(missing));
  EXPECT_EQ(r.code, 1u) << r.out;
  EXPECT_NE(r.out.find("cannot create \"" + missing + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No such file or directory"), std::string::npos) << r.out;
  r = mvexe::mvpack("build --stub " + mvexe::arg(bench::stub_path()) + " --dir " +
                    mvexe::arg(ws.path("nichts")) + " -o " + mvexe::arg(ws.path("p.exe")));
  EXPECT_EQ(r.code, 1u) << r.out;
  EXPECT_NE(r.out.find("does not exist"), std::string::npos) << r.out;
  EXPECT_EQ(mvexe::list_tree(ws.dir()),
            (std::vector<std::string>{"in\\", "in\\Größe.txt", "tmp\\"}));
}

} // namespace
