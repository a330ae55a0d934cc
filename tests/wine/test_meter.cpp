// The progress meter control, driven from outside: a package's main dialog is opened and its
// meter is shown and set from this process, then read back through its messages and from the
// screen.
#include <gtest/gtest.h>

#include <set>

#include "tests/wine/harness.h"

using namespace harness;

namespace {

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
    mvpack::ZipWriter zip;
    zip.add_file("liesmich.txt", Bytes(100, 'a'));
    mvpack::PackageOptions opt;
    opt.config.dialog_text = "Meter";
    opt.config.setup_command = "SETUP.EXE";
    proc_ = ws_.start(ws_.place(build({zip.finish(), opt}), "paket.exe"));
    ASSERT_TRUE(proc_);
    dlg_ = robot::wait_dialog(proc_.pid(), METER_ID);
    ASSERT_TRUE(dlg_) << "no main dialog";
    meter_ = GetDlgItem(dlg_, METER_ID);
    ASSERT_TRUE(meter_);
  }
  void TearDown() override {
    if (dlg_)
      robot::press(dlg_, IDCANCEL);
    proc_.wait_exit();
  }

  // Shows the meter in place of the status line, as a run does.
  void show() {
    ShowWindow(GetDlgItem(dlg_, STATUS_ID), SW_HIDE);
    ShowWindow(meter_, SW_SHOW);
    ASSERT_TRUE(robot::wait_until([&] { return robot::item_visible(dlg_, METER_ID); }));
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

  Workspace ws_;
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
  EXPECT_EQ(send(meter_, METER_GET_RANGE), 100);
  EXPECT_EQ(send(meter_, METER_GET_POS), 50);
  EXPECT_EQ(send(meter_, WM_GETDLGCODE), DLGC_STATIC);
  struct {
    UINT set, get;
    WPARAM value;
    LRESULT back;
  } cases[] = {
      {METER_SET_POS, METER_GET_POS, 70000, 4464},      // only the low 16 bits are kept
      {METER_SET_RANGE, METER_GET_RANGE, 70000, 4464},  //
      {METER_SET_POS, METER_GET_POS, 0xFFFF, 0xFFFF},   // zero-extended, not sign-extended
      {METER_SET_POS, METER_GET_POS, 250, 250},         // not clamped to the range
      {METER_SET_RANGE, METER_GET_RANGE, 0, 0},         //
      {METER_SET_RANGE, METER_GET_RANGE, 0x10064, 100}, //
  };
  for (const auto &c : cases) {
    EXPECT_EQ(send(meter_, c.set, c.value), 0);
    EXPECT_EQ(send(meter_, c.get), c.back) << "value " << c.value;
  }
}

TEST_F(Meter, PaintsTheBarAndTheTextInSwappedColoursOnEachSide) {
  ASSERT_NE(hl_, ht_);
  show();
  send(meter_, METER_SET_RANGE, 100);

  // Position 0: all highlight-text, with the text in the highlight colour around the middle.
  send(meter_, METER_SET_POS, 0);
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
  send(meter_, METER_SET_POS, 100);
  s = wait_shot([&](const Shot &s) { return column_is(s, 1, hl_); });
  EXPECT_TRUE(column_is(s, 1, hl_));
  EXPECT_TRUE(column_is(s, s.w - 2, hl_));
  EXPECT_GT(count(s, 0, s.w, ht_), 0);
  EXPECT_EQ(count(s, 0, text_left, ht_), 0);

  // Position 50: the bar ends in the middle and cuts the text; each half of the text shows in the
  // colours of its side.
  send(meter_, METER_SET_POS, 50);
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
  send(meter_, METER_SET_POS, 150);
  s = wait_shot([&](const Shot &s) { return column_is(s, s.w - 2, hl_); });
  EXPECT_TRUE(column_is(s, s.w - 2, hl_));
  EXPECT_TRUE(column_is(s, s.w - 1, hl_));

  // A range of 0 paints an empty bar, whatever the position.
  send(meter_, METER_SET_RANGE, 0);
  s = wait_shot([&](const Shot &s) { return column_is(s, 1, ht_); });
  EXPECT_TRUE(column_is(s, 1, ht_));
  EXPECT_TRUE(column_is(s, s.w - 1, ht_));
  EXPECT_EQ(send(meter_, METER_GET_POS), 150);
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
  EXPECT_EQ(seen, (std::set<int>{IDOK, IDCANCEL, INFO_ID}));
}

} // namespace
