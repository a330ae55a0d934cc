// Where the stub puts its temporary folder, end to end under Wine: TMP, then TEMP, then the
// Windows folder's TEMP; reserved names MVSE<n>.tmp; numbered folders MVT<nnnnn> in the Windows
// folder when the reserved name cannot be made.
//
// Packages start at once and carry no setup command, so a run that extracts ends with the
// no-command message and leaves its files where the temporary folder was. A member with a wrong
// CRC instead ends with the bad-CRC message, which shows the member's full output path as the
// stub built it.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "setup/security.cpp"
#include "stub/params.h"
#include "tests/wine/harness.h"
#include "tests/wine/links.h"

using namespace harness;

namespace {

const std::string kContent = "extracted into the temporary folder\r\n";
const uint32_t kWrongCrc = 0x0badc0de;

// A package with one member, "member.txt"; with bad_crc its stored CRC is wrong.
Bytes package(bool bad_crc = false, uint32_t flags = FLAG_AUTO_START) {
  mvpack::ZipWriter w;
  mvpack::ZipMember m;
  m.name = "member.txt";
  m.data = bytes_of(kContent);
  if (bad_crc)
    m.crc = kWrongCrc;
  w.add(m);
  mvpack::PackageOptions opt;
  opt.flags = flags;
  return build({w.finish(), opt});
}

// A run of a package placed in the work folder, with TMP and TEMP as env sets them.
struct StubRun {
  StubRun(const Workspace &ws, const std::vector<std::string> &env, const Bytes &pkg = package())
      : proc(ws.start(ws.place(pkg, "pkg.exe"), "", env)) {}

  robot::MessageBoxInfo box() { return wait_box(proc); }
  void finish(const robot::MessageBoxInfo &b) {
    if (b.hwnd)
      harness::finish(proc, b);
  }

  robot::Process proc;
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
  // The exact path the stub built shows in the bad-CRC message of the member.
  struct Case {
    const char *tail;  // appended to TMP
    const char *built; // between TMP's folder and "MVSE1.tmp"
  };
  const Case cases[] = {
      {"", "\\"},
      {"\\", "\\"},       // one trailing backslash goes
      {"\\\\", "\\\\\\"}, // two stay, and the probe name adds a third
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("TMP ends in '") + c.tail + "'");
    Workspace ws;
    std::string tmp = mkdir(ws.dir(), "t");
    StubRun run(ws, {"TMP=" + tmp + c.tail, "TEMP=" + ws.dir()}, package(true));
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, bad_crc(tmp + c.built + "MVSE1.tmp\\member.txt",
                                mvpack::crc32_of(bytes_of(kContent)), kWrongCrc));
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
    Workspace ws;
    const std::string &tmp = ws.tmp();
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
    StubRun run(ws, {});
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

// The probe names lie in a folder that every user may write to. One planted there as a link to
// a file elsewhere is a name taken like any other: the file behind it is neither emptied (even
// while another program holds it open with sharing) nor created.
TEST(TempFolder, AProbeNameThatIsALinkLeavesWhatItPointsAtAlone) {
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "a file held open with sharing" : "a file that does not exist");
    Workspace ws;
    std::string target = ws.path("victim.txt");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (target_exists) {
      ASSERT_TRUE(bench::write_file(target, "precious"));
      held = CreateFileA(target.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    links::Symlink link(target, bench::join(ws.tmp(), "MVSE1.tmp"));
    ASSERT_TRUE(link);
    StubRun run(ws, {});
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);
    if (held != INVALID_HANDLE_VALUE)
      CloseHandle(held);
    std::string have;
    if (target_exists) {
      EXPECT_TRUE(bench::read_file(target, &have) && have == "precious") << have;
    } else {
      EXPECT_FALSE(bench::exists(target));
    }
    EXPECT_TRUE(holds_member(bench::join(ws.tmp(), "MVSE2.tmp")));
    run.finish(box);
  }
}

// The entries of a DACL, one line each: "<type> <flags> <mask> <SID>".
std::vector<std::string> entries_of(ACL *dacl) {
  std::vector<std::string> out;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE *ace = nullptr;
    char *sid = nullptr;
    if (!GetAce(dacl, i, (void **)&ace) || !ConvertSidToStringSidA(&ace->SidStart, &sid))
      continue;
    char line[160];
    wsprintfA(line, "%u %#x %#lx %s", ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sid);
    out.push_back(line);
    LocalFree(sid);
  }
  return out;
}

// The DACL of a security descriptor, and whether it is protected from inheritance.
std::vector<std::string> dacl_of(SECURITY_DESCRIPTOR *sd, bool *is_protected) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  ACL *dacl = nullptr;
  if (!GetSecurityDescriptorControl(sd, &control, &revision) ||
      !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present)
    return {"no DACL"};
  *is_protected = (control & SE_DACL_PROTECTED) != 0;
  return entries_of(dacl);
}

// The DACL of a folder, as the system reports it.
std::vector<std::string> folder_dacl(const std::string &folder, bool *is_protected) {
  DWORD need = 0;
  GetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<BYTE> sd(need + 1);
  if (!GetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need))
    return {"unreadable"};
  return dacl_of((SECURITY_DESCRIPTOR *)sd.data(), is_protected);
}

std::string own_sid() {
  HANDLE token = nullptr;
  BYTE buf[256];
  DWORD size = 0;
  char *sid = nullptr;
  std::string out;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenUser, buf, sizeof buf, &size) &&
      ConvertSidToStringSidA(((TOKEN_USER *)buf)->User.Sid, &sid)) {
    out = sid;
    LocalFree(sid);
  }
  if (token)
    CloseHandle(token);
  return out;
}

// The base folder is one that every user may write to; the folder made in it is not. The stub
// makes it with a protected DACL (nothing comes from the base folder) that gives the user,
// SYSTEM and the Administrators full access, passed on to everything made inside.
//
// Wine keeps no DACL of a file of its own: it turns the one given into the Unix mode (the
// user's bits, nothing for other users) and reports one made up from that mode, without the
// protection and without the Administrators, whom a Unix mode cannot name. So the descriptor the
// stub builds is looked at as built, and the folder as Wine reports it.
TEST(TempFolder, OnlyTheUserSystemAndAdministratorsHaveAccessToTheFolder) {
  const std::string full = " 0x3 0x1f01ff "; // object and container inherit, FILE_ALL_ACCESS
  const std::string user = "0" + full + own_sid(), system = "0" + full + "S-1-5-18";
  {
    SCOPED_TRACE("as built");
    SECURITY_DESCRIPTOR sd;
    union {
      ACL acl;
      uint8_t bytes[PRIVATE_ACL_BYTES];
    } acl;
    ASSERT_TRUE(private_security(&sd, &acl.acl));
    bool is_protected = false;
    EXPECT_EQ(dacl_of(&sd, &is_protected),
              (std::vector<std::string>{user, system, "0" + full + "S-1-5-32-544"}));
    EXPECT_TRUE(is_protected);
  }
  SCOPED_TRACE("as the folder has it");
  Workspace ws;
  StubRun run(ws, {});
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoCommand);
  bool is_protected = false;
  // A folder made with the default security gives everyone read access here.
  std::vector<std::string> base = folder_dacl(ws.tmp(), &is_protected);
  EXPECT_NE(std::find(base.begin(), base.end(), "0 0x3 0x1200a9 S-1-1-0"), base.end());
  EXPECT_EQ(folder_dacl(ws.temp_folder(), &is_protected), (std::vector<std::string>{system, user}));
  EXPECT_TRUE(holds_member(ws.temp_folder()));
  run.finish(box);
}

// The name reserved when the dialog opens is free until Setup makes the folder. Someone who puts
// a link to a folder of theirs there meanwhile gets nothing through it: the folder is made new
// or not at all, and the files go to a numbered folder in the Windows folder instead.
TEST(TempFolder, ALinkUnderTheReservedNameIsNeverUsedAsTheFolder) {
  NewFolders mvt(bench::windows_dir(), "MVT*");
  Workspace ws;
  const std::string theirs = ws.path("theirs");
  ASSERT_TRUE(CreateDirectoryA(theirs.c_str(), nullptr));
  // Not started at once: Setup is pressed once the link is there.
  robot::Process proc = ws.start(ws.place(package(false, 0), "pkg.exe"));
  HWND dlg = wait_main_dialog(proc);
  ASSERT_TRUE(dlg);
  links::Symlink link(theirs, ws.temp_folder());
  ASSERT_TRUE(link);
  robot::press(dlg, IDOK);
  robot::MessageBoxInfo box = wait_box(proc);
  EXPECT_EQ(box.text, kNoCommand);
  EXPECT_TRUE(bench::list_tree(theirs).empty());
  std::vector<std::string> added = mvt.added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(holds_member(added[0]));
  finish(proc, box);
  EXPECT_TRUE(bench::is_dir(theirs));
}

// TMP is the only variable looked at when it is set: a TMP that names no folder sends the files
// to a numbered folder in the Windows folder even with a good TEMP, and they are left there.
TEST(TempFolder, UnusableTmpFallsBackToTheWindowsFolderNotToTemp) {
  NewFolders mvt(bench::windows_dir(), "MVT*");
  Workspace ws;
  StubRun run(ws, {"TMP=" + ws.path("missing"), "TEMP=" + ws.tmp()});
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoCommand);
  std::vector<std::string> added = mvt.added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(holds_member(added[0]));
  EXPECT_TRUE(bench::list_tree(ws.tmp()).empty());
  EXPECT_FALSE(bench::exists(ws.path("missing")));
  run.finish(box);
  EXPECT_TRUE(holds_member(added[0])) << "files in the fallback folder are never removed";
}

TEST(TempFolder, WithoutTmpAndTempTheWindowsTempFolderIsTheBase) {
  NewFolders mvse(bench::join(bench::windows_dir(), "TEMP"), "MVSE*.tmp");
  Workspace ws;
  StubRun run(ws, {"TMP=", "TEMP="});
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
  NewFolders mvt(bench::windows_dir(), "MVT*");
  Workspace ws;
  for (size_t length : {218, 219}) {
    const bool usable = length <= 218;
    SCOPED_TRACE(std::to_string(length) + " characters");
    std::string base = bench::folder_of_length(ws.dir(), length);
    ASSERT_EQ(base.size(), length);
    StubRun run(ws, {"TMP=" + base, "TEMP=" + ws.dir()});
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);
    std::vector<std::string> added = mvt.added();
    if (usable) {
      EXPECT_TRUE(holds_member(bench::join(base, "MVSE1.tmp")));
      EXPECT_TRUE(added.empty());
    } else { // the Windows folder
      EXPECT_EQ(bench::list_tree(base), std::vector<std::string>{});
      ASSERT_EQ(added.size(), 1u);
      EXPECT_TRUE(holds_member(added[0]));
    }
    run.finish(box);
  }
  {
    SCOPED_TRACE("TMP longer than 260 characters: TEMP");
    StubRun run(ws, {"TMP=" + std::string(270, 'x'), "TEMP=" + ws.tmp()});
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);
    EXPECT_TRUE(holds_member(ws.temp_folder()));
    run.finish(box);
  }
}

TEST(TempFolder, AllNumberedFoldersTakenGivesTheNoTempdirMessage) {
  NewFolders mvt(bench::windows_dir(), "MVT*");
  for (int i = 0; i <= 99; ++i) {
    char name[16];
    wsprintfA(name, "MVT%05u", i);
    mkdir(bench::windows_dir(), name);
  }
  Workspace ws;
  StubRun run(ws, {"TMP=" + ws.path("missing"), "TEMP=" + ws.dir()});
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoTempdir);
  EXPECT_EQ(box.icon, robot::Icon::Error);
  EXPECT_FALSE(bench::exists(bench::join(bench::windows_dir(), "MVT00100")));
  robot::press(box.hwnd, IDOK);
  // Nothing was extracted; the main dialog stays until it is closed.
  HWND dlg = wait_main_dialog(run.proc);
  ASSERT_TRUE(dlg);
  robot::press(dlg, IDCANCEL);
  EXPECT_TRUE(run.proc.wait_exit());
}
