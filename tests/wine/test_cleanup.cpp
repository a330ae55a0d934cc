// Removal of the temporary folder and the deferred deletion of locked files, on Wine.
//
// The removal code is compiled into this program with small stand-ins for the dialog's services
// (message box, message pump, message table), so the real file-system and file-mapping code
// runs against Wine's file system, registry and Windows folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// Wine makes an 8.3 name for every name that is not one, while most volumes of today's Windows
// make none. With g_no_short_names set, the removal sees its folders the way such a volume
// shows them: the test puts its own find functions into the table of wide file functions.
#include "archive/unicode.cpp"
#include "setup/cleanup.cpp"

static bool g_no_short_names;
static HANDLE(WINAPI *g_find_first)(const void *, void *);
static BOOL(WINAPI *g_find_next)(HANDLE, void *);
static void drop_short_name(void *fd) {
  if (g_no_short_names)
    ((WIN32_FIND_DATAW *)fd)->cAlternateFileName[0] = 0;
}
static HANDLE WINAPI find_first(const void *pattern, void *fd) {
  HANDLE h = g_find_first(pattern, fd);
  if (h != INVALID_HANDLE_VALUE)
    drop_short_name(fd);
  return h;
}
static BOOL WINAPI find_next(HANDLE h, void *fd) {
  BOOL found = g_find_next(h, fd);
  if (found)
    drop_short_name(fd);
  return found;
}
static void hook_find_functions() {
  ASSERT_TRUE(wide_names()) << "the removal works with the wide functions here";
  if (!g_find_first) {
    g_find_first = g_wide_calls.find_first;
    g_find_next = g_wide_calls.find_next;
    g_wide_calls.find_first = find_first;
    g_wide_calls.find_next = find_next;
  }
}

#include "stub/params.h"
#include "tests/wine/harness.h"
#include "tests/wine/links.h"

using namespace harness;

// ---- stand-ins for the dialog's services
// ---------------------------------------------------------

bool g_no_cleanup;
static std::vector<std::string> g_boxes;
static int g_pumps;
static std::function<void()> g_on_pump;

int message_box(const char *text, UINT type) {
  g_boxes.push_back(text);
  EXPECT_EQ(type, (UINT)MB_OK);
  return IDOK;
}
const char *msg(unsigned n) {
  return n == MSG_CHDIR_FAILED ? kChdirFailed.c_str() : "?";
}
void pump_messages() {
  ++g_pumps;
  if (g_on_pump)
    g_on_pump();
}

namespace {

const char kSessionKey[] = "System\\CurrentControlSet\\Control\\Session Manager";
const char kPending[] = "PendingFileRenameOperations";

using bench::windows_dir;
std::string rename_list_path() {
  return windows_dir() + "\\WinInit.Ini";
}

// The short name of an existing entry (its long name when it has none).
std::string short_name(const std::string &path) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return "";
  FindClose(h);
  return fd.cAlternateFileName[0] ? fd.cAlternateFileName : fd.cFileName;
}

// The system's delayed-move list, as strings (sources and targets alternate).
std::vector<std::string> pending_moves() {
  std::vector<std::string> out;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, kPending, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    std::string data(size, '\0');
    RegQueryValueExA(key, kPending, nullptr, &type, (BYTE *)&data[0], &size);
    data.resize(size);
    size_t pos = 0;
    while (pos < data.size()) {
      size_t end = data.find('\0', pos);
      if (end == std::string::npos)
        end = data.size();
      out.push_back(data.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  RegCloseKey(key);
  return out;
}

bool move_pending_for(const std::string &path) {
  for (const std::string &s : pending_moves())
    if (upper(s) == upper("\\??\\" + path))
      return true;
  return false;
}

using bench::widen_utf8;

// Whether the system's delayed-move list holds a deletion of path (a long name), under its own
// names or short ones; read with the wide functions, while the file is still there.
bool move_pending_for_wide(const std::wstring &path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen_utf8(kSessionKey).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  std::wstring data;
  if (RegQueryValueExW(key, widen_utf8(kPending).c_str(), nullptr, &type, nullptr, &size) ==
          ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    data.resize(size / sizeof(WCHAR) + 1);
    RegQueryValueExW(key, widen_utf8(kPending).c_str(), nullptr, &type, (BYTE *)&data[0], &size);
  }
  RegCloseKey(key);
  // Sources and targets alternate; a deletion has an empty target.
  for (size_t at = 0; at < data.size() && data[at];) {
    std::wstring source = data.c_str() + at;
    at += source.size() + 1;
    std::wstring target = data.c_str() + at;
    at += target.size() + 1;
    if (source.compare(0, 4, L"\\??\\") == 0)
      source = source.substr(4);
    WCHAR full[1024];
    DWORD n = GetLongPathNameW(source.c_str(), full, 1024);
    if (target.empty() && n && n < 1024 && lstrcmpiW(full, path.c_str()) == 0)
      return true;
  }
  return false;
}

// Keeps the delayed-move list as it was before the test, and can make the delayed move fail:
// Wine refuses to add to a list that is not a multi-string value.
class DelayedMoves {
public:
  DelayedMoves() {
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    DWORD size = 0;
    had_ = RegQueryValueExA(key_, kPending, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS;
    if (had_) {
      data_.resize(size);
      RegQueryValueExA(key_, kPending, nullptr, &type_, data_.data(), &size);
    }
  }
  ~DelayedMoves() { restore(); }
  void make_unavailable() {
    DWORD bogus = 0;
    RegSetValueExA(key_, kPending, 0, REG_DWORD, (const BYTE *)&bogus, sizeof bogus);
  }
  void restore() {
    if (had_)
      RegSetValueExA(key_, kPending, 0, type_, data_.data(), (DWORD)data_.size());
    else
      RegDeleteValueA(key_, kPending);
  }

private:
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = 0;
  std::vector<BYTE> data_;
};

// Keeps the rename list file (and the copy the system leaves after acting on it) as it was.
class RenameList {
public:
  RenameList() {
    had_ = bench::read_file(rename_list_path(), &saved_);
    had_bak_ = bench::read_file(bak_path(), &saved_bak_);
    remove();
  }
  ~RenameList() {
    remove();
    if (had_)
      bench::write_file(rename_list_path(), saved_);
    if (had_bak_)
      bench::write_file(bak_path(), saved_bak_);
  }
  static std::string bak_path() { return windows_dir() + "\\wininit.bak"; }
  static void remove() {
    SetFileAttributesA(rename_list_path().c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(rename_list_path().c_str());
    DeleteFileA(bak_path().c_str());
  }
  static std::string text() {
    std::string s;
    return bench::read_file(rename_list_path(), &s) ? s : "<missing>";
  }

private:
  bool had_ = false, had_bak_ = false;
  std::string saved_, saved_bak_;
};

class Cleanup : public ::testing::Test {
protected:
  void SetUp() override {
    hook_find_functions();
    g_no_cleanup = false;
    g_no_short_names = false;
    g_boxes.clear();
    g_pumps = 0;
    g_on_pump = nullptr;
  }
  void TearDown() override { g_on_pump = nullptr; }
  std::string path(const std::string &rel) const { return ws_.path(rel); }
  void file(const std::string &rel, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    ASSERT_TRUE(bench::write_file(path(rel), rel));
    SetFileAttributesA(path(rel).c_str(), attributes);
  }
  void folder(const std::string &rel) { CreateDirectoryA(path(rel).c_str(), nullptr); }
  // The same for names in UTF-8, made with the wide functions.
  std::wstring wide_path(const std::string &rel) const { return widen_utf8(path(rel)); }
  void wide_folder(const std::string &rel) {
    ASSERT_TRUE(CreateDirectoryW(wide_path(rel).c_str(), nullptr)) << rel;
  }
  void wide_file(const std::string &rel, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW(wide_path(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           attributes, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
    DWORD done = 0;
    WriteFile(h, rel.data(), (DWORD)rel.size(), &done, nullptr);
    CloseHandle(h);
  }
  // Opens a file of the tree without sharing, as a running program would hold it.
  HANDLE lock(const std::string &rel) {
    return CreateFileA(path(rel).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       0, nullptr);
  }

  Workspace ws_;
};

TEST_F(Cleanup, TreeOfReadOnlyHiddenAndSystemFilesIsRemovedCompletely) {
  folder("tmp");
  folder("tmp\\Nested Folder With A Long Name");
  folder("tmp\\Nested Folder With A Long Name\\deeper");
  folder("tmp\\empty");
  folder("tmp\\.dotted"); // has a short name under Wine, so it is not skipped
  file("tmp\\top.txt", FILE_ATTRIBUTE_READONLY);
  file("tmp\\.dotted\\x.txt", FILE_ATTRIBUTE_HIDDEN);
  file("tmp\\Nested Folder With A Long Name\\A Long File Name.text",
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  file("tmp\\Nested Folder With A Long Name\\deeper\\ro.bin",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  file("tmp\\Nested Folder With A Long Name\\deeper\\plain");

  for (const char *tail : {"", "\\"}) { // a trailing backslash is not doubled
    SCOPED_TRACE(tail);
    if (!bench::exists(path("tmp"))) {
      folder("tmp");
      folder("tmp\\sub");
      file("tmp\\sub\\f.txt", FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_TRUE(remove_folder((path("tmp") + tail).c_str()));
    EXPECT_FALSE(bench::exists(path("tmp")));
  }
  EXPECT_EQ(g_pumps, 0) << "no file needed a retry";
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Cleanup, FoldersNamedWithALeadingDotAndNoShortNameAreRemovedToo) {
  g_no_short_names = true;
  file("beside.txt"); // ".." must never be taken for a sub-folder
  folder("tmp");
  folder("tmp\\.config");
  folder("tmp\\.config\\.d");
  folder("tmp\\.x");
  file("tmp\\.config\\settings");
  file("tmp\\.config\\.d\\deep", FILE_ATTRIBUTE_HIDDEN);
  file("tmp\\.profile");
  EXPECT_TRUE(remove_folder(path("tmp").c_str()));
  EXPECT_FALSE(bench::exists(path("tmp")));
  EXPECT_TRUE(bench::exists(path("beside.txt")));
}

// Names in German, Greek, Japanese and with an emoji, which have no short name on most of
// today's volumes, and for which the ANSI functions would find only '?' in their place.
TEST_F(Cleanup, NamesBeyondTheAnsiCodePageWithoutShortNamesAreRemoved) {
  g_no_short_names = true;
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";          // 日本語
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"; // Ελλάδα
  wide_folder("tree");
  wide_folder("tree\\" + japanese);
  wide_folder("tree\\" + japanese + "\\" + greek);
  wide_file("tree\\Gr\xC3\xB6\xC3\x9F"
            "e.txt");
  wide_file("tree\\" + japanese + "\\" + japanese + ".txt", FILE_ATTRIBUTE_READONLY);
  wide_file("tree\\" + japanese + "\\" + greek + "\\\xF0\x9F\x98\x80.bin",
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(bench::list_tree_utf8(path("tree")).size(), 5u);
  EXPECT_TRUE(remove_folder(path("tree").c_str()));
  EXPECT_FALSE(bench::exists(path("tree")));
  EXPECT_EQ(g_pumps, 0) << "no file needed a retry";
}

// A locked file whose name has no short name: the system's delayed move takes its wide name. The
// rename list, where that is not available, is ANSI text: it takes a name the ANSI code page
// holds, and none other (a '?' in its place would name another file, or none).
TEST_F(Cleanup, ALockedFileWithoutAShortNameIsDeferredUnderItsWideName) {
  struct Case {
    const char *name;
    bool delayed_move;  // the system's delayed move is available
    const char *listed; // the rename list's line for it, in ANSI; null: no list
  };
  const Case cases[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC.dat", true, nullptr},
      {"Gr\xC3\xB6\xC3\x9F"
       "e.dat",
       false,
       "Gr\xF6\xDF"
       "e.dat"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.dat", false, nullptr},
  };
  g_no_short_names = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.delayed_move ? ", delayed move" : ", rename list"));
    DelayedMoves moves;
    RenameList list;
    if (!c.delayed_move)
      moves.make_unavailable();
    const std::string rel = std::string("tree\\") + c.name;
    wide_folder("tree");
    wide_file(rel);
    HANDLE h =
        CreateFileW(wide_path(rel).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(remove_folder(path("tree").c_str()));
    bool pending = move_pending_for_wide(wide_path(rel));
    CloseHandle(h);
    moves.restore();
    EXPECT_EQ(pending, c.delayed_move);
    EXPECT_EQ(RenameList::text(),
              c.listed ? "[Rename]\r\nNUL=" + path("tree\\") + c.listed + "\r\n" : "<missing>");
    bench::remove_tree(path("tree"));
  }
}

TEST_F(Cleanup, PathsTooShortAreRefusedWithTheChdirFailedMessageAndNoCleanupDoesNothing) {
  // Relative names stand in for a drive root: nothing here may be deleted.
  folder("abc");
  file("abc\\keep.txt");
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof cwd, cwd);
  ASSERT_TRUE(SetCurrentDirectoryA(ws_.dir().c_str()));
  for (const char *p : {(const char *)nullptr, "", "abc"}) {
    SCOPED_TRACE(p ? p : "(null)");
    g_boxes.clear();
    EXPECT_FALSE(remove_folder(p));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], kChdirFailed);
  }
  SetCurrentDirectoryA(cwd);
  EXPECT_TRUE(bench::exists(path("abc\\keep.txt")));

  g_boxes.clear();
  g_no_cleanup = true;
  EXPECT_FALSE(remove_folder(path("abc").c_str()));
  EXPECT_FALSE(remove_folder(""));
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(bench::exists(path("abc\\keep.txt")));
}

TEST_F(Cleanup, LockedFileIsRetriedForASecondThenScheduledByItsShortNameAndItsFoldersStay) {
  DelayedMoves moves;
  RenameList list;
  folder("tmp");
  folder("tmp\\sub");
  file("tmp\\sub\\Locked File Long Name.text");
  file("tmp\\sub\\other.txt");
  file("tmp\\free.txt");
  HANDLE h = lock("tmp\\sub\\Locked File Long Name.text");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string scheduled =
      path("tmp\\sub\\") + short_name(path("tmp\\sub\\Locked File Long Name.text"));
  ASSERT_NE(upper(scheduled), upper(path("tmp\\sub\\Locked File Long Name.text")))
      << "Wine gave the file no short name";

  DWORD start = GetTickCount();
  EXPECT_FALSE(remove_folder(path("tmp").c_str()));
  DWORD elapsed = GetTickCount() - start;
  CloseHandle(h);

  EXPECT_GE(elapsed, 1000u) << "the retry window is a second";
  EXPECT_GT(g_pumps, 0) << "messages are pumped between attempts";
  EXPECT_TRUE(move_pending_for(scheduled)) << scheduled;
  EXPECT_EQ(RenameList::text(), "<missing>") << "the delayed move worked: no rename list";
  EXPECT_EQ(bench::list_tree(path("tmp")),
            (std::vector<std::string>{"sub\\", "sub\\Locked File Long Name.text"}));
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Cleanup, FileReleasedDuringTheRetryIsDeletedAndNothingIsScheduled) {
  DelayedMoves moves;
  folder("tmp");
  file("tmp\\busy.txt");
  HANDLE h = lock("tmp\\busy.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The holder lets go while the dialog is being served between two attempts.
  g_on_pump = [&] {
    if (g_pumps == 3) {
      CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
    }
  };
  EXPECT_TRUE(remove_folder(path("tmp").c_str()));
  EXPECT_EQ(g_pumps, 3);
  EXPECT_FALSE(bench::exists(path("tmp")));
  EXPECT_FALSE(move_pending_for(path("tmp\\busy.txt")));
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
}

TEST_F(Cleanup, WithoutTheDelayedMoveTheLockedFileGoesIntoTheRenameList) {
  DelayedMoves moves;
  RenameList list;
  moves.make_unavailable();
  folder("tmp");
  file("tmp\\held.dat");
  HANDLE h = lock("tmp\\held.dat");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(remove_folder(path("tmp").c_str()));
  CloseHandle(h);
  moves.restore();
  EXPECT_EQ(RenameList::text(), "[Rename]\r\nNUL=" + path("tmp\\held.dat") + "\r\n");
  EXPECT_FALSE(move_pending_for(path("tmp\\held.dat")));
}

struct ListCase {
  const char *name;
  const char *before; // nullptr: no rename list file
  std::vector<const char *> paths;
  const char *after;
};

TEST(RenameListFile, EditsTheFileInPlace) {
  const ListCase cases[] = {
      {"missing file", nullptr, {"C:\\T\\A.TXT"}, "[Rename]\r\nNUL=C:\\T\\A.TXT\r\n"},
      {"empty file", "", {"C:\\T\\A.TXT"}, "[Rename]\r\nNUL=C:\\T\\A.TXT\r\n"},
      {"behind an existing header",
       "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\OLD.TXT\r\n[other]\r\n",
       {"C:\\T\\NEW.TXT"},
       "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\T\\NEW.TXT\r\nNUL=C:\\OLD.TXT\r\n[other]\r\n"},
      {"two files in reverse order",
       nullptr,
       {"C:\\T\\FIRST.TXT", "C:\\T\\SECOND.TXT"},
       "[Rename]\r\nNUL=C:\\T\\SECOND.TXT\r\nNUL=C:\\T\\FIRST.TXT\r\n"},
      {"lower-case header",
       "[rename]\r\nNUL=C:\\OLD.TXT\r\n",
       {"C:\\T\\A.TXT"},
       "[rename]\r\nNUL=C:\\OLD.TXT\r\n[Rename]\r\nNUL=C:\\T\\A.TXT\r\n"},
      {"header ending in a bare line feed",
       "[Rename]\nNUL=C:\\OLD.TXT\n",
       {"C:\\T\\A.TXT"},
       "[Rename]\nNUL=C:\\OLD.TXT\n[Rename]\r\nNUL=C:\\T\\A.TXT\r\n"},
      {"no final line break",
       "[boot]\r\nshell=x",
       {"C:\\T\\A.TXT"},
       "[boot]\r\nshell=x[Rename]\r\nNUL=C:\\T\\A.TXT\r\n"},
      {"header only at the very end", "[Rename]\r\n", {"C:\\A"}, "[Rename]\r\nNUL=C:\\A\r\n"},
  };
  RenameList list;
  for (const ListCase &c : cases) {
    SCOPED_TRACE(c.name);
    RenameList::remove();
    if (c.before) {
      ASSERT_TRUE(bench::write_file(rename_list_path(), c.before));
    }
    for (const char *p : c.paths)
      defer_delete_by_rename_list(p);
    EXPECT_EQ(RenameList::text(), c.after);
  }
}

TEST(RenameListFile, AListHeldOpenByOthersKeepsItsTextAndSize) {
  RenameList list;
  const std::string before = "[Rename]\r\nNUL=C:\\OLD.TXT\r\n";
  ASSERT_TRUE(bench::write_file(rename_list_path(), before));
  HANDLE h =
      CreateFileA(rename_list_path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  defer_delete_by_rename_list("C:\\T\\A.TXT");
  CloseHandle(h);
  EXPECT_EQ(RenameList::text(), before);
}

// The system's next start acts on both kinds of scheduled deletion.
TEST_F(Cleanup, RestartDeletesFilesScheduledByDelayedMoveAndByRenameList) {
  DelayedMoves moves;
  RenameList list;
  file("moved.txt");
  file("listed.txt");
  // The rename list first: taking the delayed move away and back resets the system's list.
  moves.make_unavailable();
  defer_delete(path("listed.txt").c_str());
  moves.restore();
  ASSERT_EQ(RenameList::text(), "[Rename]\r\nNUL=" + path("listed.txt") + "\r\n");
  ASSERT_FALSE(move_pending_for(path("listed.txt")));
  defer_delete(path("moved.txt").c_str());
  ASSERT_TRUE(move_pending_for(path("moved.txt")));
  EXPECT_EQ(RenameList::text(), "[Rename]\r\nNUL=" + path("listed.txt") + "\r\n");
  EXPECT_TRUE(bench::exists(path("moved.txt")));
  EXPECT_TRUE(bench::exists(path("listed.txt")));

  robot::Process boot = robot::start("wineboot.exe -r");
  ASSERT_TRUE(boot);
  EXPECT_TRUE(boot.wait_exit(120000));
  EXPECT_FALSE(bench::exists(path("moved.txt")));
  EXPECT_FALSE(bench::exists(path("listed.txt")));
  EXPECT_FALSE(move_pending_for(path("moved.txt")));
}

// ---- the same through a real package
// -------------------------------------------------------------

// A package whose setup command is prog_setup (as SETUP.EXE), started in the work folder.
class StubCleanup : public Cleanup {
protected:
  void TearDown() override {
    bench::write_file(release_, "");
    stub_.close();
    // Whatever the test programs held is free once they have seen the release file.
    robot::wait_until([&] { return bench::list_tree(tmp_).empty() || try_remove_tmp(); }, 30000);
    Cleanup::TearDown();
  }
  bool try_remove_tmp() {
    bench::remove_tree(tmp_);
    return !bench::exists(tmp_);
  }

  void start(uint32_t flags, const std::vector<std::string> &env) {
    mvpack::ZipWriter zip;
    zip.add_file("SETUP.EXE", mvpack::read_file(bench::prog_path("prog_setup")), 0);
    zip.add_file("docs/readme.txt", Bytes{'h', 'i'});
    start_archive(zip.finish(), flags, env);
  }
  // The same with an archive that holds SETUP.EXE.
  void start_archive(const Bytes &zip, uint32_t flags, const std::vector<std::string> &env) {
    mvpack::PackageOptions opt;
    opt.flags = flags;
    opt.config.setup_command = "SETUP.EXE";
    std::vector<std::string> all = {"MVTEST_RECORD=" + record_};
    all.insert(all.end(), env.begin(), env.end());
    stub_ = ws_.start(ws_.place(build({zip, opt}), "PACKAGE.EXE"), "", all);
    ASSERT_TRUE(stub_);
  }
  // The temporary folder, as the setup command saw it (its current folder).
  std::string wait_temp_folder() {
    std::vector<Record> records;
    EXPECT_TRUE(
        robot::wait_until([&] { return !(records = read_records(record_)).empty(); }, 60000));
    return records.empty() ? "" : records[0]["cwd"];
  }
  // Short names of the files left in the temporary folder (it has no sub-folders left).
  std::vector<std::string> left_in(const std::string &folder) {
    std::vector<std::string> out;
    for (const std::string &f : bench::list_tree(folder))
      out.push_back(upper(short_name(bench::join(folder, f))));
    std::sort(out.begin(), out.end());
    return out;
  }

  const std::string tmp_ = ws_.tmp();
  const std::string record_ = path("record.txt");
  const std::string release_ = path("release");
  robot::Process stub_;
};

TEST_F(StubCleanup, AFileHeldByAChildOfTheCommandIsScheduledAndOnlyItStaysWithItsFolder) {
  DelayedMoves moves;
  // The command builds a tree of read-only and hidden files, starts a child that holds
  // held.dat, and ends; the child runs on.
  start(FLAG_AUTO_START, {"MVTEST_TREE=1", "MVTEST_START=1", "MVTEST_CHILD_HOLD=held.dat",
                          "MVTEST_CHILD_UNTIL=" + release_});
  std::string temp = wait_temp_folder();
  DWORD code = 1;
  ASSERT_TRUE(stub_.wait_exit(60000, &code));
  EXPECT_EQ(code, 0u);

  ASSERT_TRUE(bench::is_dir(temp)) << "the folder of a scheduled file stays";
  std::vector<std::string> left = left_in(temp);
  // The child's own program file may be in use as well, depending on the system.
  EXPECT_TRUE(left == std::vector<std::string>{"HELD.DAT"} ||
              left == (std::vector<std::string>{"HELD.DAT", "SETUP.EXE"}))
      << ::testing::PrintToString(left);
  for (const std::string &f : left)
    EXPECT_TRUE(move_pending_for(bench::join(temp, f))) << f;
  EXPECT_EQ(RenameList::text(), "<missing>");
}

// An archive of 7-Zip with names in several scripts, and one of its files (Japanese) held open
// by another program while the clean-up runs: it is scheduled for deletion, everything else of
// the package goes.
TEST_F(StubCleanup, AHeldFileNamedInJapaneseIsScheduledAndEverythingElseGoes) {
  DelayedMoves moves;
  std::string zip;
  ASSERT_TRUE(
      bench::read_file(bench::join(bench::binary_dir(), "fixtures\\archives\\utf8-7z.zip"), &zip));
  start_archive(bytes_of(zip), FLAG_AUTO_START, {"MVTEST_UNTIL=" + release_});
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; // 日本語
  const std::wstring held = widen_utf8(wait_temp_folder() + "\\" + japanese + "\\") +
                            L"\x30D5\x30A1\x30A4\x30EB.txt"; // ファイル.txt
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  bench::write_file(release_, "");
  DWORD code = 1;
  ASSERT_TRUE(stub_.wait_exit(60000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(move_pending_for_wide(held));
  CloseHandle(h);
  // Only the held file and the folders above it are left.
  std::vector<std::wstring> left;
  for (std::wstring p = held; p.size() > widen_utf8(tmp_).size(); p.resize(p.rfind(L'\\')))
    left.push_back(p);
  EXPECT_EQ(left.size(), 3u);
  for (const std::wstring &p : left)
    EXPECT_NE(GetFileAttributesW(p.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(bench::list_tree_utf8(tmp_).size(), left.size()) << "more than the held file is left";
}

// A link to a folder elsewhere, planted in the temporary folder while the setup command runs: the
// clean-up removes the link, never what lies behind it. (Wine acts on the target when asked to
// remove a link to a folder, and fails on a target that holds files, so here the link and the
// temporary folder around it stay; Windows removes the link alone.)
TEST_F(StubCleanup, ALinkPlantedInTheFolderWhileTheCommandRunsIsNotFollowed) {
  folder("elsewhere");
  folder("elsewhere\\deeper");
  file("elsewhere\\precious.txt", FILE_ATTRIBUTE_READONLY);
  file("elsewhere\\deeper\\more.txt");
  start(FLAG_AUTO_START, {"MVTEST_UNTIL=" + release_});
  std::string temp = wait_temp_folder();
  links::Symlink link(path("elsewhere"), bench::join(temp, "planted"));
  ASSERT_TRUE(link);
  ASSERT_EQ(GetFileAttributesA(bench::join(temp, "planted").c_str()),
            (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  bench::write_file(release_, "");
  DWORD code = 1;
  ASSERT_TRUE(stub_.wait_exit(60000, &code));
  EXPECT_EQ(code, 0u);

  EXPECT_EQ(bench::list_tree(path("elsewhere")),
            (std::vector<std::string>{"deeper\\", "deeper\\more.txt", "precious.txt"}));
  std::string text;
  EXPECT_TRUE(bench::read_file(path("elsewhere\\precious.txt"), &text));
  EXPECT_EQ(text, "elsewhere\\precious.txt");
  // Everything of the package's own is gone.
  EXPECT_FALSE(bench::exists(bench::join(temp, "SETUP.EXE")));
  EXPECT_FALSE(bench::exists(bench::join(temp, "docs")));
}

TEST_F(StubCleanup, ClosingDuringTheCommandCleansUpAndWithoutDelayedMovesUsesTheRenameList) {
  DelayedMoves moves;
  RenameList list;
  moves.make_unavailable();
  start(FLAG_AUTO_START, {"MVTEST_TREE=1", "MVTEST_HOLD=held.dat", "MVTEST_UNTIL=" + release_});
  std::string temp = wait_temp_folder();
  HWND dlg = wait_main_dialog(stub_);
  ASSERT_TRUE(dlg);
  robot::press(dlg, IDCANCEL);
  robot::MessageBoxInfo box = wait_box(stub_);
  ASSERT_TRUE(box.hwnd);
  EXPECT_EQ(box.text, still_active("SETUP.EXE"));
  robot::press(box.hwnd, IDYES);
  ASSERT_TRUE(stub_.wait_exit(60000));
  moves.restore();

  // The command still runs and holds held.dat (and perhaps its own program file): those are
  // listed for the next start, everything else is gone.
  std::vector<std::string> left = left_in(temp);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left[0], "HELD.DAT");
  std::string text = RenameList::text();
  ASSERT_EQ(text.substr(0, 10), "[Rename]\r\n");
  std::vector<std::string> lines, expected;
  for (size_t at = 10, eol; (eol = text.find("\r\n", at)) != std::string::npos; at = eol + 2)
    lines.push_back(upper(text.substr(at, eol - at)));
  for (const std::string &f : left)
    expected.push_back(upper("NUL=" + bench::join(temp, f)));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(
      text.size(), 10 +
                       [&] {
                         size_t n = 0;
                         for (const std::string &l : lines)
                           n += l.size() + 2;
                         return n;
                       }())
      << "nothing but the header and the lines";
  EXPECT_FALSE(move_pending_for(bench::join(temp, "HELD.DAT")));

  // Once the command has ended, the next start deletes what was listed.
  bench::write_file(release_, "");
  ASSERT_TRUE(robot::wait_until([&] {
    HANDLE h = CreateFileA(bench::join(temp, "held.dat").c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    CloseHandle(h);
    return true;
  }));
  robot::Process boot = robot::start("wineboot.exe -r");
  ASSERT_TRUE(boot);
  EXPECT_TRUE(boot.wait_exit(120000));
  EXPECT_TRUE(bench::list_tree(temp).empty());
}

} // namespace
