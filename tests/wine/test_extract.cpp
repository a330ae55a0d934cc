// Extraction of single-file packages, end to end: the real stub under Wine walks the archive of
// a package and writes its members into the temporary folder.
//
// Packages start at once (auto mode) and carry no setup command, so a run that gets through the
// archive ends with the no-command message; the extracted files are then in TMP\MVSE1.tmp, where
// the test compares them. A run that fails shows its message while the files written so far are
// still there; after it the temporary folder is removed and the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archive/outpath.h"
#include "archive/output.h"
#include "stub/params.h"
#include "tests/wine/harness.h"
#include "tests/wine/links.h"

using namespace harness;
using mvpack::ZipMember;
using mvpack::ZipWriter;

namespace {

mvpack::PackageOptions auto_start() {
  mvpack::PackageOptions opt;
  opt.flags = FLAG_AUTO_START;
  return opt;
}

ZipMember file_member(const std::string &name, const Bytes &data, uint16_t method = 8) {
  ZipMember m;
  m.name = name;
  m.data = data;
  m.method = method;
  m.time = mvpack::dos_time(2019, 11, 5, 9, 41, 16);
  return m;
}

// One stub run on a package in the test's work folder, TMP and TEMP naming its empty "tmp".
struct StubRun {
  explicit StubRun(const Bytes &package_bytes)
      : package(ws.place(package_bytes, "pkg.exe")), proc(ws.start(package)) {}
  StubRun(const Bytes &zip, const mvpack::PackageOptions &opt) : StubRun(build({zip, opt})) {}

  // A path in the temporary folder.
  std::string path(const std::string &rel) const { return ws.in_temp(rel); }

  // The first message box of the run; the main dialog is looked up at the same moment.
  robot::MessageBoxInfo box() {
    robot::MessageBoxInfo b = wait_box(proc);
    dialog = robot::wait_dialog(proc.pid(), STATUS_ID, 2000);
    return b;
  }
  // Presses OK in the box and expects the program to end with exit code 0.
  void finish(const robot::MessageBoxInfo &b) {
    if (b.hwnd)
      harness::finish(proc, b);
  }

  Workspace ws;
  std::string package;
  robot::Process proc;
  HWND dialog = nullptr;
};

// The last-write time of a file as a local DOS date and time, the way the archive records it.
bool local_dos_time(const std::string &path, uint16_t *date, uint16_t *time) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  FILETIME created, accessed, written, local;
  BOOL ok = GetFileTime(h, &created, &accessed, &written);
  CloseHandle(h);
  return ok && FileTimeToLocalFileTime(&written, &local) &&
         FileTimeToDosDateTime(&local, date, time);
}

std::string dos_text(uint16_t date, uint16_t time) {
  char buf[32];
  wsprintfA(buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
            time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

// Rewrites an archive whose members keep their CRC and sizes in data descriptors into one
// whose local headers carry them; the compressed data stays exactly as the tool wrote it.
Bytes with_sizes_in_local_headers(const Bytes &zip) {
  return mvpack::make_zip(mvpack::members_of(zip, mvpack::read_archive(zip)));
}

} // namespace

// ---- archives written by other tools -------------------------------------------------------

TEST(RealArchives, ExtractByteIdenticalWithFoldersAndTimeStamps) {
  std::string tree = bench::join(archives_dir(), "tree");
  std::vector<std::string> expected = bench::list_tree(tree);
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char *file;
    bool normalise; // the tool leaves the CRC or the sizes to data descriptors
  };
  const Case cases[] = {
      {"infozip-deflated.zip", false}, {"infozip-stored.zip", false}, {"infozip-stream.zip", true},
      {"7z-deflated.zip", false},      {"python.zip", false},         {"bsdtar-deflated.zip", true},
      {"bsdtar-stored.zip", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Bytes zip = fixture(c.file);
    if (zip.empty())
      continue;
    if (c.normalise)
      zip = with_sizes_in_local_headers(zip);
    mvpack::Archive arc = mvpack::read_archive(zip);
    StubRun run(zip, auto_start());
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, kNoCommand);

    std::vector<std::string> got = bench::list_tree(run.ws.temp_folder());
    EXPECT_EQ(got, expected);
    for (const mvpack::ArchiveEntry &e : arc.entries) {
      std::string rel = e.name;
      if (rel.compare(0, 2, "./") == 0)
        rel = rel.substr(2);
      if (rel.empty() || rel.back() == '/')
        continue;
      rel = windows_name(rel);
      SCOPED_TRACE(rel);
      std::string want, have;
      ASSERT_TRUE(bench::read_file(bench::join(tree, rel), &want));
      ASSERT_TRUE(bench::read_file(run.path(rel), &have));
      EXPECT_TRUE(want == have) << "content differs (" << have.size() << " bytes, expected "
                                << want.size() << ")";
      uint16_t date = 0, time = 0;
      ASSERT_TRUE(local_dos_time(run.path(rel), &date, &time));
      EXPECT_EQ(dos_text(date, time), dos_text(e.date, e.time));
      // The fixture's files date from 2020 and 2021, long before the run.
      EXPECT_TRUE((e.date >> 9) == 40 || (e.date >> 9) == 41) << dos_text(e.date, e.time);
    }
    run.finish(box);
    // The run ended without a setup command: nothing is cleaned up.
    EXPECT_TRUE(bench::exists(run.path("bin\\random.bin")));
  }
}

// Tools that stream leave the CRC (bsdtar stored) or the CRC and the sizes (bsdtar and Info-ZIP
// deflated into a pipe) to data descriptors that come behind the data. The extractor takes them
// from the local header only, so such an archive, put into a package unchanged, must end in an
// error message, never in a run that looks successful.
TEST(RealArchives, DescriptorOnlyArchivesFailLoudlyWhenPackedUnchanged) {
  struct Case {
    const char *file;
    std::string text_start;
  };
  const Case cases[] = {
      {"infozip-stream.zip", kBadHeader},
      {"bsdtar-deflated.zip", kBadHeader},
      {"bsdtar-stored.zip", kBadCrcStart},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Bytes zip = fixture(c.file);
    if (zip.empty())
      continue;
    mvpack::PackageOptions opt = auto_start();
    opt.check_archive = false;
    StubRun run(zip, opt);
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text.substr(0, c.text_start.size()), c.text_start) << box.text;
    EXPECT_EQ(box.icon, robot::Icon::Error);
    run.finish(box);
  }
}

// ---- the walk and the member output on archives made to measure ------------------------------

TEST(Extract, MembersOfEveryShapeComeOutAsStored) {
  ZipWriter w;
  w.add_raw(mvpack::pk00_marker());
  Bytes b4096 = noise(4096, 1), b4097 = noise(4097, 2);
  Bytes big = noise(200000, 3); // passes the meter's 64 KB steps several times
  Bytes text = bytes_of(std::string(30000, 'x') + "end\r\n");
  w.add(file_member("stored4096.bin", b4096, 0));
  w.add(file_member("stored4097.bin", b4097, 0));
  w.add(file_member("deflated4097.bin", b4097, 8));
  w.add(file_member("big.bin", big, 0));
  w.add(file_member("empty.txt", {}, 0));
  ZipMember empty_deflated = file_member("empty-deflated.txt", {}, 8);
  w.add(empty_deflated);
  w.add_folder("a/");
  w.add_folder("a/b/");
  // A folder entry some tools write with a deflated empty stream (2 bytes of data).
  ZipMember deflated_folder = file_member("d/", {}, 8);
  deflated_folder.payload = mvpack::deflate_raw(Bytes{});
  ASSERT_GT(deflated_folder.payload->size(), 0u);
  w.add(deflated_folder);
  w.add(file_member("\\lead.txt", bytes_of("leading backslash\r\n")));
  w.add(file_member("x/y/z.txt", text));
  w.add(file_member("p\\q\\r.txt", bytes_of("backslashes\r\n")));
  ZipMember desc = file_member("descriptor.bin", noise(5000, 4), 8);
  desc.flags = mvpack::GP_DESCRIPTOR;
  w.add(desc);
  ZipMember extra = file_member("extra.txt", bytes_of("with an extra field\r\n"), 0);
  extra.extra = Bytes{0x55, 0x54, 5, 0, 3, 1, 2, 3, 4};
  w.add(extra);
  w.add_raw(mvpack::pk00_marker());
  Bytes zip = w.finish("archive comment");

  mvpack::PackageOptions opt = auto_start();
  opt.check_archive = false; // the builder does not expect a marker in front of every record
  StubRun run(zip, opt);
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoCommand);

  std::vector<std::string> want_tree = {"a\\",
                                        "a\\b\\",
                                        "big.bin",
                                        "d\\",
                                        "deflated4097.bin",
                                        "descriptor.bin",
                                        "empty-deflated.txt",
                                        "empty.txt",
                                        "extra.txt",
                                        "lead.txt",
                                        "p\\",
                                        "p\\q\\",
                                        "p\\q\\r.txt",
                                        "stored4096.bin",
                                        "stored4097.bin",
                                        "x\\",
                                        "x\\y\\",
                                        "x\\y\\z.txt"};
  std::sort(want_tree.begin(), want_tree.end());
  EXPECT_EQ(bench::list_tree(run.ws.temp_folder()), want_tree);
  const std::pair<const char *, Bytes> files[] = {
      {"stored4096.bin", b4096},
      {"stored4097.bin", b4097},
      {"deflated4097.bin", b4097},
      {"big.bin", big},
      {"empty.txt", {}},
      {"empty-deflated.txt", {}},
      {"lead.txt", bytes_of("leading backslash\r\n")},
      {"x\\y\\z.txt", text},
      {"p\\q\\r.txt", bytes_of("backslashes\r\n")},
      {"descriptor.bin", desc.data},
      {"extra.txt", extra.data},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.first);
    std::string have;
    ASSERT_TRUE(bench::read_file(run.path(f.first), &have));
    EXPECT_TRUE(have == str(f.second)) << have.size() << " bytes";
    uint16_t date = 0, time = 0;
    ASSERT_TRUE(local_dos_time(run.path(f.first), &date, &time));
    EXPECT_EQ(dos_text(date, time), "2019-11-05 09:41:16");
  }
  run.finish(box);
}

TEST(Extract, OemNamesBecomeAnsiNames) {
  ZipWriter w;
  // "Größe.txt" in code page 850, in a folder "Übersicht".
  w.add(file_member("\x9a"
                    "bersicht/Gr\x94\xe1"
                    "e.txt",
                    bytes_of("umlauts\r\n")));
  StubRun run(w.finish(), auto_start());
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoCommand);
  EXPECT_EQ(bench::list_tree(run.ws.temp_folder()), (std::vector<std::string>{"\xdc"
                                                                              "bersicht\\",
                                                                              "\xdc"
                                                                              "bersicht\\Gr\xf6\xdf"
                                                                              "e.txt"}));
  run.finish(box);
}

// Every failure shows its message while what was written stays in place; then the temporary
// folder goes and the program ends. Members behind the failing one are never written.
TEST(Extract, FailuresShowTheirMessageAndEndTheRun) {
  Bytes good = bytes_of("written before the failure\r\n");
  Bytes data = noise(3000, 7);
  uint32_t real_crc = mvpack::crc32_of(data);
  struct Case {
    const char *name;
    std::function<void(ZipWriter &)> build;
    std::function<std::string(const StubRun &)> text;
    const char *left_behind; // a file the failing member leaves, or ""
    bool truncate = false;   // drop the central directory and the end record
  };
  const Case cases[] = {
      {"spanning-marker", [](ZipWriter &w) { w.add_raw(mvpack::spanning_marker()); },
       [](const StubRun &) { return std::string(kBadHeader); }, ""},
      {"garbage", [](ZipWriter &w) { w.add_raw(bytes_of("PK\x03\x05")); },
       [](const StubRun &) { return std::string(kBadHeader); }, ""},
      {"method-6",
       [&](ZipWriter &w) {
         ZipMember m = file_member("shrunk.bin", data);
         m.method = 6;
         m.payload = data;
         w.add(m);
       },
       [](const StubRun &) { return std::string(kBadMethod); }, "shrunk.bin"},
      {"crc-mismatch",
       [&](ZipWriter &w) {
         ZipMember m = file_member("sub/bad.bin", data);
         m.crc = 0x1234abcd;
         w.add(m);
       },
       [&](const StubRun &r) { return bad_crc(r.path("sub\\bad.bin"), real_crc, 0x1234abcd); },
       "sub\\bad.bin"},
      {"empty-with-crc",
       [](ZipWriter &w) {
         ZipMember m = file_member("empty.bin", {}, 0);
         m.crc = 0xdeadbeef;
         w.add(m);
       },
       [](const StubRun &r) { return bad_crc(r.path("empty.bin"), 0, 0xdeadbeef); }, "empty.bin"},
      {"folder-in-the-way",
       [](ZipWriter &w) {
         w.add_folder("clash.txt/");
         w.add(file_member("clash.txt", bytes_of("x")));
       },
       [](const StubRun &r) { return cant_create_file(r.path("clash.txt")); }, ""},
      {"file-in-the-way",
       [](ZipWriter &w) {
         w.add(file_member("plain", bytes_of("a file, not a folder")));
         w.add(file_member("plain/inner.txt", bytes_of("x")));
       },
       [](const StubRun &r) { return cant_create_file(r.path("plain\\inner.txt")); }, "plain"},
      {"no-end-record", [](ZipWriter &) {}, [](const StubRun &r) { return read_error(r.package); },
       "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZipWriter w;
    w.add(file_member("first.txt", good));
    c.build(w);
    w.add(file_member("after.txt", good));
    size_t members_end = w.size();
    Bytes zip = w.finish();
    mvpack::PackageOptions opt = auto_start();
    opt.check_archive = false;
    opt.end_record_check = !c.truncate;
    Bytes pkg = build({zip, opt});
    if (c.truncate)
      pkg.resize(pkg.size() - (zip.size() - members_end));
    StubRun run(pkg);
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, c.text(run));
    EXPECT_EQ(box.icon, robot::Icon::Error);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    std::string have;
    EXPECT_TRUE(bench::read_file(run.path("first.txt"), &have));
    EXPECT_EQ(have, str(good));
    if (*c.left_behind) {
      EXPECT_TRUE(bench::exists(run.path(c.left_behind)));
    }
    // The missing end record is noticed only behind the last member.
    EXPECT_EQ(bench::exists(run.path("after.txt")), c.truncate);
    run.finish(box);
    EXPECT_FALSE(bench::exists(run.ws.temp_folder())) << "the temporary folder was not removed";
  }
}

// The status line names the member being decompressed (the meter of a small package shows
// only later).
TEST(Extract, StatusLineNamesTheMember) {
  ZipWriter w;
  ZipMember m = file_member("dir/named.bin", noise(100, 9));
  m.crc = 1;
  w.add(m);
  StubRun run(w.finish(), auto_start());
  robot::MessageBoxInfo box = run.box();
  ASSERT_TRUE(run.dialog);
  EXPECT_EQ(robot::item_text(run.dialog, STATUS_ID), decompressing("named.bin"));
  run.finish(box);
}

// ---- names that must not be written as they stand ----------------------------------------------

TEST(Extract, UnsafeAndOverlongNamesAreRefusedBeforeAnythingIsWritten) {
  const std::string long_file(264, 'n');
  const std::string long_folder = std::string(299, 'f') + "/";
  struct Case {
    std::string name;    // empty: a name that fits its buffer, but not below the temporary folder
    bool folder_message; // MSG_CANT_CREATE_DIR instead of MSG_CANT_CREATE_FILE
    std::string shown;   // the name as the message shows it; empty: the name itself
  };
  const Case cases[] = {
      {"../evil.txt", false, ""},
      {"..\\evil.txt", false, ""},
      {"a/../../evil.txt", false, ""},
      {"a/.../evil.txt", false, ""},
      {"C:evil.txt", false, ""},
      {"Z:\\evil.txt", false, ""},
      {"//server/share/evil.txt", false, ""},
      {"../up/", true, ""},
      {"x:/dir/", true, ""},
      {long_file, false, long_file.substr(0, 263)},
      {long_folder, true, long_folder.substr(0, 263)},
      {"", false, ""},
  };
  for (const Case &c : cases) {
    Workspace ws;
    std::string name = c.name;
    if (name.empty()) {
      name.assign(OUTPATH_SIZE - ws.temp_folder().size() - 1, 'p');
      ASSERT_EQ(ws.in_temp(name).size(), (size_t)OUTPATH_SIZE) << "one character too long";
    }
    SCOPED_TRACE(name);
    ZipWriter w;
    w.add(file_member("ok.txt", bytes_of("fine")));
    if (c.folder_message)
      w.add_folder(name);
    else
      w.add(file_member(name, bytes_of("must not be written")));
    mvpack::PackageOptions opt = auto_start();
    opt.check_archive = false;
    robot::Process proc = ws.start(ws.place(build({w.finish(), opt}), "pkg.exe"));
    robot::MessageBoxInfo box = wait_box(proc);
    std::string shown = c.shown.empty() ? name : c.shown;
    EXPECT_EQ(box.text, c.folder_message ? cant_create_dir(shown) : cant_create_file(shown));
    if (shown.size() < 100) { // a box for a longer name is wider than the screen
      EXPECT_EQ(box.icon, robot::Icon::Error);
    }
    // Nothing beside the temporary folder, nothing in it but the member before.
    EXPECT_EQ(bench::list_tree(ws.tmp()),
              (std::vector<std::string>{"MVSE1.tmp\\", "MVSE1.tmp\\ok.txt"}));
    EXPECT_EQ(bench::list_tree(ws.dir()),
              (std::vector<std::string>{"pkg.exe", "tmp\\", "tmp\\MVSE1.tmp\\",
                                        "tmp\\MVSE1.tmp\\ok.txt"}));
    finish(proc, box);
  }
}

// ---- names that meet what is already there ------------------------------------------------------

// The temporary folder starts empty, so an output file that already exists was written by an
// earlier member under a name that Windows takes as the same: the later member is refused, the
// earlier one keeps its data.
TEST(Extract, AMemberWhoseFileAnEarlierMemberWroteIsRefused) {
  struct Case {
    const char *first, *second;
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"C.TXT", "c.txt"},
      {"Dir/Name.txt", "DIR/NAME.TXT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    ZipWriter w;
    w.add(file_member(c.first, bytes_of("first")));
    w.add(file_member(c.second, bytes_of("second")));
    w.add(file_member("after.txt", bytes_of("never written")));
    mvpack::PackageOptions opt = auto_start();
    opt.check_archive = false;
    StubRun run(w.finish(), opt);
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, cant_create_file(run.path(windows_name(c.second))));
    std::string have;
    EXPECT_TRUE(bench::read_file(run.path(windows_name(c.first)), &have));
    EXPECT_EQ(have, "first");
    EXPECT_FALSE(bench::exists(run.path("after.txt")));
    run.finish(box);
  }
}

// Names that Windows would not keep as they stand are refused by name, before anything is
// written: device names in any component, in any case, with an extension or trailing blanks or
// dots (the data would go to the device), and names whose component ends in a dot or a blank
// (Windows drops those, so "a.txt." would be the file "a.txt"). Wine's COM1 and LPT2 point at
// files of the test here, which must stay empty.
TEST(Extract, DeviceNamesAndNamesWindowsWouldChangeAreRefused) {
  struct Case {
    std::string name;
    const char *before = nullptr; // a member written first
  };
  const Case cases[] = {
      {"COM1"},
      {"com1.txt"},
      {"sub/Lpt2.log"},
      {"sub/aux/x"},
      {"nul.txt"},
      {"con "},
      {"Prn."},
      {"aux/"},
      {"sub/COM1/"},
      {"lpt2 .dat"},
      {"a.txt.", "a.txt"},
      {"b.txt ", "b.txt"},
      {"dir./x.txt"},
      {"dir /"},
  };
  Workspace devices(test_name() + "-devices");
  const std::string com1 = devices.path("serial.out"), lpt2 = devices.path("printer.out");
  links::DeviceMapping com1_mapping("com1", com1), lpt2_mapping("lpt2", lpt2);
  ASSERT_TRUE(com1_mapping && lpt2_mapping);
  for (const Case &c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    ASSERT_TRUE(bench::write_file(com1, "") && bench::write_file(lpt2, ""));
    ZipWriter w;
    if (c.before)
      w.add(file_member(c.before, bytes_of("first")));
    bool folder_entry = c.name.back() == '/';
    if (folder_entry)
      w.add_folder(c.name);
    else
      w.add(file_member(c.name, bytes_of("must not reach a device")));
    w.add(file_member("after.txt", bytes_of("never written")));
    mvpack::PackageOptions opt = auto_start();
    opt.check_archive = false;
    StubRun run(w.finish(), opt);
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text, folder_entry ? cant_create_dir(c.name) : cant_create_file(c.name));
    std::string have;
    EXPECT_TRUE(bench::read_file(com1, &have) && have.empty()) << have;
    EXPECT_TRUE(bench::read_file(lpt2, &have) && have.empty()) << have;
    if (c.before) {
      EXPECT_TRUE(bench::read_file(run.path(c.before), &have));
      EXPECT_EQ(have, "first");
    }
    EXPECT_FALSE(bench::exists(run.path("after.txt")));
    run.finish(box);
  }
}

// A package that asks for its password waits in the password dialog after it has made the
// temporary folder and before the first member: time enough for another user to plant a link
// in the folder. Nothing is written through it: a member whose path passes a link to a folder is
// refused (MSG_CANT_CREATE_FILE for a file, MSG_CANT_CREATE_DIR for a folder entry, naming the
// member's path), and so is a file member that meets a link to a file.
TEST(Extract, NothingIsWrittenThroughALinkPlantedInTheFolder) {
  struct Case {
    const char *name;
    const char *link;   // planted in the temporary folder
    bool to_folder;     // the link points at the folder "elsewhere", else at "elsewhere\\old.txt"
    const char *member; // a file member, or a folder entry when it ends in '/'
    const char *shown;  // the path in the message, below the temporary folder
  };
  const Case cases[] = {
      {"file below a folder link", "sub", true, "sub/new.txt", "sub\\new.txt"},
      {"file deeper below it", "sub", true, "sub/deeper/new.txt", "sub\\deeper\\new.txt"},
      {"folder entry below it", "sub", true, "sub/deeper/", "sub/deeper/"},
      {"folder entry of the link", "sub", true, "sub/", "sub/"},
      {"file over a file link", "old.txt", false, "old.txt", "old.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZipWriter w;
    w.add(file_member("ok.txt", bytes_of("fine")));
    bool folder_entry = std::string(c.member).back() == '/';
    if (folder_entry)
      w.add_folder(c.member);
    else
      w.add(file_member(c.member, bytes_of("must not be written")));
    mvpack::PackageOptions opt = auto_start();
    opt.flags |= FLAG_ASK_PASSWORD;
    Workspace ws;
    const std::string elsewhere = ws.path("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(bench::write_file(bench::join(elsewhere, "old.txt"), "theirs"));
    robot::Process proc = ws.start(ws.place(build({w.finish(), opt}), "pkg.exe"));
    HWND password = wait_password_dialog(proc);
    ASSERT_TRUE(password);
    ASSERT_TRUE(bench::is_dir(ws.temp_folder()));
    links::Symlink link(c.to_folder ? elsewhere : bench::join(elsewhere, "old.txt"),
                        ws.in_temp(c.link));
    ASSERT_TRUE(link);
    robot::type_text(GetDlgItem(password, PASSWORD_EDIT_ID), "egal");
    robot::press(password, IDOK);
    robot::MessageBoxInfo box = wait_box(proc);
    std::string shown = ws.in_temp(c.shown);
    EXPECT_EQ(box.text, folder_entry ? cant_create_dir(shown) : cant_create_file(shown));
    EXPECT_EQ(bench::list_tree(elsewhere), std::vector<std::string>{"old.txt"});
    std::string have;
    EXPECT_TRUE(bench::read_file(bench::join(elsewhere, "old.txt"), &have));
    EXPECT_EQ(have, "theirs");
    finish(proc, box);
  }
}

// ---- member data as the headers give it ---------------------------------------------------------

// The bytes of one member's local record: header, name and data.
Bytes local_record(const ZipMember &m) {
  ZipWriter w;
  w.add(m);
  size_t n = w.size();
  Bytes all = w.finish();
  return Bytes(all.begin(), all.begin() + n);
}

// The walk goes on where a member's data ends by its header, whatever the inflater took. A
// deflate stream that ends early, with a local header placed behind it inside the member's data
// (where the first piece of 2048 bytes that the inflater reads ends), hides a member from every
// tool that lists the archive by its central directory; it is not extracted either.
TEST(Extract, AMemberHiddenInsideAnotherMembersDataIsNotExtracted) {
  ZipMember outer = file_member("outer.txt", bytes_of("visible"));
  outer.payload = stored_deflate(outer.data);
  outer.payload->resize(2048);
  Bytes hidden = local_record(file_member("hidden.txt", bytes_of("smuggled")));
  outer.payload->insert(outer.payload->end(), hidden.begin(), hidden.end());
  ZipWriter w;
  w.add(outer);
  w.add(file_member("after.txt", bytes_of("after")));
  mvpack::PackageOptions opt = auto_start();
  opt.check_archive = false;
  StubRun run(w.finish(), opt);
  robot::MessageBoxInfo box = run.box();
  EXPECT_EQ(box.text, kNoCommand);
  expect_files(run.ws.temp_folder(),
               {{"outer.txt", bytes_of("visible")}, {"after.txt", bytes_of("after")}});
  run.finish(box);
}

// A deflate stream that does not come to its end is a damaged member, even when what it gave
// has the stored CRC: MSG_BAD_CRC, or MSG_READ_ERROR when the member's data ran out first.
TEST(Extract, ADeflateStreamThatDoesNotCompleteIsADamagedMember) {
  struct Case {
    const char *name;
    Bytes payload;
    bool ran_out;
  };
  const Case cases[] = {
      {"a block of the reserved type", Bytes{0x07}, false},
      {"no last block", stored_deflate(bytes_of("abc"), false), true},
      {"a last block cut short", Bytes{0x01, 10, 0, 0xF5, 0xFF, 'a'}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZipWriter w;
    ZipMember m = file_member("damaged.bin", {});
    m.payload = c.payload; // what the stream gives before it fails is never written: CRC 0
    w.add(m);
    w.add(file_member("after.txt", bytes_of("never written")));
    mvpack::PackageOptions opt = auto_start();
    opt.check_archive = false;
    StubRun run(w.finish(), opt);
    robot::MessageBoxInfo box = run.box();
    EXPECT_EQ(box.text,
              c.ran_out ? read_error(run.package) : bad_crc(run.path("damaged.bin"), 0, 0));
    EXPECT_EQ(box.icon, robot::Icon::Error);
    EXPECT_FALSE(bench::exists(run.path("after.txt")));
    run.finish(box);
  }
}

// A disk that fills up: TMP lies on a small file system of its own, a tmpfs mounted from the Unix
// side of the bench. Only inside the bench's private mount namespace, which no one else sees.
class SmallDisk {
public:
  SmallDisk(const std::string &folder, const std::string &size) : unix_(links::unix_path(folder)) {
    char buf[8];
    made_ = GetEnvironmentVariableA("MV_BENCH_PRIVATE", buf, sizeof buf) && !unix_.empty() &&
            links::run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", unix_});
  }
  ~SmallDisk() {
    if (made_)
      links::run({"umount", "-l", unix_});
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  explicit operator bool() const { return made_; }

private:
  std::string unix_;
  bool made_ = false;
};

// Files are written while the next member is decoded; a write that fails still ends the run
// with the write error naming the member whose data did not fit, also when that member is the
// archive's last (the run must not count as done).
TEST(Extract, AFullDiskGivesTheWriteErrorForTheMemberThatDidNotFit) {
  struct Case {
    const char *name;
    bool last;
  };
  const Case cases[] = {{"a member in the middle", false}, {"the last member", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZipWriter w;
    // The first member all but fills the disk; the second, one output block of 32 KB, does not
    // fit and is handed over to be written in one piece, the last thing the run does.
    w.add(file_member("eins.bin", noise(240000, 5), 0));
    w.add(file_member("daten/gross.bin", Bytes(0x8000, 0)));
    if (!c.last)
      w.add(file_member("drei.txt", bytes_of("never written")));
    Workspace ws;
    SmallDisk disk(ws.tmp(), "256k");
    if (!disk)
      GTEST_SKIP() << "no private mount namespace to mount a small file system in";
    robot::Process proc = ws.start(ws.place(build({w.finish(), auto_start()}), "pkg.exe"));
    robot::MessageBoxInfo box = wait_box(proc);
    EXPECT_EQ(box.text, write_error(ws.in_temp("daten\\gross.bin")));
    EXPECT_EQ(box.icon, robot::Icon::Error);
    std::string first;
    EXPECT_TRUE(bench::read_file(ws.in_temp("eins.bin"), &first));
    EXPECT_EQ(first, str(noise(240000, 5)));
    // A later member's file may have been made by then, but nothing is written after the write
    // that failed.
    std::string third;
    EXPECT_TRUE(!bench::exists(ws.in_temp("drei.txt")) ||
                (bench::read_file(ws.in_temp("drei.txt"), &third) && third.empty()));
    harness::finish(proc, box);
    EXPECT_FALSE(bench::exists(ws.temp_folder()));
  }
}

// ---- progress ----------------------------------------------------------------------------------

TEST(Progress, MeterPercentIsExactWithoutOverflow) {
  struct Case {
    uint32_t count, total, pct;
  };
  const Case cases[] = {
      {0, 1000, 0},
      {65536, 131072, 50},
      {1, 3, 33},
      {2, 3, 66},
      {99, 100, 99},
      // count * 100 does not fit 32 bits here.
      {50000000, 100000000, 50},
      {0x7FFFFFFF, 0xFFFFFFFF, 49},
      {0xFFFFF800, 0xFFFFFFFF, 99},
      {4000000000u, 4000000001u, 99},
      // The run passed the size the package announced, or the package gave none.
      {100, 100, 100},
      {200, 100, 100},
      {65536, 0, 100},
  };
  for (const Case &c : cases)
    EXPECT_EQ(meter_percent(c.count, c.total), c.pct) << c.count << " of " << c.total;
}
