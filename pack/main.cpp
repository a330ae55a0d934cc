// mvpack: the package builder's command line.
#include "pack/ini.h"
#include "pack/options.h"
#include "pack/verify.h"
#include "pack/version.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t g_signal = 0;

// Whether the terminal takes the escape sequence that clears the rest of a line.
bool g_vt = true;

#ifdef _WIN32
// The console's output code page before mvpack set it to UTF-8 (0: not changed), put back when
// mvpack ends: every text mvpack prints is UTF-8.
UINT g_console_cp = 0;

void restore_console() {
  if (g_console_cp)
    SetConsoleOutputCP(g_console_cp);
}

// Makes the console show UTF-8 and, where it can (Windows 10 and later), clear lines.
void set_up_console() {
  DWORD mode;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  bool console =
      GetConsoleMode(err, &mode) || GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  if (!console)
    return;
  UINT cp = GetConsoleOutputCP();
  if (cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_console_cp = cp;
    atexit(restore_console);
  }
  g_vt = GetConsoleMode(err, &mode) && SetConsoleMode(err, mode | 0x0004); // virtual terminal
}
#else
void restore_console() {}
#endif

// The first Ctrl-C (or SIGTERM) asks the build to stop and clean up; a second one removes the
// temporary file at once and ends the program.
extern "C" void on_signal(int sig) {
  if (g_signal) {
    mvpack::remove_temporary_file_now();
    restore_console();
    _Exit(128 + sig);
  }
  g_signal = sig;
  mvpack::request_stop();
  signal(sig, on_signal);
}

// The progress line: on a terminal rewritten in place about five times a second, elsewhere (with
// --progress) one line a second.
class ProgressLine {
public:
  explicit ProgressLine(bool tty) : tty_(tty), start_(std::chrono::steady_clock::now()) {}
  void show(const mvpack::Progress &p) {
    auto now = std::chrono::steady_clock::now();
    bool done = p.files_done == p.files_total;
    if (!tty_ && !done && now - last_ < std::chrono::seconds(1))
      return;
    last_ = now;
    double secs = std::chrono::duration<double>(now - start_).count();
    double mb = p.bytes_done / 1048576.0, total = p.bytes_total / 1048576.0;
    int percent = p.bytes_total ? (int)(p.bytes_done * 100 / p.bytes_total) : 100;
    char line[160];
    snprintf(line, sizeof line, "mvpack: %zu/%zu files, %.1f/%.1f MB, %d%%, %.1f MB/s",
             p.files_done, p.files_total, mb, total, percent, secs > 0 ? mb / secs : 0.0);
    if (tty_ && g_vt)
      fprintf(stderr, "\r%s\033[K", line);
    else if (tty_)
      fprintf(stderr, "\r%-79s", line);
    else
      fprintf(stderr, "%s\n", line);
    fflush(stderr);
    shown_ = true;
  }
  // Takes the line off a terminal again.
  void clear() {
    if (tty_ && shown_)
      fputs(g_vt ? "\r\033[K"
                 : "\r                                                                             "
                   "  \r",
            stderr);
  }

private:
  bool tty_, shown_ = false;
  std::chrono::steady_clock::time_point start_, last_{};
};

int cmd_build(const std::vector<std::string> &args) {
  mvpack::BuildRequest req = mvpack::parse_build_args(args);
  if (req.help) {
    fputs(mvpack::help_text().c_str(), stdout);
    return 0;
  }
  mvpack::BuildOptions o = mvpack::resolve(req);
  bool tty = isatty(fileno(stderr)) != 0;
  ProgressLine line(tty);
  if (!req.quiet && (tty || req.progress))
    o.progress = [&line](const mvpack::Progress &p) { line.show(p); };
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  mvpack::BuildResult r;
  try {
    r = mvpack::build(o);
  } catch (...) {
    line.clear();
    if (g_signal)
      throw mvpack::Error("interrupted; nothing was written");
    throw;
  }
  line.clear();
  for (const std::string &w : r.warnings)
    fprintf(stderr, "mvpack: warning: %s\n", w.c_str());
  if (req.quiet)
    return 0;
  if (r.disks)
    printf("mvpack: wrote %u disks to %s (%zu members, %zu bytes)\n", r.disks, o.output.c_str(),
           r.members, r.bytes);
  else
    printf("mvpack: wrote %s (%zu members, %zu bytes)\n", o.output.c_str(), r.members, r.bytes);
  return 0;
}

int cmd_info(const std::vector<std::string> &args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    fputs(mvpack::help_text().c_str(), stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--as-ini") {
    std::string ini = mvpack::describe_package(mvpack::read_file(args[1]), args[1]);
    fputs(ini.c_str(), stdout);
    return 0;
  }
  if (args.size() != 1 || args[0].compare(0, 1, "-") == 0)
    throw mvpack::UsageError("info takes one package file, and --as-ini before it");
  mvpack::Report r = mvpack::inspect(mvpack::read_file(args[0]));
  fputs(r.text.c_str(), stdout);
  if (!r.ok) {
    for (const std::string &p : r.problems)
      fprintf(stderr, "mvpack: %s: %s\n", args[0].c_str(), p.c_str());
    return 1;
  }
  return 0;
}

int run(const std::vector<std::string> &argv) {
  try {
    if (argv.empty())
      throw mvpack::UsageError("no command given");
    const std::string &cmd = argv[0];
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    if (cmd == "help" || cmd == "-h" || cmd == "--help") {
      fputs(mvpack::help_text().c_str(), stdout);
      return 0;
    }
    if (cmd == "--version") {
      printf("mvpack %s (zlib %s)\n", MVPACK_VERSION, zlibVersion());
      return 0;
    }
    if (cmd == "build")
      return cmd_build(rest);
    if (cmd == "info")
      return cmd_info(rest);
    if (cmd == "verify")
      return mvpack::verify_command(rest);
    if (cmd == "list")
      return mvpack::list_command(rest);
    throw mvpack::UsageError("unknown command \"" + cmd + "\"");
  } catch (const mvpack::UsageError &u) {
    fprintf(stderr, "mvpack: %s\nTry \"mvpack --help\".\n", u.what());
    return 2;
  } catch (const mvpack::Error &e) {
    fprintf(stderr, "mvpack: error: %s\n", e.what());
    return g_signal ? 128 + g_signal : 1;
  } catch (const std::exception &e) {
    fprintf(stderr, "mvpack: error: %s\n", e.what());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // Take the arguments as UTF-16 and hand them on as UTF-8, whatever the ANSI code page is.
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; w && i < n; i++) {
    int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(len > 0 ? len - 1 : 0, '\0');
    if (len > 1)
      WideCharToMultiByte(CP_UTF8, 0, w[i], -1, &s[0], len, nullptr, nullptr);
    args.push_back(s);
  }
  if (w)
    LocalFree(w);
  set_up_console();
#else
  for (int i = 1; i < argc; i++)
    args.push_back(argv[i]);
#endif
  return run(args);
}
