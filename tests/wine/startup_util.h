// Helpers of the start-up tests: packages built from the stub with the builder library, placed in
// a fresh work folder, started with their own TMP/TEMP, and what the stub shows first.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "tests/robot/robot.h"
#include "tests/wine/bench.h"

namespace startup {

// Texts as the stub shows them, in code page 1252.
inline const std::string kCaption = "Morvex Self-Extractor";
inline const std::string kHeaderMessage = "Morvex Self-Extractor-Dateikopf ung\xfc"
                                          "ltig. M\xf6"
                                          "gliche Ursache: Fehlerhafter Datentr\xe4"
                                          "ger oder Datei\xfc"
                                          "bertragungsfehler.";
inline const std::string kZipChanged = "ZIP ist besch\xe4"
                                       "digt oder wurde seit Erstellung der EXE Datei ver\xe4"
                                       "ndert";
inline const std::string kIncomplete =
    "This is an incomplete self-extractor;\nplease re-create the file and try again.";
inline const std::string kNeedWin32 =
    "Windows 95, 98, oder NT ist notwendig, um 32-Bit selbstextrahierende Dateien zu erstellen";
inline const std::string kNoCommand = "Fehler: es wurde kein Folgekommando definiert.";

// The main dialog's Info button: only the main dialog has it.
constexpr int kInfoButton = 112;

inline mvpack::Bytes to_bytes(const std::string &s) {
  return mvpack::Bytes(s.begin(), s.end());
}

inline const mvpack::Bytes &stub_bytes() {
  static mvpack::Bytes stub = [] {
    std::string s;
    EXPECT_TRUE(bench::read_file(bench::stub_path(), &s)) << bench::stub_path();
    return to_bytes(s);
  }();
  return stub;
}

// A small archive: one deflated text file and one stored file.
inline mvpack::Bytes small_zip() {
  mvpack::ZipWriter w;
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "Zeile " + std::to_string(i) + " der Beschreibung\r\n";
  w.add_file("LIESMICH.TXT", to_bytes(text), 8);
  w.add_file("DATEN.BIN", to_bytes("\x01\x02\x03 stored"), 0);
  return w.finish();
}

// Options of an ordinary package: texts in every slot, no setup command unless asked for.
inline mvpack::PackageOptions options(uint32_t flags = 0) {
  mvpack::PackageOptions o;
  o.flags = flags;
  o.config.info_text = "Information zum Paket";
  o.config.dialog_text = "Dieses Paket installiert ein Beispiel.";
  o.config.build_info = "Erstellt am 1.2.1998 mit Version 2.0";
  return o;
}

inline mvpack::Bytes package(const mvpack::PackageOptions &o) {
  return mvpack::wrap(stub_bytes(), small_zip(), o);
}

// Where the pieces of a package lie.
struct Layout {
  size_t params_pos = 0;
  uint32_t pe_offset = 0;
  uint32_t archive_offset = 0, config_offset = 0, end_record_offset = 0;
  uint32_t first_section_header() const { return pe_offset + 248; }
};

inline Layout layout_of(const mvpack::Bytes &pkg) {
  Layout l;
  mvpack::StubLayout sl = mvpack::inspect_stub(pkg);
  l.params_pos = sl.params_pos;
  l.pe_offset = sl.pe_offset;
  mvpack::Report r = mvpack::inspect(pkg);
  EXPECT_TRUE(r.params.has_value());
  if (r.params) {
    l.archive_offset = r.params->archive_offset;
    l.config_offset = r.params->config_offset;
    l.end_record_offset = r.params->end_record_offset;
  }
  return l;
}

// A package placed in its own empty work folder, with an empty folder for TMP and TEMP beside.
struct Placed {
  std::string dir;  // holds the package and nothing else
  std::string path; // the package file
  std::string tmp;  // TMP and TEMP of the started stub
};

inline Placed place(const std::string &test, const mvpack::Bytes &pkg,
                    const std::string &file = "SETUP.EXE") {
  Placed p;
  std::string root = bench::fresh_dir(test);
  p.dir = bench::join(root, "paket");
  p.tmp = bench::join(root, "tmp");
  CreateDirectoryA(p.dir.c_str(), nullptr);
  CreateDirectoryA(p.tmp.c_str(), nullptr);
  p.path = bench::join(p.dir, file);
  EXPECT_TRUE(bench::write_file(p.path, std::string(pkg.begin(), pkg.end()))) << p.path;
  return p;
}

inline robot::Process run(const Placed &p, const std::string &tail) {
  robot::Process proc =
      robot::start(bench::command(p.path, tail), {"TMP=" + p.tmp, "TEMP=" + p.tmp}, p.dir);
  EXPECT_TRUE(proc.handle) << "could not start " << p.path;
  return proc;
}

inline HWND find_message_box(DWORD pid) {
  for (HWND w : robot::windows_of(pid))
    if (robot::is_message_box(w))
      return w;
  return nullptr;
}

inline HWND find_main_dialog(DWORD pid) {
  for (HWND w : robot::windows_of(pid))
    if (robot::class_of(w) == "#32770" && GetDlgItem(w, kInfoButton) && !robot::is_message_box(w))
      return w;
  return nullptr;
}

// What the stub shows first: a message box without a main dialog, or the main dialog.
struct First {
  robot::MessageBoxInfo box; // hwnd set when a box came first
  HWND dialog = nullptr;     // set when the main dialog came first
};

inline First wait_first(DWORD pid) {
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

inline std::set<int> button_ids(HWND w) {
  std::set<int> ids;
  for (const auto &b : robot::buttons_of(w))
    ids.insert(b.id);
  return ids;
}

// Ends the process when a test leaves early (an assertion failed while the stub still ran).
struct Guard {
  robot::Process &p;
  ~Guard() { robot::close(p); }
};

// Waits for the process to end by itself and checks that it ended with exit code 0.
inline void expect_exit_zero(robot::Process &p) {
  DWORD code = 99;
  EXPECT_TRUE(robot::wait_exit(p, robot::kTimeout, &code)) << "the stub did not end";
  EXPECT_EQ(code, 0u);
  robot::close(p);
}

// The stub stops at start-up with a box that has no owner and only OK: checks it, presses OK and
// expects the program to end with exit code 0.
inline void expect_startup_box(robot::Process &p, const std::string &text, robot::Icon icon,
                               const std::string &caption = kCaption) {
  First f = wait_first(p.pid);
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

// The stub reaches its main dialog without any box first; it is closed again and the program
// must end with exit code 0 without showing anything else.
inline void expect_main_dialog_then_close(robot::Process &p) {
  First f = wait_first(p.pid);
  ASSERT_TRUE(f.dialog) << "expected the main dialog, got the box '" << f.box.text << "'";
  EXPECT_TRUE(robot::item_enabled(f.dialog, IDOK));
  robot::press(f.dialog, IDCANCEL);
  HWND box = nullptr;
  robot::wait_until([&] {
    box = find_message_box(p.pid);
    return box || WaitForSingleObject(p.handle, 0) == WAIT_OBJECT_0;
  });
  EXPECT_EQ(box, nullptr) << "unexpected box: " << (box ? robot::read_message_box(box).text : "");
  expect_exit_zero(p);
}

// Per-program Windows version of Wine, set for one executable name while the object lives.
class WineVersion {
public:
  WineVersion(const std::string &exe, const std::string &version)
      : key_("Software\\Wine\\AppDefaults\\" + exe) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (k) {
      RegSetValueExA(k, "Version", 0, REG_SZ, (const BYTE *)version.c_str(),
                     (DWORD)version.size() + 1);
      RegCloseKey(k);
    }
  }
  ~WineVersion() { RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str()); }
  WineVersion(const WineVersion &) = delete;
  WineVersion &operator=(const WineVersion &) = delete;

private:
  std::string key_;
};

} // namespace startup
