// Member names in UTF-8 (general-purpose bit 11), end to end: the real stub under Wine extracts
// archives of today's ZIP tools under exactly their names, runs the setup command among them and
// removes them again; on the Windows 95 family it takes what the ANSI code page holds and refuses
// the rest; malformed names are refused. Names are read back with the wide functions and
// compared as UTF-8.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/outpath.h"
#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;
using mvpack::ZipMember;
using mvpack::ZipWriter;

namespace {

using bench::list_tree_utf8;
using bench::read_file_utf8;
using bench::widen_utf8;

std::string dos_text(uint16_t date, uint16_t time) {
  char buf[32];
  wsprintfA(buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
            time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

// The last-write time of a file as local DOS date and time, as dos_text shows it.
std::string local_time_of(const std::string &path) {
  HANDLE h = CreateFileW(widen_utf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  FILETIME written, local;
  WORD date = 0, time = 0;
  bool ok = h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &written) &&
            FileTimeToLocalFileTime(&written, &local) &&
            FileTimeToDosDateTime(&local, &date, &time);
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  return ok ? dos_text(date, time) : "?";
}

mvpack::PackageOptions auto_start() {
  mvpack::PackageOptions opt;
  opt.flags = FLAG_AUTO_START;
  return opt;
}

ZipMember utf8_member(const std::string &name, const std::string &data) {
  ZipMember m;
  m.name = name;
  m.data = bytes_of(data);
  m.flags = mvpack::GP_UTF8;
  m.time = mvpack::dos_time(2019, 11, 5, 9, 41, 16);
  return m;
}

// A package of an ASCII member "ok.txt" (unless first_ok is false) and these members that starts
// at once and has no setup command, started in a work folder of its own: a run that gets through
// ends with the no-command message. The builder's checks are off: it refuses what these tests
// must show the stub refuse.
struct StubRun {
  explicit StubRun(const std::vector<ZipMember> &members, const std::string &exe = "pkg.exe",
                   bool first_ok = true) {
    ZipWriter w;
    if (first_ok)
      w.add(utf8_member("ok.txt", "fine"));
    for (const ZipMember &m : members)
      w.add(m);
    mvpack::PackageOptions opt = auto_start();
    opt.check_archive = false;
    proc = ws.start(ws.place(build({w.finish(), opt}), exe));
  }
  std::string path(const std::string &rel) const { return ws.in_temp(rel); }

  Workspace ws;
  robot::Process proc;
};

const char kGerman[] = "Gr\xC3\xB6\xC3\x9F"
                       "e";                                               // Größe
const char kGreek[] = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"; // Ελλάδα
const char kJapanese[] = "\xE6\x97\xA5\xE6\x9C\xAC";                      // 日本
const char kEmoji[] = "\xF0\x9F\x98\x80";                                 // U+1F600

} // namespace

// Packages of archives from Info-ZIP zip, 7-Zip, Python's zipfile and bsdtar, whose names are in
// German, Greek, Cyrillic and Japanese and hold an emoji, in nested folders and an empty folder
// entry: the files come out byte-identical under exactly those names with their time stamps, the
// setup command (SETUP.EXE among them) runs in the folder, and the clean-up leaves nothing.
TEST(Utf8Names, RealArchivesExtractUnderTheirNamesRunTheCommandAndLeaveNothing) {
  const std::string tree = bench::join(archives_dir(), "utf8tree");
  const std::vector<std::string> expected = list_tree_utf8(tree);
  // The fixture is what this test is about.
  for (const std::string &name :
       {std::string("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\\\xF0\x9F\x98\x80 emoji.bin"),
        std::string("Gr\xC3\xB6\xC3\x9F"
                    "e\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC\\"),
        std::string("\xD0\x9F\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD1\x8F\\"),
        std::string("SETUP.EXE")})
    ASSERT_NE(std::find(expected.begin(), expected.end(), name), expected.end()) << name;

  struct Case {
    const char *file;
    bool normalise; // the tool leaves the CRC or the sizes to data descriptors
  };
  const Case cases[] = {{"utf8-infozip.zip", false},
                        {"utf8-7z.zip", false},
                        {"utf8-python.zip", false},
                        {"utf8-bsdtar.zip", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Bytes zip = fixture(c.file);
    if (zip.empty())
      continue;
    if (c.normalise) // the names, flags and data stay as the tool wrote them
      zip = mvpack::make_zip(mvpack::members_of(zip, mvpack::read_archive(zip)));
    mvpack::PackageOptions opt = auto_start();
    opt.config.setup_command = "SETUP.EXE";
    Workspace ws;
    const std::string record = ws.path("record.txt"), release = ws.path("release");
    robot::Process proc = ws.start(ws.place(build({zip, opt}), "pkg.exe"), "",
                                   {"MVTEST_RECORD=" + record, "MVTEST_UNTIL=" + release});
    std::vector<Record> records;
    ASSERT_TRUE(robot::wait_until([&] { return !(records = read_records(record)).empty(); }, 60000))
        << "the setup command did not run";
    EXPECT_EQ(upper(records[0]["cwd"]), upper(ws.temp_folder()));

    EXPECT_EQ(list_tree_utf8(ws.temp_folder()), expected);
    for (const mvpack::ArchiveEntry &e : mvpack::read_archive(zip).entries) {
      std::string rel = e.name.compare(0, 2, "./") == 0 ? e.name.substr(2) : e.name;
      if (rel.empty() || rel.back() == '/')
        continue;
      rel = windows_name(rel);
      SCOPED_TRACE(rel);
      std::string want, have;
      ASSERT_TRUE(read_file_utf8(bench::join(tree, rel), &want));
      ASSERT_TRUE(read_file_utf8(ws.in_temp(rel), &have));
      EXPECT_TRUE(want == have) << have.size() << " bytes, expected " << want.size();
      EXPECT_EQ(local_time_of(ws.in_temp(rel)), dos_text(e.date, e.time));
    }

    ASSERT_TRUE(bench::write_file(release, ""));
    DWORD code = 1;
    ASSERT_TRUE(proc.wait_exit(60000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(list_tree_utf8(ws.tmp()), std::vector<std::string>{})
        << "the clean-up left something";
  }
}

// Bytes that are no UTF-8 in a name flagged as UTF-8: the member is refused by its name, shown
// with a '?' for each such byte, before anything of it is written, and the run ends.
TEST(Utf8Names, MalformedNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char *what, *name, *shown;
  };
  const Case cases[] = {
      {"overlong slash",
       "a\xC0\xAF"
       "evil.txt",
       "a??evil.txt"},
      {"overlong dots", "\xC0\xAE\xC0\xAE/evil.txt",
       "????"
       "/evil.txt"},
      {"surrogate", "\xED\xA0\x80.txt", "???.txt"},
      {"above U+10FFFF", "\xF4\x90\x80\x80.txt", "????.txt"},
      {"cut at the end", "name\xE3\x81", "name??"},
      {"lone continuation byte", "\x80x.txt", "?x.txt"},
      {"Latin-1 under the UTF-8 flag",
       "Gr\xF6\xDF"
       "e.txt",
       "Gr??e.txt"},
      {"folder entry", "ordner\xC3/", "ordner?/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZipMember m = utf8_member(c.name, "must not be written");
    bool folder = m.name.back() == '/';
    if (folder)
      m.data.clear();
    StubRun run({m, utf8_member("after.txt", "never written")});
    robot::MessageBoxInfo box = wait_box(run.proc);
    EXPECT_EQ(box.text, folder ? cant_create_dir(c.shown) : cant_create_file(c.shown));
    EXPECT_EQ(box.icon, robot::Icon::Error);
    EXPECT_EQ(list_tree_utf8(run.ws.tmp()),
              (std::vector<std::string>{"MVSE1.tmp\\", "MVSE1.tmp\\ok.txt"}));
    finish(run.proc, box);
  }
}

// The path limit of 263 counts UTF-16 units: a path of Japanese names far beyond 263 bytes is
// made, a name one unit too long is refused by name, and a character beyond the BMP counts two.
TEST(Utf8Names, PathsCountUtf16UnitsAgainstTheLimit) {
  // Japanese names of n characters (3 bytes each), and how messages show them.
  auto japanese = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += i % 2 ? kJapanese + 3 : std::string(kJapanese, 3);
    return s;
  };
  size_t before; // the temporary folder and a separator, in units
  {
    Workspace probe;
    before = probe.temp_folder().size() + 1;
  }

  // Three folders of 50 characters and a file of 20 (the Unix side takes 255 bytes a name):
  // 170 Japanese characters, 510 bytes, well below the system's own limit in units.
  const std::string dir = japanese(50) + "/" + japanese(50) + "/" + japanese(50) + "/";
  const std::string deep = dir + japanese(20) + ".txt";
  ASSERT_LT(before + 174, (size_t)MAX_PATH - 12);
  {
    StubRun run({utf8_member(deep, "deep")});
    robot::MessageBoxInfo box = wait_box(run.proc);
    EXPECT_EQ(box.text, kNoCommand);
    std::string have;
    EXPECT_TRUE(read_file_utf8(run.path(windows_name(deep)), &have));
    EXPECT_EQ(have, "deep");
    finish(run.proc, box);
  }

  // Names that make the path 264 units: padded with ASCII, or ending in a character beyond the
  // BMP where one more BMP character would still fit.
  const size_t room = OUTPATH_SIZE - before; // units of a name that is one too long
  const std::string shown_dir = std::string(50, '?') + "/";
  const std::string shown = shown_dir + shown_dir + shown_dir;
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {dir + std::string(room - 153, 'x'), shown + std::string(room - 153, 'x')},
      {dir + std::string(room - 155, 'y') + kEmoji, shown + std::string(room - 155, 'y') + "?"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    StubRun run({utf8_member(c.name, "must not be written"), utf8_member("after.txt", "")});
    robot::MessageBoxInfo box = wait_box(run.proc);
    EXPECT_EQ(box.text, cant_create_file(c.shown));
    EXPECT_EQ(list_tree_utf8(run.ws.tmp()),
              (std::vector<std::string>{"MVSE1.tmp\\", "MVSE1.tmp\\ok.txt"}));
    finish(run.proc, box);
  }
}

// Messages and the status line show a UTF-8 member in the ANSI code page: what it holds as it is
// (umlauts), a '?' for each character it lacks. (The member comes first: the meter, which may
// show late and then paints the text in place of the status line, cannot have come yet.)
TEST(Utf8Names, MessagesAndTheStatusLineShowTheAnsiForm) {
  ZipMember m = utf8_member(std::string(kGerman) + "/" + kJapanese + ".bin", "data");
  m.crc = 0x1234abcd;
  StubRun run({m, utf8_member("after.txt", "never written")}, "pkg.exe", false);
  robot::MessageBoxInfo box = wait_box(run.proc);
  HWND dialog = robot::wait_dialog(run.proc.pid(), STATUS_ID, 2000);
  EXPECT_EQ(box.text, bad_crc(run.path("Gr\xF6\xDF"
                                       "e\\??.bin"),
                              mvpack::crc32_of(bytes_of("data")), 0x1234abcd));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(robot::item_text(dialog, STATUS_ID), decompressing("??.bin"));
  // The file itself has its real name.
  EXPECT_TRUE(bench::exists(run.path("Gr\xF6\xDF"
                                     "e")));
  std::string have;
  EXPECT_TRUE(read_file_utf8(run.path(std::string(kGerman) + "\\" + kJapanese + ".bin"), &have));
  finish(run.proc, box);
}

// The Windows 95 family has no wide file functions: a UTF-8 name becomes ANSI when the code page
// (1252 here) holds every character, and is refused by name otherwise, before anything of it is
// written. The setup command runs, and the clean-up, which walks in ANSI names there, leaves
// nothing.
TEST(Utf8Names, Windows95FamilyTakesWhatTheAnsiCodePageHolds) {
  const std::string french = "Caf\xC3\xA9 cr\xC3\xA8me.txt"; // Café crème.txt
  const std::string held = std::string(kGerman) + "/" + french;
  const std::string held_ansi = "Gr\xF6\xDF"
                                "e\\Caf\xE9 cr\xE8me.txt";
  for (const char *version : {"win95", "win98"}) {
    SCOPED_TRACE(version);
    const std::string exe = std::string("W95_") + version + ".EXE";
    WineVersion wine_version(exe, version);
    {
      ZipWriter w;
      w.add(utf8_member(held, "accents"));
      w.add_file("SETUP.EXE", mvpack::read_file(bench::prog_path("prog_setup")), 0);
      mvpack::PackageOptions opt = auto_start();
      opt.config.setup_command = "SETUP.EXE";
      Workspace ws;
      const std::string record = ws.path("record.txt"), release = ws.path("release");
      robot::Process proc = ws.start(ws.place(build({w.finish(), opt}), exe), "",
                                     {"MVTEST_RECORD=" + record, "MVTEST_UNTIL=" + release});
      ASSERT_TRUE(robot::wait_until([&] { return !read_records(record).empty(); }, 60000))
          << "the setup command did not run";
      EXPECT_EQ(list_tree_utf8(ws.temp_folder()),
                (std::vector<std::string>{std::string(kGerman) + "\\",
                                          std::string(kGerman) + "\\" + french, "SETUP.EXE"}));
      std::string have;
      EXPECT_TRUE(bench::read_file(ws.in_temp(held_ansi), &have));
      EXPECT_EQ(have, "accents");
      ASSERT_TRUE(bench::write_file(release, ""));
      DWORD code = 1;
      ASSERT_TRUE(proc.wait_exit(60000, &code));
      EXPECT_EQ(code, 0u);
      EXPECT_EQ(list_tree_utf8(ws.tmp()), std::vector<std::string>{});
    }
    struct Case {
      std::string name, text;
    };
    const Case refused[] = {
        {std::string(kGerman) + "/" + kJapanese + ".txt", cant_create_file("Gr\xF6\xDF"
                                                                           "e/??.txt")},
        {std::string(kGerman) + "/" + kGreek + "/", cant_create_dir("Gr\xF6\xDF"
                                                                    "e/??????"
                                                                    "/")},
        {std::string(kEmoji) + ".txt", cant_create_file("?.txt")},
    };
    for (const Case &c : refused) {
      SCOPED_TRACE(c.text);
      StubRun run({utf8_member(held, "accents"), utf8_member(c.name, ""),
                   utf8_member("after.txt", "never written")},
                  exe);
      robot::MessageBoxInfo box = wait_box(run.proc);
      EXPECT_EQ(box.text, c.text);
      EXPECT_EQ(list_tree_utf8(run.ws.temp_folder()),
                (std::vector<std::string>{std::string(kGerman) + "\\",
                                          std::string(kGerman) + "\\" + french, "ok.txt"}));
      finish(run.proc, box);
    }
  }
}
