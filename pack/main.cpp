// mvpack: the package builder's command line.
#include "pack/options.h"
#include "pack/verify.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

int cmd_build(const std::vector<std::string> &args) {
  mvpack::BuildRequest req = mvpack::parse_build_args(args);
  if (req.help) {
    fputs(mvpack::help_text().c_str(), stdout);
    return 0;
  }
  mvpack::BuildOptions o = mvpack::resolve(req);
  mvpack::BuildResult r = mvpack::build(o);
  for (const std::string &w : r.warnings)
    fprintf(stderr, "mvpack: warning: %s\n", w.c_str());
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
  if (args.size() != 1)
    throw mvpack::UsageError("info takes one package file");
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
    return 1;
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
#else
  for (int i = 1; i < argc; i++)
    args.push_back(argv[i]);
#endif
  return run(args);
}
