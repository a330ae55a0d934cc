#include "tests/wine/harness.h"

#include <algorithm>
#include <iterator>
#include <random>

namespace harness {

// ---- bytes --------------------------------------------------------------------------------------

Bytes bytes_of(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

std::string str(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

Bytes noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &c : b)
    c = (uint8_t)gen();
  return b;
}

std::string upper(std::string s) {
  if (!s.empty())
    CharUpperBuffA(&s[0], (DWORD)s.size());
  return s;
}

std::string windows_name(std::string stored) {
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return stored;
}

Bytes stored_deflate(const Bytes &data, bool final) {
  size_t n = data.size();
  Bytes out = {(uint8_t)(final ? 1 : 0), (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)~n,
               (uint8_t)(~n >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// ---- packages -----------------------------------------------------------------------------------

const Bytes &stub_image() {
  static const Bytes image = [] {
    std::string s;
    EXPECT_TRUE(bench::read_file(bench::stub_path(), &s)) << bench::stub_path();
    return bytes_of(s);
  }();
  return image;
}

Bytes build(const Recipe &recipe) {
  return mvpack::wrap(stub_image(), recipe.zip, recipe.options);
}

std::string archives_dir() {
  return bench::join(bench::binary_dir(), "fixtures\\archives");
}

Bytes fixture(const std::string &name) {
  std::string s;
  EXPECT_TRUE(bench::read_file(bench::join(archives_dir(), name), &s))
      << name << " is missing: the build makes it with tests/fixtures/make-archives";
  return bytes_of(s);
}

Bytes program_zip(const std::vector<std::string> &names, const std::string &prog) {
  Bytes exe = mvpack::read_file(bench::prog_path(prog));
  mvpack::ZipWriter zip;
  for (const std::string &name : names)
    zip.add_file(name, exe, 0); // stored: quick to build and to extract
  zip.add_file("readme.txt", bytes_of("hi"));
  return zip.finish();
}

// ---- the work folder ----------------------------------------------------------------------------

std::string test_name() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "test";
  std::replace(name.begin(), name.end(), '/', '-');
  return name;
}

Workspace::Workspace(const std::string &name)
    : dir_(bench::fresh_dir(name)), tmp_(bench::join(dir_, "tmp")) {
  EXPECT_TRUE(CreateDirectoryA(tmp_.c_str(), nullptr)) << tmp_;
}

Workspace::~Workspace() {
  bench::remove_tree(dir_);
}

std::string Workspace::place(const Bytes &package, const std::string &file) const {
  std::string p = path(file);
  EXPECT_TRUE(bench::write_file(p, str(package))) << p;
  return p;
}

robot::Process Workspace::start(const std::string &program, const std::string &tail,
                                const std::vector<std::string> &env) const {
  std::vector<std::string> all = {"TMP=" + tmp_, "TEMP=" + tmp_};
  all.insert(all.end(), env.begin(), env.end());
  robot::Process p = robot::start(bench::command(program, tail), all, dir_);
  EXPECT_TRUE(p) << "could not start " << program;
  return p;
}

WineVersion::WineVersion(const std::string &exe, const std::string &version)
    : key_("Software\\Wine\\AppDefaults\\" + exe) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &k, nullptr),
            ERROR_SUCCESS);
  if (k) {
    RegSetValueExA(k, "Version", 0, REG_SZ, (const BYTE *)version.c_str(),
                   (DWORD)version.size() + 1);
    RegCloseKey(k);
  }
}

WineVersion::~WineVersion() {
  RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
}

bool remove_when_free(const Workspace &ws, DWORD timeout_ms) {
  return robot::wait_until(
      [&] {
        bench::remove_tree(ws.dir());
        return !bench::exists(ws.dir());
      },
      timeout_ms);
}

HeldStill::HeldStill(HWND w) {
  thread_ = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(w, nullptr));
  EXPECT_TRUE(thread_) << "cannot hold the window's thread: " << GetLastError();
  if (thread_ && SuspendThread(thread_) == (DWORD)-1) {
    CloseHandle(thread_);
    thread_ = nullptr;
  }
}

HeldStill::~HeldStill() {
  if (thread_) {
    ResumeThread(thread_);
    CloseHandle(thread_);
  }
}

NewFolders::NewFolders(const std::string &dir, const std::string &pattern)
    : dir_(dir), pattern_(pattern), before_(bench::folders(dir, pattern)) {}

NewFolders::~NewFolders() {
  for (const std::string &f : added())
    bench::remove_tree(f);
}

std::vector<std::string> NewFolders::added() const {
  std::vector<std::string> now = bench::folders(dir_, pattern_), out;
  std::set_difference(now.begin(), now.end(), before_.begin(), before_.end(),
                      std::back_inserter(out));
  return out;
}

void expect_files(const std::string &root,
                  const std::vector<std::pair<std::string, Bytes>> &files) {
  std::vector<std::string> want;
  for (const auto &f : files) {
    want.push_back(f.first);
    for (size_t i = 0; i < f.first.size(); ++i)
      if (f.first[i] == '\\')
        want.push_back(f.first.substr(0, i + 1));
  }
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(bench::list_tree(root), want);
  for (const auto &f : files) {
    std::string got;
    EXPECT_TRUE(bench::read_file(bench::join(root, f.first), &got)) << f.first;
    EXPECT_TRUE(got == str(f.second))
        << f.first << ": " << got.size() << " bytes, expected " << f.second.size();
  }
}

// ---- the stub's windows -------------------------------------------------------------------------

HWND find_message_box(DWORD pid) {
  for (HWND w : robot::windows_of(pid))
    if (robot::is_message_box(w))
      return w;
  return nullptr;
}

HWND find_main_dialog(DWORD pid) {
  for (HWND w : robot::windows_of(pid))
    if (robot::class_of(w) == "#32770" && GetDlgItem(w, INFO_ID) && !robot::is_message_box(w))
      return w;
  return nullptr;
}

HWND wait_main_dialog(const robot::Process &p, DWORD timeout_ms) {
  return robot::wait_dialog(p.pid(), INFO_ID, timeout_ms);
}

HWND wait_password_dialog(const robot::Process &p, DWORD timeout_ms) {
  return robot::wait_dialog(p.pid(), PASSWORD_EDIT_ID, timeout_ms);
}

robot::MessageBoxInfo wait_box(const robot::Process &p, DWORD timeout_ms) {
  robot::MessageBoxInfo box = robot::wait_message_box(p.pid(), timeout_ms);
  EXPECT_TRUE(box.hwnd) << "no message box";
  return box;
}

robot::MessageBoxInfo expect_box(const robot::Process &p, const std::string &text, robot::Icon icon,
                                 DWORD timeout_ms) {
  robot::MessageBoxInfo box = robot::wait_message_box(p.pid(), timeout_ms);
  EXPECT_TRUE(box.hwnd) << "no box, expected: " << text;
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.icon, icon);
  return box;
}

void answer(const robot::MessageBoxInfo &box, int id) {
  robot::press(box.hwnd, id);
  EXPECT_TRUE(robot::wait_until([&] { return !IsWindow(box.hwnd); })) << "the box stays open";
}

void expect_exit_zero(const robot::Process &p, DWORD timeout_ms) {
  DWORD code = 99;
  EXPECT_TRUE(p.wait_exit(timeout_ms, &code)) << "the program did not end";
  EXPECT_EQ(code, 0u);
}

void finish(const robot::Process &p, const robot::MessageBoxInfo &box) {
  if (box.hwnd)
    robot::press(box.hwnd, IDOK);
  expect_exit_zero(p);
}

std::set<int> button_ids(HWND w) {
  std::set<int> ids;
  for (const auto &b : robot::buttons_of(w))
    ids.insert(b.id);
  return ids;
}

First wait_first(DWORD pid) {
  First f;
  HWND box = nullptr;
  robot::wait_until([&] {
    f.dialog = find_main_dialog(pid);
    box = f.dialog ? nullptr : find_message_box(pid);
    return f.dialog || box;
  });
  if (box)
    f.box = robot::read_message_box(box);
  return f;
}

void expect_startup_box(const robot::Process &p, const std::string &text, robot::Icon icon,
                        const std::string &caption) {
  First f = wait_first(p.pid());
  ASSERT_EQ(f.dialog, nullptr) << "the main dialog opened instead of a box";
  ASSERT_TRUE(f.box.hwnd) << "no window";
  EXPECT_EQ(f.box.caption, caption);
  EXPECT_EQ(f.box.text, text);
  EXPECT_EQ(f.box.icon, icon);
  EXPECT_EQ(f.box.owner, nullptr);
  EXPECT_EQ(button_ids(f.box.hwnd), std::set<int>{IDOK});
  robot::press(f.box.hwnd, IDOK);
  expect_exit_zero(p);
}

void expect_main_dialog_then_close(const robot::Process &p) {
  First f = wait_first(p.pid());
  ASSERT_TRUE(f.dialog) << "expected the main dialog, got the box '" << f.box.text << "'";
  EXPECT_TRUE(robot::item_enabled(f.dialog, IDOK));
  robot::press(f.dialog, IDCANCEL);
  HWND box = nullptr;
  robot::wait_until([&] {
    box = find_message_box(p.pid());
    return box || !p.running();
  });
  EXPECT_EQ(box, nullptr) << "unexpected box: " << (box ? robot::read_message_box(box).text : "");
  expect_exit_zero(p);
}

// ---- the test programs --------------------------------------------------------------------------

std::vector<Record> read_records(const std::string &path) {
  std::string text;
  std::vector<Record> out;
  if (!bench::read_file(path, &text))
    return out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n\r\n", pos);
    if (end == std::string::npos)
      break;
    Record r;
    size_t line = pos;
    while (line < end) {
      size_t eol = text.find("\r\n", line);
      if (eol == std::string::npos || eol > end)
        eol = end;
      std::string l = text.substr(line, eol - line);
      size_t eq = l.find('=');
      if (eq != std::string::npos)
        r[l.substr(0, eq)] = l.substr(eq + 1);
      line = eol + 2;
    }
    out.push_back(r);
    pos = end + 4;
  }
  return out;
}

} // namespace harness
