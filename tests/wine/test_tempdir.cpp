// Where the stub puts its temporary folder, end to end under Wine: TMP, then TEMP, then the
// Windows folder's TEMP; reserved names MVSE<n>.tmp; numbered folders MVT<nnnnn> in the Windows
// folder when the reserved name cannot be made.
//
// Packages start at once and carry no setup command, so a run that extracts ends with message
// 18 and leaves its files where the temporary folder was. A member with a wrong CRC instead
// ends with message 40, which shows the member's full output path as the stub built it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "stub/params.h"
#include "tests/robot/robot.h"
#include "tests/wine/bench.h"

using mvpack::Bytes;
using mvpack::ZipMember;

namespace {

const char kNoCommand[] = "Fehler: es wurde kein Folgekommando definiert.";
const char kNoTempFolder[] =
    "Konnte kein tempor\xe4res Verzeichnis erstellen, in das die Dateien extrahiert werden "
    "sollten.";
const std::string kContent = "extracted into the temporary folder\r\n";

std::string str(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

const Bytes &stub_image() {
  static Bytes stub;
  if (stub.empty()) {
    std::string s;
    EXPECT_TRUE(bench::read_file(bench::stub_path(), &s)) << bench::stub_path();
    stub.assign(s.begin(), s.end());
  }
  return stub;
}

// A package with one member, "member.txt"; with bad_crc its stored CRC is wrong.
Bytes package(bool bad_crc = false) {
  mvpack::ZipWriter w;
  ZipMember m;
  m.name = "member.txt";
  m.data.assign(kContent.begin(), kContent.end());
  if (bad_crc)
    m.crc = 0x0badc0de;
  w.add(m);
  mvpack::PackageOptions opt;
  opt.flags = FLAG_AUTO_START;
  return mvpack::wrap(stub_image(), w.finish(), opt);
}

std::string crc_message_path(const std::string &text) {
  const std::string head = "ZIP besch\xe4"
                           "digt: Datei ";
  size_t end = text.find(": Fehlerhafte");
  if (text.compare(0, head.size(), head) != 0 || end == std::string::npos)
    return "(not message 40: " + text + ")";
  return text.substr(head.size(), end - head.size());
}

using bench::windows_dir;

using bench::folders;

// Folders of dir matching pattern that appear while the guard lives are removed at its end, so
// that runs that fall back to the Windows folder leave nothing there.
struct NewFolders {
  std::string dir, pattern;
  std::vector<std::string> before;
  NewFolders(const std::string &d, const std::string &p)
      : dir(d), pattern(p), before(folders(d, p)) {}
  std::vector<std::string> added() const {
    std::vector<std::string> now = folders(dir, pattern), out;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(out));
    return out;
  }
  ~NewFolders() {
    for (const std::string &f : added())
      bench::remove_tree(f);
  }
};

struct StubRun {
  std::string dir, package_path;
  robot::Process proc;

  StubRun(const std::string &name, const std::vector<std::string> &env,
          const Bytes &pkg = package()) {
    dir = bench::fresh_dir(name);
    package_path = bench::join(dir, "pkg.exe");
    EXPECT_TRUE(bench::write_file(package_path, str(pkg)));
    proc = robot::start(bench::command(package_path), env);
    EXPECT_TRUE(proc.handle);
  }
  ~StubRun() { robot::close(proc); }

  robot::MessageBoxInfo box() {
    robot::MessageBoxInfo b = robot::wait_message_box(proc.pid);
    EXPECT_TRUE(b.hwnd) << "no message box";
    return b;
  }
  void finish(const robot::MessageBoxInfo &b) {
    if (!b.hwnd)
      return;
    robot::press(b.hwnd, IDOK);
    EXPECT_TRUE(robot::wait_exit(proc)) << "the program did not end";
  }
};

std::string mkdir(const std::string &parent, const std::string &name) {
  std::string p = bench::join(parent, name);
  CreateDirectoryA(p.c_str(), nullptr);
  return p;
}

bool holds_member(const std::string &folder) {
  std::string have;
  return bench::read_file(bench::join(folder, "member.txt"), &have) && have == kContent;
}

} // namespace

TEST(TempFolder, TmpNamesTheBaseWithTrailingBackslashRules) {
  // The exact path the stub built shows in the CRC message of the member.
  struct Case {
    const char *tail;  // appended to TMP
    const char *built; // between TMP's folder and "MVSE1.tmp"
  };
  const Case cases[] = {
      {"", "\\"},
      {"\\", "\\"},       // one trailing backslash goes
      {"\\\\", "\\\\\\"}, // two stay, and the probe name adds a third
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("TMP ends in '") + c.tail + "'");
    std::string dir = bench::fresh_dir("tmp-tail-" + std::to_string(i++));
    std::string tmp = mkdir(dir, "t");
    StubRun run("tmp-tail-run", {"TMP=" + tmp + c.tail, "TEMP=" + dir}, package(true));
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(crc_message_path(box.text), tmp + c.built + "MVSE1.tmp\\member.txt");
    EXPECT_TRUE(holds_member(bench::join(tmp, "MVSE1.tmp")));
    run.finish(box);
  }
}

TEST(TempFolder, TakenNamesAreSkippedAndNoProbeIsLeft) {
  struct Case {
    const char *name;
    std::vector<std::string> files, dirs;
    bool lock_first; // the first file is held open without sharing
    const char *chosen;
  };
  const Case cases[] = {
      {"file", {"MVSE1.tmp"}, {}, false, "MVSE2.tmp"},
      {"folder", {}, {"MVSE1.tmp"}, false, "MVSE2.tmp"},
      {"locked", {"MVSE1.tmp"}, {}, true, "MVSE2.tmp"},
      {"nine",
       {"MVSE1.tmp", "MVSE2.tmp", "MVSE3.tmp", "MVSE4.tmp", "MVSE5.tmp", "MVSE6.tmp", "MVSE7.tmp",
        "MVSE8.tmp", "MVSE9.tmp"},
       {},
       false,
       "MVSEa.tmp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = bench::fresh_dir(std::string("taken-") + c.name);
    std::string tmp = mkdir(dir, "t");
    std::vector<std::string> want;
    for (const std::string &f : c.files) {
      ASSERT_TRUE(bench::write_file(bench::join(tmp, f), "taken"));
      want.push_back(f);
    }
    for (const std::string &d : c.dirs) {
      mkdir(tmp, d);
      want.push_back(d + "\\");
    }
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (c.lock_first)
      lock = CreateFileA(bench::join(tmp, c.files[0]).c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    StubRun run(std::string("taken-run-") + c.name, {"TMP=" + tmp, "TEMP=" + tmp});
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);
    if (lock != INVALID_HANDLE_VALUE)
      CloseHandle(lock);
    want.push_back(std::string(c.chosen) + "\\");
    want.push_back(std::string(c.chosen) + "\\member.txt");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(bench::list_tree(tmp), want);
    for (const std::string &f : c.files) {
      std::string have;
      EXPECT_TRUE(bench::read_file(bench::join(tmp, f), &have) && have == "taken") << f;
    }
    run.finish(box);
  }
}

// TMP is the only variable looked at when it is set: a TMP that names no folder sends the files
// to a numbered folder in the Windows folder even with a good TEMP, and they are left there.
TEST(TempFolder, UnusableTmpFallsBackToTheWindowsFolderNotToTemp) {
  NewFolders mvt(windows_dir(), "MVT*");
  std::string dir = bench::fresh_dir("tmp-missing");
  std::string temp = mkdir(dir, "good");
  StubRun run("tmp-missing-run", {"TMP=" + bench::join(dir, "missing"), "TEMP=" + temp});
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoCommand);
  std::vector<std::string> added = mvt.added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(holds_member(added[0]));
  EXPECT_TRUE(bench::list_tree(temp).empty());
  EXPECT_FALSE(bench::exists(bench::join(dir, "missing")));
  run.finish(box);
  EXPECT_TRUE(holds_member(added[0])) << "files in the fallback folder are never removed";
}

TEST(TempFolder, WithoutTmpAndTempTheWindowsTempFolderIsTheBase) {
  std::string wintemp = bench::join(windows_dir(), "TEMP");
  NewFolders mvse(wintemp, "MVSE*.tmp");
  StubRun run("no-variables", {"TMP=", "TEMP="});
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoCommand);
  std::vector<std::string> added = mvse.added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(holds_member(added[0]));
  run.finish(box);
}

// A base folder must leave room for the probe name and for member paths below the folder made
// from it; a longer one counts as unusable. A value too long for the path buffer counts as not
// set, so TEMP is looked at.
TEST(TempFolder, BaseFoldersThatLeaveTooLittleRoomAreNotUsed) {
  NewFolders mvt(windows_dir(), "MVT*");
  std::string dir = bench::fresh_dir("long-base");
  // A folder path of exactly n characters below dir.
  auto folder_of_length = [&](size_t n) {
    std::string p = bench::folder_of_length(dir, n);
    EXPECT_EQ(p.size(), n);
    return p;
  };
  {
    SCOPED_TRACE("218 characters: usable");
    std::string base = folder_of_length(218);
    StubRun run("long-base-218", {"TMP=" + base, "TEMP=" + dir});
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);
    EXPECT_TRUE(holds_member(bench::join(base, "MVSE1.tmp")));
    EXPECT_TRUE(mvt.added().empty());
    run.finish(box);
  }
  {
    SCOPED_TRACE("219 characters: the Windows folder");
    std::string base = folder_of_length(219);
    StubRun run("long-base-219", {"TMP=" + base, "TEMP=" + dir});
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);
    EXPECT_EQ(bench::list_tree(base), std::vector<std::string>{});
    std::vector<std::string> added = mvt.added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(holds_member(added[0]));
    run.finish(box);
  }
  {
    SCOPED_TRACE("TMP longer than 260 characters: TEMP");
    std::string temp = mkdir(dir, "temp");
    StubRun run("long-base-tmp", {"TMP=" + std::string(270, 'x'), "TEMP=" + temp});
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);
    EXPECT_TRUE(holds_member(bench::join(temp, "MVSE1.tmp")));
    run.finish(box);
  }
}

TEST(TempFolder, AllNumberedFoldersTakenGivesMessage15) {
  NewFolders mvt(windows_dir(), "MVT*");
  for (int i = 0; i <= 99; ++i) {
    char name[16];
    wsprintfA(name, "MVT%05u", i);
    mkdir(windows_dir(), name);
  }
  std::string dir = bench::fresh_dir("all-taken");
  StubRun run("all-taken-run", {"TMP=" + bench::join(dir, "missing"), "TEMP=" + dir});
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoTempFolder);
  EXPECT_EQ(box.icon, robot::Icon::Error);
  EXPECT_FALSE(bench::exists(bench::join(windows_dir(), "MVT00100")));
  robot::press(box.hwnd, IDOK);
  // Nothing was extracted; the main dialog stays until it is closed.
  HWND dlg = robot::wait_dialog(run.proc.pid, 109);
  ASSERT_TRUE(dlg);
  robot::press(dlg, IDCANCEL);
  EXPECT_TRUE(robot::wait_exit(run.proc));
}
