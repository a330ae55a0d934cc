// The Win32 tests' harness: a package built from a recipe with the builder library, placed in a
// work folder of its own below the short root, started there with the environment the test
// gives, and the stub's windows as the robot finds them. The stub's control ids and texts are
// in tests/wine/stub_ui.h.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pack/pack.h"
#include "tests/robot/robot.h"
#include "tests/wine/bench.h"
#include "tests/wine/stub_ui.h"

namespace harness {

using mvpack::Bytes;

// ---- bytes --------------------------------------------------------------------------------------

Bytes bytes_of(const std::string &s);
std::string str(const Bytes &b);
// Bytes that do not compress, the same for the same seed.
Bytes noise(size_t n, unsigned seed);

// The folder of the archives that other ZIP tools wrote at build time, and one of them.
std::string archives_dir();
Bytes fixture(const std::string &name);
std::string upper(std::string s);
// A stored member name ('/' separators) as the extracted path below the folder ('\').
std::string windows_name(std::string stored);
// A raw deflate stream of one stored block holding data (at most 65535 bytes); with final
// false the block is not the last one, and the stream is incomplete.
Bytes stored_deflate(const Bytes &data, bool final = true);

// ---- packages -----------------------------------------------------------------------------------

// The stub as built (read once).
const Bytes &stub_image();

// What a package is built from: the archive and the builder's options.
struct Recipe {
  Bytes zip;
  mvpack::PackageOptions options;
};
Bytes build(const Recipe &recipe);
// An archive of the test program prog (tests/wine/prog_*.cpp, built with its manifest where it
// has one) stored under each of the names, and a small text file "readme.txt".
Bytes program_zip(const std::vector<std::string> &names = {"SETUP.EXE"},
                  const std::string &prog = "prog_setup");

// ---- the work folder ----------------------------------------------------------------------------

// The running test's name, usable as a folder name.
std::string test_name();

// A test's work folder below the short root (bench::work_root()), emptied when the object is
// made and removed with all it holds when the object goes: the packages the test places there,
// an empty folder "tmp" for TMP and TEMP, and whatever else the test puts there. Declare it
// before the processes that use it, so that they end first.
class Workspace {
public:
  explicit Workspace(const std::string &name = test_name());
  ~Workspace();
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  const std::string &dir() const { return dir_; }
  const std::string &tmp() const { return tmp_; }
  std::string path(const std::string &rel) const { return bench::join(dir_, rel); }
  // The folder the stub makes first below an empty TMP, and a path in it.
  std::string temp_folder() const { return bench::join(tmp_, "MVSE1.tmp"); }
  std::string in_temp(const std::string &rel) const { return bench::join(temp_folder(), rel); }

  // Writes package as dir()\file and returns its path.
  std::string place(const Bytes &package, const std::string &file = "SETUP.EXE") const;
  // Starts program with the command-line tail in dir(), with TMP and TEMP naming tmp(); env adds
  // to or replaces those variables ("NAME=" removes NAME).
  robot::Process start(const std::string &program, const std::string &tail = "",
                       const std::vector<std::string> &env = {}) const;

private:
  std::string dir_, tmp_;
};

// Removes the work folder as soon as nothing holds it any more, waiting at most timeout_ms: under
// Wine a console program started through the shell leaves its console host running in the
// temporary folder for a moment after the program has ended. True when the folder has gone.
bool remove_when_free(const Workspace &ws, DWORD timeout_ms = robot::kTimeout);

// Holds the thread that owns window w still while the object lives, so that messages posted to
// it meanwhile all wait in its queue before it looks at any (Setup and a click behind it, say:
// a package extracts faster than a second message arrives).
class HeldStill {
public:
  explicit HeldStill(HWND w);
  ~HeldStill();
  HeldStill(const HeldStill &) = delete;
  HeldStill &operator=(const HeldStill &) = delete;

private:
  HANDLE thread_ = nullptr;
};

// Folders of dir matching a wildcard pattern that appear while the object lives (the numbered
// fallback folders in the Windows folder, say); they are removed when it goes.
class NewFolders {
public:
  NewFolders(const std::string &dir, const std::string &pattern);
  ~NewFolders();
  NewFolders(const NewFolders &) = delete;
  NewFolders &operator=(const NewFolders &) = delete;
  std::vector<std::string> added() const;

private:
  std::string dir_, pattern_;
  std::vector<std::string> before_;
};

// Wine's per-program Windows version ("win95", "win98", "nt40", ...), set for one executable
// name while the object lives.
class WineVersion {
public:
  WineVersion(const std::string &exe, const std::string &version);
  ~WineVersion();
  WineVersion(const WineVersion &) = delete;
  WineVersion &operator=(const WineVersion &) = delete;

private:
  std::string key_;
};

// The files below root are exactly these (paths relative to root, '\' separators), with these
// contents, and the folders on their paths.
void expect_files(const std::string &root, const std::vector<std::pair<std::string, Bytes>> &files);

// ---- the stub's windows -------------------------------------------------------------------------

HWND find_message_box(DWORD pid);
HWND find_main_dialog(DWORD pid);
// Wait for the main dialog and for the password dialog of the process; null on time-out.
HWND wait_main_dialog(const robot::Process &p, DWORD timeout_ms = robot::kTimeout);
HWND wait_password_dialog(const robot::Process &p, DWORD timeout_ms = robot::kTimeout);

// Waits for a message box of the process; a test failure when none comes.
robot::MessageBoxInfo wait_box(const robot::Process &p, DWORD timeout_ms = robot::kTimeout);
// Waits for a box and checks it: the stub's caption, this text and this icon.
robot::MessageBoxInfo expect_box(const robot::Process &p, const std::string &text, robot::Icon icon,
                                 DWORD timeout_ms = robot::kTimeout);
// Presses a button of a box and waits until the box has gone.
void answer(const robot::MessageBoxInfo &box, int id);
// Waits for the program to end by itself and checks that it ended with exit code 0.
void expect_exit_zero(const robot::Process &p, DWORD timeout_ms = robot::kTimeout);
// Presses OK in the box (when there is one), then expects the program to end with exit code 0.
void finish(const robot::Process &p, const robot::MessageBoxInfo &box);

std::set<int> button_ids(HWND w);

// What the stub shows first: a message box without a main dialog, or the main dialog.
struct First {
  robot::MessageBoxInfo box; // hwnd set when a box came first
  HWND dialog = nullptr;     // set when the main dialog came first
};
First wait_first(DWORD pid);

// The stub stops at start-up with a box that has no owner and only OK: checks it, presses OK and
// expects the program to end with exit code 0.
void expect_startup_box(const robot::Process &p, const std::string &text, robot::Icon icon,
                        const std::string &caption = kCaption);
// The stub reaches its main dialog without any box first; it is closed again and the program
// must end with exit code 0 without showing anything else.
void expect_main_dialog_then_close(const robot::Process &p);

// ---- the test programs --------------------------------------------------------------------------

// The records tests/wine/prog_setup.cpp appends to its MVTEST_RECORD file, one map a record
// ("exe", "cmd", "cwd", "show", "tick").
using Record = std::map<std::string, std::string>;
std::vector<Record> read_records(const std::string &path);

} // namespace harness
