// The progress meter control, driven from outside: a package's main dialog is opened and its
// meter is shown and set from this process, then read back through its messages and from the
// screen.
#include <gtest/gtest.h>

#include <set>

#include "pack/pack.h"
#include "tests/robot/robot.h"
#include "tests/wine/bench.h"

namespace {

constexpr UINT kSetRange = WM_USER + 0, kGetRange = WM_USER + 1, kSetPos = WM_USER + 2,
               kGetPos = WM_USER + 3;
constexpr int kMeter = 201, kStatus = 109;

LRESULT send(HWND w, UINT m, WPARAM wp = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(w, m, wp, 0, SMTO_ABORTIFHUNG, 5000, &result);
  return (LRESULT)result;
}

// The meter's client area as it appears on the screen, pixel by pixel.
struct Shot {
  int w = 0, h = 0;
  std::vector<COLORREF> px;
  COLORREF at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// A small package whose main dialog stays open until the test ends it.
class Meter : public ::testing::Test {
protected:
  void SetUp() override {
    std::string dir = bench::fresh_dir(
        std::string("meter-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    mvpack::ZipWriter zip;
    zip.add_file("liesmich.txt", mvpack::Bytes(100, 'a'));
    mvpack::PackageOptions opt;
    opt.config.dialog_text = "Meter";
    opt.config.setup_command = "SETUP.EXE";
    std::string exe = bench::join(dir, "paket.exe");
    mvpack::write_file_atomic(
        exe, mvpack::wrap(mvpack::read_file(bench::stub_path()), zip.finish(), opt));
    proc_ = robot::start(bench::command(exe), {"TMP=" + dir, "TEMP=" + dir}, dir);
    ASSERT_TRUE(proc_.handle);
    dlg_ = robot::wait_dialog(proc_.pid, kMeter);
    ASSERT_TRUE(dlg_) << "no main dialog";
    meter_ = GetDlgItem(dlg_, kMeter);
    ASSERT_TRUE(meter_);
  }
  void TearDown() override {
    if (dlg_)
      robot::press(dlg_, IDCANCEL);
    robot::wait_exit(proc_);
    robot::close(proc_);
  }

  // Shows the meter in place of the status line, as a run does.
  void show() {
    ShowWindow(GetDlgItem(dlg_, kStatus), SW_HIDE);
    ShowWindow(meter_, SW_SHOW);
    ASSERT_TRUE(robot::wait_until([&] { return robot::item_visible(dlg_, kMeter); }));
  }

  Shot shot() {
    RECT r;
    GetClientRect(meter_, &r);
    POINT o = {0, 0};
    ClientToScreen(meter_, &o);
    Shot s;
    s.w = r.right;
    s.h = r.bottom;
    HDC dc = GetDC(nullptr);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        s.px.push_back(GetPixel(dc, o.x + x, o.y + y));
    ReleaseDC(nullptr, dc);
    return s;
  }
  // Waits until the painted meter satisfies pred (painting reaches the screen asynchronously).
  Shot wait_shot(const std::function<bool(const Shot &)> &pred) {
    Shot s;
    robot::wait_until(
        [&] {
          s = shot();
          return s.w > 0 && pred(s);
        },
        5000);
    return s;
  }

  robot::Process proc_;
  HWND dlg_ = nullptr;
  HWND meter_ = nullptr;
  const COLORREF hl_ = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF ht_ = GetSysColor(COLOR_HIGHLIGHTTEXT);
};

// Pixels of colour c in columns [x0, x1) of all rows.
int count(const Shot &s, int x0, int x1, COLORREF c) {
  int n = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = x0; x < x1; ++x)
      n += s.at(x, y) == c;
  return n;
}
bool column_is(const Shot &s, int x, COLORREF c) {
  for (int y = 0; y < s.h; ++y)
    if (s.at(x, y) != c)
      return false;
  return true;
}

TEST_F(Meter, StartsAtFiftyOfHundredAndKeepsSixteenBitWords) {
  EXPECT_EQ(send(meter_, kGetRange), 100);
  EXPECT_EQ(send(meter_, kGetPos), 50);
  EXPECT_EQ(send(meter_, WM_GETDLGCODE), DLGC_STATIC);
  struct {
    UINT set, get;
    WPARAM value;
    LRESULT back;
  } cases[] = {
      {kSetPos, kGetPos, 70000, 4464},      // only the low 16 bits are kept
      {kSetRange, kGetRange, 70000, 4464},  //
      {kSetPos, kGetPos, 0xFFFF, 0xFFFF},   // zero-extended, not sign-extended
      {kSetPos, kGetPos, 250, 250},         // not clamped to the range
      {kSetRange, kGetRange, 0, 0},         //
      {kSetRange, kGetRange, 0x10064, 100}, //
  };
  for (const auto &c : cases) {
    EXPECT_EQ(send(meter_, c.set, c.value), 0);
    EXPECT_EQ(send(meter_, c.get), c.back) << "value " << c.value;
  }
}

TEST_F(Meter, PaintsTheBarAndTheTextInSwappedColoursOnEachSide) {
  ASSERT_NE(hl_, ht_);
  show();
  send(meter_, kSetRange, 100);

  // Position 0: all highlight-text, with the text in the highlight colour around the middle.
  send(meter_, kSetPos, 0);
  Shot s = wait_shot([&](const Shot &s) { return column_is(s, 1, ht_); });
  EXPECT_TRUE(column_is(s, 1, ht_));
  EXPECT_TRUE(column_is(s, s.w - 2, ht_));
  EXPECT_EQ(count(s, 0, s.w, hl_) > 0, true) << "no text";
  // The text is centred on the control.
  int left = s.w, right = -1;
  for (int x = 0; x < s.w; ++x)
    if (count(s, x, x + 1, hl_)) {
      left = std::min(left, x);
      right = std::max(right, x);
    }
  EXPECT_NEAR((left + right) / 2, s.w / 2, 3) << left << ".." << right << " of " << s.w;
  int text_left = left, text_right = right;

  // Position 100 of 100: all highlight, the text in highlight-text.
  send(meter_, kSetPos, 100);
  s = wait_shot([&](const Shot &s) { return column_is(s, 1, hl_); });
  EXPECT_TRUE(column_is(s, 1, hl_));
  EXPECT_TRUE(column_is(s, s.w - 2, hl_));
  EXPECT_GT(count(s, 0, s.w, ht_), 0);
  EXPECT_EQ(count(s, 0, text_left, ht_), 0);

  // Position 50: the bar ends in the middle and cuts the text; each half of the text shows in the
  // colours of its side.
  send(meter_, kSetPos, 50);
  int edge = 50 * s.w / 100;
  s = wait_shot([&](const Shot &s) { return column_is(s, s.w - 2, ht_); });
  EXPECT_TRUE(column_is(s, 1, hl_));
  EXPECT_TRUE(column_is(s, s.w - 2, ht_));
  EXPECT_EQ(s.at(edge - 1, s.h - 1), hl_);
  EXPECT_EQ(s.at(edge, s.h - 1), ht_);
  EXPECT_GT(count(s, text_left, edge, ht_), 0) << "left half of the text";
  EXPECT_GT(count(s, edge, text_right + 1, hl_), 0) << "right half of the text";
  EXPECT_EQ(count(s, 0, edge, ht_), count(s, text_left, edge, ht_));

  // A position past the range fills the whole control.
  send(meter_, kSetPos, 150);
  s = wait_shot([&](const Shot &s) { return column_is(s, s.w - 2, hl_); });
  EXPECT_TRUE(column_is(s, s.w - 2, hl_));
  EXPECT_TRUE(column_is(s, s.w - 1, hl_));

  // A range of 0 paints an empty bar, whatever the position.
  send(meter_, kSetRange, 0);
  s = wait_shot([&](const Shot &s) { return column_is(s, 1, ht_); });
  EXPECT_TRUE(column_is(s, 1, ht_));
  EXPECT_TRUE(column_is(s, s.w - 1, ht_));
  EXPECT_EQ(send(meter_, kGetPos), 150);
}

TEST_F(Meter, TabNeverFocusesTheMeter) {
  show();
  DWORD tid = GetWindowThreadProcessId(dlg_, nullptr);
  auto focus = [&] {
    GUITHREADINFO gi = {};
    gi.cbSize = sizeof gi;
    GetGUIThreadInfo(tid, &gi);
    return gi.hwndFocus;
  };
  ASSERT_TRUE(robot::wait_until([&] { return focus() != nullptr; }));
  std::set<int> seen;
  for (int i = 0; i < 6; ++i) {
    HWND before = focus();
    seen.insert(GetDlgCtrlID(before));
    robot::post_key(before, VK_TAB);
    ASSERT_TRUE(robot::wait_until([&] { return focus() != before; })) << "Tab moved nothing";
    EXPECT_NE(focus(), meter_);
  }
  EXPECT_EQ(seen, (std::set<int>{IDOK, IDCANCEL, 112}));
}

} // namespace
