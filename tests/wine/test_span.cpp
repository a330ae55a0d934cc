// Diskette sets: the stub runs from drive A:, asks for each diskette by its number, checks the
// volume labels and reads the archive across the volume files.
//
// Every test lays a set out in a folder per diskette, puts diskette 1 into drive A: and starts
// "A:\SETUP.EXE" from there. The robot swaps diskettes the way a user would: when the stub asks.
#include <gtest/gtest.h>

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "stub/params.h"
#include "tests/wine/diskette.h"
#include "tests/wine/harness.h"

namespace {

using namespace harness;

const char kProgram[] = "A:\\SETUP.EXE";

struct Member {
  std::string name; // as stored ('/' separators); extracted with '\'
  Bytes data;
  uint16_t method;
};

struct Archive {
  Bytes zip;
  std::vector<Member> members;
  std::vector<mvpack::WrittenEntry> entries;
  size_t cd_offset = 0;
  // Where the data of member i begins in zip.
  size_t data_start(size_t i) const {
    return entries[i].local_offset + 30 + entries[i].name.size();
  }
};

Archive make_archive(const std::vector<Member> &members) {
  mvpack::ZipWriter w;
  for (const Member &m : members)
    w.add_file(m.name, m.data, m.method);
  Archive a;
  a.entries = w.entries();
  a.zip = w.finish();
  a.members = members;
  a.cd_offset = mvpack::read_archive(a.zip).cd_offset;
  return a;
}

std::string disk_label(unsigned n) {
  char label[32];
  wsprintfA(label, "PKBACK# %03u", n);
  return label;
}

std::string disk_folder(const std::string &root, unsigned n) {
  return bench::join(root, "disk" + std::to_string(n));
}

// A package without a setup command: after the run the stub shows the no-command message and
// leaves the extracted files where they are, so the test can compare them.
mvpack::PackageOptions package_options(bool stub_volumes) {
  mvpack::PackageOptions opt;
  opt.flags = FLAG_SPANNED | (stub_volumes ? FLAG_STUB_VOLUMES : 0u);
  opt.config.dialog_text = "Diskettensatz";
  return opt;
}

// The set as the builder lays it out on diskettes of disk_size bytes.
std::vector<mvpack::Disk> built_set(const Archive &a, const mvpack::PackageOptions &opt,
                                    uint32_t disk_size) {
  mvpack::SpanOptions sopt;
  sopt.disk_size = disk_size;
  return mvpack::span(stub_image(), a.zip, opt, sopt);
}
std::vector<mvpack::Disk> built_set(const Archive &a, bool stub_volumes, uint32_t disk_size) {
  return built_set(a, package_options(stub_volumes), disk_size);
}

// A cut of the archive at a volume end: the next volume begins at archive position `at`; the
// `also` bytes from there are written to the end of the earlier volume as well, where the stub
// reads and drops them.
struct Cut {
  size_t at;
  size_t also;
};

// The package laid out as one volume, then cut by hand where the builder never would.
std::vector<mvpack::Disk> cut_set(const Archive &a, const mvpack::PackageOptions &opt,
                                  const std::vector<Cut> &cuts) {
  const bool stub_volumes = (opt.flags & FLAG_STUB_VOLUMES) != 0;
  std::vector<mvpack::Disk> whole = built_set(a, opt, 0x7FFFFFFF);
  if (whole.size() != 1)
    throw mvpack::Error("the uncut set must fit one diskette");
  const Bytes &volume = whole[0].files.back().bytes;
  // The volume holds the spanning marker and the archive behind whatever comes first.
  size_t base = volume.size() - a.zip.size();
  std::vector<Bytes> pieces;
  size_t from = 0;
  for (const Cut &c : cuts) {
    size_t at = base + c.at;
    pieces.emplace_back(volume.begin() + from, volume.begin() + at + c.also);
    from = at;
  }
  pieces.emplace_back(volume.begin() + from, volume.end());

  std::vector<mvpack::Disk> disks;
  for (size_t i = 0; i < pieces.size(); ++i) {
    mvpack::Disk d;
    d.number = (unsigned)i + 1;
    d.label = disk_label(d.number);
    if (i == 0 && !stub_volumes)
      d.files.push_back(whole[0].files.front()); // SETUP.EXE beside the first SETUP.ZIP
    d.files.push_back({whole[0].files.back().name, pieces[i]});
    disks.push_back(d);
  }
  return disks;
}

// Three diskettes; the second member runs from diskette 1 onto diskette 2, the third from
// diskette 2 onto diskette 3.
Archive three_disk_archive(size_t head) {
  return make_archive({
      {"eins.bin", noise(2000, 1), 0},
      {"daten/zwei.bin", noise(head + 1500, 2), 8},
      {"daten/drei.bin", noise(3000, 3), 0},
      {"liesmich.txt", bytes_of("Ende des Satzes.\r\n"), 8},
  });
}

void expect_insert_box(const robot::MessageBoxInfo &box, unsigned n) {
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, insert_disk(n));
  EXPECT_EQ(box.icon, robot::Icon::None);
  EXPECT_EQ(box.buttons.size(), 2u);
}

void expect_label_box(const robot::MessageBoxInfo &box, unsigned n) {
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, bad_label(n));
  EXPECT_EQ(box.icon, robot::Icon::Question);
  EXPECT_EQ(box.buttons.size(), 3u);
}

class Span : public ::testing::Test {
protected:
  void SetUp() override { ws_.emplace(); }
  void TearDown() override {
    proc_.close();
    diskette::eject();
  }
  // For tests that run several cases one after the other.
  void reset() {
    TearDown();
    SetUp();
  }

  // Writes the set and puts diskette 1 into the drive.
  void lay_out(const std::vector<mvpack::Disk> &disks) {
    disks_ = disks;
    mvpack::write_disk_set(set(), disks);
    ASSERT_TRUE(diskette::insert(disk(1))) << "cannot mount " << disk(1);
  }
  std::string set() const { return ws_->path("set"); }
  std::string disk(unsigned n) const { return disk_folder(set(), n); }

  void start() {
    proc_ = ws_->start(kProgram);
    ASSERT_TRUE(proc_) << "could not start " << kProgram;
  }

  robot::MessageBoxInfo next_box() { return wait_box(proc_); }
  void swap_to(unsigned n) { ASSERT_TRUE(diskette::insert(disk(n))) << "cannot mount disk " << n; }
  void relabel_and_swap(unsigned n, const std::string &label, bool remove = false) {
    ASSERT_TRUE(diskette::set_label(disk(n), label, remove));
    swap_to(n);
  }

  // Answers the run's question for diskette n, with diskette inserted (n itself unless given) put
  // into the drive first.
  void insert_when_asked(unsigned n, unsigned inserted = 0) {
    robot::MessageBoxInfo box = next_box();
    ASSERT_TRUE(box.hwnd);
    expect_insert_box(box, n);
    EXPECT_EQ(box.owner, dlg_) << "the main dialog owns the box";
    ASSERT_NO_FATAL_FAILURE(swap_to(inserted ? inserted : n));
    answer(box, IDOK);
  }
  // The run ends with the no-command message, every member of a extracted, and the program ends.
  void expect_completed(const Archive &a) {
    robot::MessageBoxInfo box = next_box();
    ASSERT_TRUE(box.hwnd);
    EXPECT_EQ(box.text, kNoCommand);
    expect_extracted(a);
    answer(box, IDOK);
    EXPECT_TRUE(ends());
  }

  HWND main_dialog() { return wait_main_dialog(proc_); }
  bool ends() {
    DWORD code = 1;
    return proc_.wait_exit(robot::kTimeout, &code) && code == 0;
  }
  // Starts the package and presses "&Setup" once the main dialog is up.
  void start_run() {
    start();
    dlg_ = main_dialog();
    ASSERT_TRUE(dlg_) << "no main dialog";
    robot::press(dlg_, IDOK);
  }

  // The folder the run extracted into (the only folder in TMP), or "" when there is none.
  std::string extraction_folder() const {
    std::vector<std::string> found = bench::list_tree(ws_->tmp());
    for (const std::string &f : found)
      if (!f.empty() && f.back() == '\\' && f.find('\\') == f.size() - 1)
        return bench::join(ws_->tmp(), f.substr(0, f.size() - 1));
    return "";
  }
  bool tmp_is_empty() const { return bench::list_tree(ws_->tmp()).empty(); }

  // Compares what the run extracted with the archive's members.
  void expect_extracted(const Archive &a) {
    std::string folder = extraction_folder();
    ASSERT_FALSE(folder.empty()) << "no extraction folder in " << ws_->tmp();
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Member &m : a.members)
      files.push_back({windows_name(m.name), m.data});
    expect_files(folder, files);
  }

  std::optional<Workspace> ws_;
  std::vector<mvpack::Disk> disks_;
  robot::Process proc_;
  HWND dlg_ = nullptr;
};

// ---- start-up --------------------------------------------------------------------------------

Archive small_archive() {
  return make_archive({{"a.txt", bytes_of("eins\r\n"), 8}, {"b.bin", noise(300, 9), 0}});
}

TEST_F(Span, DiskOneInTheDriveStartsWithoutAQuestion) {
  for (bool stub_volumes : {false, true}) {
    SCOPED_TRACE(stub_volumes ? "stub volumes" : "zip volumes");
    ASSERT_NO_FATAL_FAILURE(lay_out(built_set(small_archive(), stub_volumes, 1457664)));
    ASSERT_NO_FATAL_FAILURE(start());
    // A question would block the start-up before the dialog could open.
    HWND dlg = main_dialog();
    ASSERT_TRUE(dlg) << "no main dialog";
    robot::press(dlg, IDCANCEL);
    EXPECT_TRUE(ends());
    proc_.close();
  }
}

TEST_F(Span, WrongDisketteAtStartUpAsksForDiskOneUntilItIsInserted) {
  ASSERT_NO_FATAL_FAILURE(lay_out(built_set(small_archive(), true, 1457664)));
  ASSERT_NO_FATAL_FAILURE(relabel_and_swap(1, disk_label(2)));
  ASSERT_NO_FATAL_FAILURE(start());
  robot::MessageBoxInfo box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_insert_box(box, 1);
  EXPECT_EQ(box.owner, nullptr); // no main window yet
  answer(box, IDOK);             // still the wrong one: asked again
  box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_insert_box(box, 1);
  ASSERT_NO_FATAL_FAILURE(relabel_and_swap(1, disk_label(1)));
  answer(box, IDOK);
  HWND dlg = main_dialog();
  ASSERT_TRUE(dlg) << "no main dialog after the right diskette";
  robot::press(dlg, IDCANCEL);
  EXPECT_TRUE(ends());
}

TEST_F(Span, CancelAtStartUpEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(lay_out(built_set(small_archive(), false, 1457664)));
  ASSERT_NO_FATAL_FAILURE(relabel_and_swap(1, disk_label(3)));
  ASSERT_NO_FATAL_FAILURE(start());
  robot::MessageBoxInfo box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_insert_box(box, 1);
  robot::press(box.hwnd, IDCANCEL);
  EXPECT_TRUE(ends()) << "the program should end without a further message";
}

TEST_F(Span, UnreadableLabelRetryRereadsTheLabel) {
  ASSERT_NO_FATAL_FAILURE(lay_out(built_set(small_archive(), true, 1457664)));
  // Case matters: a lower-case label is not one of the set.
  ASSERT_NO_FATAL_FAILURE(relabel_and_swap(1, "pkback# 001"));
  ASSERT_NO_FATAL_FAILURE(start());
  robot::MessageBoxInfo box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_label_box(box, 1);
  answer(box, IDRETRY); // nothing changed: asked again
  box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_label_box(box, 1);
  ASSERT_NO_FATAL_FAILURE(relabel_and_swap(1, disk_label(1)));
  answer(box, IDRETRY);
  HWND dlg = main_dialog();
  ASSERT_TRUE(dlg) << "no main dialog after the label was fixed";
  robot::press(dlg, IDCANCEL);
  EXPECT_TRUE(ends());
}

TEST_F(Span, UnreadableLabelAbortEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(lay_out(built_set(small_archive(), false, 1457664)));
  ASSERT_NO_FATAL_FAILURE(relabel_and_swap(1, "", true)); // no label at all
  ASSERT_NO_FATAL_FAILURE(start());
  robot::MessageBoxInfo box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_label_box(box, 1);
  robot::press(box.hwnd, IDABORT);
  EXPECT_TRUE(ends()) << "the program should end without a further message";
}

TEST_F(Span, UnreadableLabelIgnoreTakesTheDisketteInTheDrive) {
  ASSERT_NO_FATAL_FAILURE(lay_out(built_set(small_archive(), true, 1457664)));
  ASSERT_NO_FATAL_FAILURE(relabel_and_swap(1, "PKBACK#001")); // no separator
  ASSERT_NO_FATAL_FAILURE(start());
  // Diskette 1 is asked for twice at start-up: once for the package, once before its
  // configuration block is read.
  for (int i = 0; i < 2; ++i) {
    robot::MessageBoxInfo box = next_box();
    ASSERT_TRUE(box.hwnd);
    expect_label_box(box, 1);
    answer(box, IDIGNORE);
  }
  HWND dlg = main_dialog();
  ASSERT_TRUE(dlg) << "no main dialog after Ignore";
  robot::press(dlg, IDCANCEL);
  EXPECT_TRUE(ends());
}

// ---- extraction runs ---------------------------------------------------------------------------

class SpanRun : public Span, public ::testing::WithParamInterface<bool> {};

TEST_P(SpanRun, ThreeDiskettesExtractByteIdentically) {
  const bool stub_volumes = GetParam();
  // Room for the stub and its configuration block on diskette 1 and for 3000 bytes of the
  // archive beside them.
  size_t head = mvpack::wrap(stub_image(), small_archive().zip, package_options(true)).size() -
                small_archive().zip.size();
  Archive a = three_disk_archive(head);
  std::vector<mvpack::Disk> disks = built_set(a, stub_volumes, (uint32_t)(head + 3000));
  ASSERT_EQ(disks.size(), 3u);
  // Diskettes 2 and 3 begin inside member data, not with a record.
  for (unsigned n : {1u, 2u}) {
    const Bytes &v = disks[n].files.back().bytes;
    ASSERT_GE(v.size(), 4u);
    EXPECT_FALSE(v[0] == 'P' && v[1] == 'K' && v[2] < 8 && v[3] < 8) << "disk " << n + 1;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out(disks));
  ASSERT_NO_FATAL_FAILURE(start_run());
  for (unsigned n : {2u, 3u}) {
    ASSERT_NO_FATAL_FAILURE(insert_when_asked(n));
  }
  ASSERT_NO_FATAL_FAILURE(expect_completed(a));
}

INSTANTIATE_TEST_SUITE_P(Volumes, SpanRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return p.param ? std::string("StubVolumes") : std::string("ZipVolumes");
                         });

// A set of two diskettes whose second diskette begins inside the data of a stored member.
Archive two_disk_archive() {
  return make_archive({
      {"vorn.txt", bytes_of("vorn\r\n"), 8},
      {"lang.bin", noise(5000, 4), 0},
      {"hinten.bin", noise(700, 5), 8},
  });
}

TEST_F(Span, WrongDisketteDuringTheRunIsAskedForAgain) {
  Archive a = two_disk_archive();
  std::vector<mvpack::Disk> disks =
      cut_set(a, package_options(false), {{a.data_start(1) + 1000, 0}});
  // A third diskette that does not belong here.
  mvpack::Disk stray;
  stray.number = 3;
  stray.label = disk_label(3);
  stray.files.push_back({"SETUP.ZIP", noise(100, 6)});
  disks.push_back(stray);
  ASSERT_NO_FATAL_FAILURE(lay_out(disks));
  ASSERT_NO_FATAL_FAILURE(start_run());
  ASSERT_NO_FATAL_FAILURE(insert_when_asked(2, 3));
  ASSERT_NO_FATAL_FAILURE(insert_when_asked(2));
  ASSERT_NO_FATAL_FAILURE(expect_completed(a));
}

TEST_F(Span, CancelDuringTheRunAbandonsItAndRemovesTheFolder) {
  Archive a = two_disk_archive();
  ASSERT_NO_FATAL_FAILURE(
      lay_out(cut_set(a, package_options(true), {{a.data_start(1) + 1000, 0}})));
  ASSERT_NO_FATAL_FAILURE(start_run());
  robot::MessageBoxInfo box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_insert_box(box, 2);
  EXPECT_FALSE(extraction_folder().empty()) << "the run should have begun extracting";
  robot::press(box.hwnd, IDCANCEL);
  EXPECT_TRUE(ends()) << "the run should end without a further message";
  EXPECT_TRUE(tmp_is_empty()) << "the extraction folder should be gone";
}

// Diskette 2 with a bad label in the drive when the run asks for it.
TEST_F(Span, BadLabelDuringTheRun) {
  struct Case {
    const char *label; // nullptr: no label at all
    int button;
    bool completes;
  };
  const Case cases[] = {
      {"pkback# 002", IDRETRY, true}, // fixed before Retry
      {nullptr, IDIGNORE, true},
      {"DISK2", IDABORT, false},
  };
  Archive a = two_disk_archive();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.button == IDRETRY ? "Retry" : c.button == IDIGNORE ? "Ignore" : "Abort");
    ASSERT_NO_FATAL_FAILURE(reset());
    ASSERT_NO_FATAL_FAILURE(
        lay_out(cut_set(a, package_options(false), {{a.data_start(1) + 1000, 0}})));
    ASSERT_TRUE(diskette::set_label(disk(2), c.label ? c.label : "", c.label == nullptr));
    ASSERT_NO_FATAL_FAILURE(start_run());
    ASSERT_NO_FATAL_FAILURE(insert_when_asked(2));
    robot::MessageBoxInfo box = next_box();
    ASSERT_TRUE(box.hwnd);
    expect_label_box(box, 2);
    if (c.button == IDRETRY) {
      ASSERT_NO_FATAL_FAILURE(relabel_and_swap(2, disk_label(2)));
    }
    if (!c.completes) {
      robot::press(box.hwnd, c.button);
      EXPECT_TRUE(ends()) << "the run should end without a further message";
      EXPECT_TRUE(tmp_is_empty()) << "the extraction folder should be gone";
      continue;
    }
    answer(box, c.button);
    ASSERT_NO_FATAL_FAILURE(expect_completed(a));
  }
}

// Member data is read in pieces of 2048 bytes. A piece that comes up short continues on the next
// diskette; a piece that finds the volume already at its end is a read error, even though more
// data is due.
TEST_F(Span, MemberDataEndingExactlyAtAVolumeEndIsAReadError) {
  Archive a = two_disk_archive();
  for (size_t on_first : {2047u, 2048u}) {
    SCOPED_TRACE(on_first);
    ASSERT_NO_FATAL_FAILURE(reset());
    ASSERT_NO_FATAL_FAILURE(
        lay_out(cut_set(a, package_options(true), {{a.data_start(1) + on_first, 0}})));
    ASSERT_NO_FATAL_FAILURE(start_run());
    if (on_first % 2048 != 0) {
      ASSERT_NO_FATAL_FAILURE(insert_when_asked(2));
      ASSERT_NO_FATAL_FAILURE(expect_completed(a));
      continue;
    }
    robot::MessageBoxInfo box = next_box();
    ASSERT_TRUE(box.hwnd);
    EXPECT_EQ(box.text, read_error(kProgram));
    EXPECT_EQ(box.icon, robot::Icon::Error);
    answer(box, IDOK);
    EXPECT_TRUE(ends());
    EXPECT_TRUE(tmp_is_empty()) << "the extraction folder should be gone";
  }
}

// Signatures and local headers are read whole from one volume: a short read continues with the
// next diskette, where the record is read again from the start of the volume; what the old
// volume held of it is dropped.
TEST_F(Span, RecordsCutAtAVolumeEndAreReadFromTheNextVolume) {
  Archive a = two_disk_archive();
  size_t record = a.entries[2].local_offset; // the third member's local header
  struct Case {
    const char *what;
    Cut cut;
  };
  const Case cases[] = {
      {"between records", {record, 0}},
      {"inside the signature", {record, 2}},         // "PK" at the end of diskette 1
      {"inside the local header", {record + 4, 11}}, // signature and 11 header bytes there
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(reset());
    ASSERT_NO_FATAL_FAILURE(lay_out(cut_set(a, package_options(false), {c.cut})));
    ASSERT_NO_FATAL_FAILURE(start_run());
    ASSERT_NO_FATAL_FAILURE(insert_when_asked(2));
    ASSERT_NO_FATAL_FAILURE(expect_completed(a));
  }
}

// The second member's deflate stream ends after 505 bytes, and its data goes on for 4000 bytes
// more; the walk passes over them up to where the member's header says its data ends.
Archive padded_archive() {
  Archive a;
  a.members = {{"eins.txt", bytes_of("eins\r\n"), 8},
               {"padded.bin", noise(500, 4), 8},
               {"drei.txt", bytes_of("drei\r\n"), 8}};
  mvpack::ZipWriter w;
  for (const Member &m : a.members) {
    mvpack::ZipMember z;
    z.name = m.name;
    z.data = m.data;
    if (m.name == "padded.bin") {
      z.payload = stored_deflate(m.data);
      z.payload->resize(z.payload->size() + 4000);
    }
    w.add(z);
  }
  a.entries = w.entries();
  a.zip = w.finish();
  a.cd_offset = mvpack::read_archive(a.zip).cd_offset;
  return a;
}

// Passing over the rest of a member's data follows the data onto the next diskette, like the
// reads of the member's data themselves.
TEST_F(Span, TheRestOfAMembersDataIsPassedOverOnTheNextDiskette) {
  Archive a = padded_archive();
  ASSERT_NO_FATAL_FAILURE(
      lay_out(cut_set(a, package_options(true), {{a.data_start(1) + 3000, 0}})));
  ASSERT_NO_FATAL_FAILURE(start_run());
  ASSERT_NO_FATAL_FAILURE(insert_when_asked(2));
  ASSERT_NO_FATAL_FAILURE(expect_completed(a));
}

// On a diskette set the meter is up as soon as the run starts. The package gives no total size,
// so the delayed showing of small packages would never show it.
TEST_F(Span, TheMeterIsShownAtOnce) {
  Archive a = two_disk_archive();
  mvpack::PackageOptions opt = package_options(true);
  opt.total_size = 0;
  ASSERT_NO_FATAL_FAILURE(lay_out(cut_set(a, opt, {{a.data_start(1) + 1000, 0}})));
  ASSERT_NO_FATAL_FAILURE(start_run());
  robot::MessageBoxInfo box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_insert_box(box, 2);
  EXPECT_TRUE(robot::item_visible(dlg_, METER_ID)) << "no meter while asking for disk 2";
  EXPECT_FALSE(robot::item_visible(dlg_, STATUS_ID)) << "the meter takes the status line's place";
  ASSERT_NO_FATAL_FAILURE(swap_to(2));
  answer(box, IDOK);
  box = next_box();
  ASSERT_TRUE(box.hwnd);
  EXPECT_EQ(box.text, kNoCommand);
  answer(box, IDOK);
  EXPECT_TRUE(ends());
}

// The meter's client area as the screen shows it, pixel by pixel.
std::vector<COLORREF> meter_pixels(HWND meter) {
  RECT r;
  GetClientRect(meter, &r);
  POINT o = {0, 0};
  ClientToScreen(meter, &o);
  std::vector<COLORREF> px;
  HDC dc = GetDC(nullptr);
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      px.push_back(GetPixel(dc, o.x + x, o.y + y));
  ReleaseDC(nullptr, dc);
  return px;
}

// Whether no other window hides w on the screen, at its four corners and its centre (the
// point may find w's parent instead: a meter takes no clicks).
bool uncovered(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  POINT points[] = {{r.left + 1, r.top + 1},
                    {r.right - 2, r.top + 1},
                    {r.left + 1, r.bottom - 2},
                    {r.right - 2, r.bottom - 2},
                    {(r.left + r.right) / 2, (r.top + r.bottom) / 2}};
  for (POINT p : points) {
    HWND found = WindowFromPoint(p);
    if (found != w && found != GetParent(w))
      return false;
  }
  return true;
}

LRESULT send(HWND w, UINT m, WPARAM wp = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(w, m, wp, 0, SMTO_ABORTIFHUNG, 5000, &result);
  return (LRESULT)result;
}

// A diskette change in the middle of a member. The stub asks for the next diskette with the
// member's file holding every full block taken from diskette 1 (the short last piece is written
// with the rest of the member), and with the meter showing what it would paint now: the set gives
// no total size, so the bar stays full from the first step on and only the member's name in it
// changes.
TEST_F(Span, AtADiskRequestTheFileHoldsEveryBlockSoFarAndTheMeterNamesTheMember) {
  Archive a = make_archive({{"eins.bin", noise(300000, 1), 0}, {"zwei.bin", noise(400000, 2), 0}});
  mvpack::PackageOptions opt = package_options(true);
  opt.total_size = 0;
  const size_t on_first = 200000; // 97 pieces of 2048 bytes and a short one of 1344
  ASSERT_NO_FATAL_FAILURE(lay_out(cut_set(a, opt, {{a.data_start(1) + on_first, 0}})));
  ASSERT_NO_FATAL_FAILURE(start());
  dlg_ = main_dialog();
  ASSERT_TRUE(dlg_) << "no main dialog";
  // The box stands in the middle of the screen, where the dialog starts: the dialog moves to
  // the bottom so that the box leaves the meter in sight.
  RECT r;
  GetWindowRect(dlg_, &r);
  SetWindowPos(dlg_, nullptr, r.left, GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  robot::press(dlg_, IDOK);
  robot::MessageBoxInfo box = next_box();
  ASSERT_TRUE(box.hwnd);
  expect_insert_box(box, 2);

  std::string folder = extraction_folder();
  std::string got;
  ASSERT_TRUE(bench::read_file(bench::join(folder, "eins.bin"), &got));
  EXPECT_TRUE(bytes_of(got) == a.members[0].data) << "the first member is complete";
  ASSERT_TRUE(bench::read_file(bench::join(folder, "zwei.bin"), &got));
  const size_t blocks = on_first / 2048 * 2048;
  ASSERT_EQ(got.size(), blocks) << "every full block so far, and no more";
  EXPECT_TRUE(bytes_of(got) ==
              Bytes(a.members[1].data.begin(), a.members[1].data.begin() + blocks));

  HWND meter = GetDlgItem(dlg_, METER_ID);
  ASSERT_TRUE(meter);
  ASSERT_TRUE(uncovered(meter)) << "the box hides the meter: nothing to compare";
  EXPECT_EQ(send(meter, METER_GET_POS), 100);
  std::vector<COLORREF> at_step = meter_pixels(meter);
  // A fresh paint in the same state: the position goes to 0 and back (both paint at once), and
  // the text is the member's name as the meter formats it now.
  const COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  send(meter, METER_SET_POS, 0);
  ASSERT_TRUE(robot::wait_until([&] { return meter_pixels(meter)[1] != hl; }));
  send(meter, METER_SET_POS, 100);
  std::vector<COLORREF> fresh;
  ASSERT_TRUE(robot::wait_until([&] {
    fresh = meter_pixels(meter);
    return fresh[1] == hl;
  }));
  EXPECT_TRUE(at_step == fresh) << "the meter showed another picture than it paints now";

  ASSERT_NO_FATAL_FAILURE(swap_to(2));
  answer(box, IDOK);
  ASSERT_NO_FATAL_FAILURE(expect_completed(a));
}

// The walk ends at the first central directory header: a volume that ends right behind its
// signature does not make the stub ask for the diskette with the rest of the directory.
TEST_F(Span, TheCentralDirectoryEndsTheWalk) {
  Archive a = two_disk_archive();
  ASSERT_NO_FATAL_FAILURE(lay_out(cut_set(a, package_options(true), {{a.cd_offset + 4, 0}})));
  ASSERT_NO_FATAL_FAILURE(start_run());
  ASSERT_NO_FATAL_FAILURE(expect_completed(a));
}

} // namespace
