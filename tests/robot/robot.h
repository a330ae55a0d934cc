// The robot: drives a running program's windows the way a user would, from another process.
// Every wait is a polled condition with a timeout; nothing relies on a fixed sleep.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace robot {

constexpr DWORD kTimeout = 20000; // default for waits, in ms

// A started program, owned by the object: when it goes out of scope a program that still runs is
// ended and the handle released, so that a failed assertion never leaves a program running.
class Process {
public:
  Process() = default;
  Process(HANDLE handle, DWORD pid) : handle_(handle), pid_(pid) {}
  Process(Process &&other) noexcept;
  Process &operator=(Process &&other) noexcept;
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  ~Process() { close(); }

  // False when the program could not be started (or has been closed).
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  DWORD pid() const { return pid_; }
  // True while the program runs.
  bool running() const;
  // Waits for the program to end; true, with its exit code, when it did within the timeout.
  bool wait_exit(DWORD timeout_ms = kTimeout, DWORD *code = nullptr) const;
  // Ends the program if it still runs and releases the handle.
  void close();

private:
  HANDLE handle_ = nullptr;
  DWORD pid_ = 0;
};

// Starts cmdline. env holds "NAME=VALUE" entries that replace or add to this process's
// environment ("NAME=" alone removes NAME). cwd empty: this process's current folder.
Process start(const std::string &cmdline, const std::vector<std::string> &env = {},
              const std::string &cwd = "");

// Polls pred every 10 ms until it holds or the timeout passes.
bool wait_until(const std::function<bool()> &pred, DWORD timeout_ms = kTimeout);

// Visible top-level windows of a process.
std::vector<HWND> windows_of(DWORD pid);
std::string class_of(HWND w);
// Window or control text (works across processes).
std::string text_of(HWND w);
std::string item_text(HWND dlg, int id);
bool item_visible(HWND dlg, int id);
bool item_enabled(HWND dlg, int id);

struct Button {
  int id;
  std::string text;
  bool enabled;
};
std::vector<Button> buttons_of(HWND dlg);

enum class Icon { None, Error, Question, Warning, Information, Other };
struct MessageBoxInfo {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;
  Icon icon = Icon::None;
  std::vector<std::string> buttons; // in tab order, as the box shows them
  HWND owner = nullptr;
};
// A window of class #32770 that has a message box's text control (id 0xFFFF).
bool is_message_box(HWND w);
MessageBoxInfo read_message_box(HWND w);
// Waits for a message box of the process; the returned info has hwnd null on time-out.
MessageBoxInfo wait_message_box(DWORD pid, DWORD timeout_ms = kTimeout);
// Waits for a dialog (class #32770, not a message box) of the process with the given control.
HWND wait_dialog(DWORD pid, int control_id, DWORD timeout_ms = kTimeout);

// Presses a button of a dialog or message box (by control id, e.g. IDOK, IDYES).
void press(HWND dlg, int id);
// Presses the message-box button whose text equals label (e.g. "OK", "&Ja", "Abbrechen").
bool press_label(HWND box, const std::string &label);
// Replaces an edit control's text by typing characters into it.
void type_text(HWND edit, const std::string &text);
// Posts a key press (down and up) to a window.
void post_key(HWND w, UINT vk);

// A pixel of the screen as the user sees it.
COLORREF screen_pixel(int x, int y);
// Rectangle of a control in screen coordinates.
RECT screen_rect(HWND w);

} // namespace robot
