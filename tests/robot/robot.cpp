#include "tests/robot/robot.h"

#include <map>

namespace robot {

namespace {

std::vector<char> make_environment(const std::vector<std::string> &changes) {
  std::map<std::string, std::string> vars; // upper-cased name -> "Name=Value"
  char *block = GetEnvironmentStringsA();
  for (const char *p = block; *p; p += strlen(p) + 1) {
    std::string entry = p;
    size_t eq = entry.find('=', 1);
    if (eq == std::string::npos)
      continue;
    std::string key = entry.substr(0, eq);
    for (auto &c : key)
      c = (char)toupper((unsigned char)c);
    vars[key] = entry;
  }
  FreeEnvironmentStringsA(block);
  for (const auto &change : changes) {
    size_t eq = change.find('=');
    std::string key = change.substr(0, eq);
    for (auto &c : key)
      c = (char)toupper((unsigned char)c);
    if (eq == std::string::npos || eq + 1 == change.size())
      vars.erase(key);
    else
      vars[key] = change;
  }
  std::vector<char> env;
  for (const auto &kv : vars) {
    env.insert(env.end(), kv.second.begin(), kv.second.end());
    env.push_back(0);
  }
  env.push_back(0);
  return env;
}

struct Enum {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND w, LPARAM lp) {
  auto *e = reinterpret_cast<Enum *>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == e->pid && IsWindowVisible(w))
    e->found.push_back(w);
  return TRUE;
}

BOOL CALLBACK collect_children(HWND w, LPARAM lp) {
  reinterpret_cast<std::vector<HWND> *>(lp)->push_back(w);
  return TRUE;
}

} // namespace

Process::Process(Process &&other) noexcept : handle_(other.handle_), pid_(other.pid_) {
  other.handle_ = nullptr;
  other.pid_ = 0;
}

Process &Process::operator=(Process &&other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    pid_ = other.pid_;
    other.handle_ = nullptr;
    other.pid_ = 0;
  }
  return *this;
}

bool Process::running() const {
  return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

bool Process::wait_exit(DWORD timeout_ms, DWORD *code) const {
  if (!handle_ || WaitForSingleObject(handle_, timeout_ms) != WAIT_OBJECT_0)
    return false;
  if (code)
    GetExitCodeProcess(handle_, code);
  return true;
}

void Process::close() {
  if (!handle_)
    return;
  if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(handle_, 99);
    WaitForSingleObject(handle_, 5000);
  }
  CloseHandle(handle_);
  handle_ = nullptr;
  pid_ = 0;
}

Process start(const std::string &cmdline, const std::vector<std::string> &env,
              const std::string &cwd) {
  std::vector<char> block = make_environment(env);
  std::vector<char> line(cmdline.begin(), cmdline.end());
  line.push_back(0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, block.data(),
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
    return Process();
  CloseHandle(pi.hThread);
  WaitForInputIdle(pi.hProcess, 5000);
  return Process(pi.hProcess, pi.dwProcessId);
}

bool wait_until(const std::function<bool()> &pred, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (pred())
      return true;
    if (GetTickCount() - start >= timeout_ms)
      return pred();
    Sleep(10);
  }
}

std::vector<HWND> windows_of(DWORD pid) {
  Enum e{pid, {}};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&e));
  return e.found;
}

std::string class_of(HWND w) {
  char buf[256] = {};
  GetClassNameA(w, buf, sizeof buf);
  return buf;
}

std::string text_of(HWND w) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutA(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len))
    return "";
  std::string s(len + 1, '\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutA(w, WM_GETTEXT, (WPARAM)s.size(), (LPARAM)&s[0], SMTO_ABORTIFHUNG, 2000, &got);
  s.resize(got);
  return s;
}

std::string item_text(HWND dlg, int id) {
  HWND w = GetDlgItem(dlg, id);
  return w ? text_of(w) : std::string();
}

bool item_visible(HWND dlg, int id) {
  HWND w = GetDlgItem(dlg, id);
  return w && (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE);
}

bool item_enabled(HWND dlg, int id) {
  HWND w = GetDlgItem(dlg, id);
  return w && IsWindowEnabled(w);
}

std::vector<Button> buttons_of(HWND dlg) {
  std::vector<HWND> children;
  EnumChildWindows(dlg, collect_children, reinterpret_cast<LPARAM>(&children));
  std::vector<Button> out;
  for (HWND c : children) {
    if (_stricmp(class_of(c).c_str(), "Button") != 0 ||
        !(GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE))
      continue;
    out.push_back({GetDlgCtrlID(c), text_of(c), IsWindowEnabled(c) != 0});
  }
  return out;
}

bool is_message_box(HWND w) {
  return class_of(w) == "#32770" && GetDlgItem(w, 0xFFFF) != nullptr;
}

// Which standard icon a message box shows. Icon handles do not compare across processes, so the
// icon is read from the screen and matched against this process's rendering of each candidate.
static int icon_mismatch(HWND ic, LPCSTR id) {
  RECT r;
  GetWindowRect(ic, &r);
  int n = GetSystemMetrics(SM_CXICON);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, n, n);
  HGDIOBJ old = SelectObject(mem, bmp);
  COLORREF bg = GetPixel(screen, r.left, r.top);
  HBRUSH brush = CreateSolidBrush(bg);
  RECT all = {0, 0, n, n};
  FillRect(mem, &all, brush);
  DeleteObject(brush);
  DrawIconEx(mem, 0, 0, LoadIconA(nullptr, id), n, n, 0, nullptr, DI_NORMAL);
  int bad = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (GetPixel(mem, x, y) != GetPixel(screen, r.left + x, r.top + y))
        ++bad;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return bad;
}

static Icon icon_of(HWND box) {
  HWND ic = GetDlgItem(box, 0x0014);
  if (!ic)
    ic = GetDlgItem(box, 0x0440);
  if (!ic || !(GetWindowLongA(ic, GWL_STYLE) & WS_VISIBLE))
    return Icon::None;
  DWORD_PTR h = 0;
  SendMessageTimeoutA(ic, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &h);
  if (!h)
    return Icon::None;
  struct {
    LPCSTR id;
    Icon icon;
  } known[] = {{IDI_HAND, Icon::Error},
               {IDI_QUESTION, Icon::Question},
               {IDI_EXCLAMATION, Icon::Warning},
               {IDI_ASTERISK, Icon::Information}};
  // The box may not have painted yet: look again for a while until one icon matches.
  Icon found = Icon::Other;
  wait_until(
      [&] {
        for (auto &k : known)
          if (icon_mismatch(ic, k.id) == 0) {
            found = k.icon;
            return true;
          }
        return false;
      },
      3000);
  return found;
}

MessageBoxInfo read_message_box(HWND w) {
  MessageBoxInfo info;
  info.hwnd = w;
  info.caption = text_of(w);
  info.text = item_text(w, 0xFFFF);
  info.icon = icon_of(w);
  info.owner = GetWindow(w, GW_OWNER);
  for (const auto &b : buttons_of(w))
    info.buttons.push_back(b.text);
  return info;
}

MessageBoxInfo wait_message_box(DWORD pid, DWORD timeout_ms) {
  MessageBoxInfo info;
  wait_until(
      [&] {
        for (HWND w : windows_of(pid))
          if (is_message_box(w)) {
            info = read_message_box(w);
            return true;
          }
        return false;
      },
      timeout_ms);
  return info;
}

HWND wait_dialog(DWORD pid, int control_id, DWORD timeout_ms) {
  HWND found = nullptr;
  wait_until(
      [&] {
        for (HWND w : windows_of(pid))
          if (class_of(w) == "#32770" && GetDlgItem(w, control_id) && !is_message_box(w)) {
            found = w;
            return true;
          }
        return false;
      },
      timeout_ms);
  return found;
}

void press(HWND dlg, int id) {
  HWND b = GetDlgItem(dlg, id);
  PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)b);
}

bool press_label(HWND box, const std::string &label) {
  for (const auto &b : buttons_of(box))
    if (b.text == label) {
      press(box, b.id);
      return true;
    }
  return false;
}

void type_text(HWND edit, const std::string &text) {
  SendMessageTimeoutA(edit, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 2000, nullptr);
  SendMessageTimeoutA(edit, WM_CLEAR, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
  for (unsigned char c : text)
    PostMessageA(edit, WM_CHAR, c, 1);
  // The characters are posted: wait until the control holds them all.
  wait_until([&] { return text_of(edit).size() >= text.size(); }, 5000);
}

void post_key(HWND w, UINT vk) {
  UINT scan = MapVirtualKeyA(vk, 0);
  PostMessageA(w, WM_KEYDOWN, vk, 1 | (scan << 16));
  PostMessageA(w, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

COLORREF screen_pixel(int x, int y) {
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  return c;
}

RECT screen_rect(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return r;
}

} // namespace robot
