#include "tests/wine/links.h"

#include <windows.h>

namespace links {

namespace {

// Wine's loader starts a Unix program: the argument vector ends with a null; with wait set it
// returns the program's exit code.
typedef LONG(WINAPI *UnixSpawn)(char *const *argv, int wait);

// A script for sh -c that takes its paths as positional arguments, so that no path is ever
// parsed by the shell.
bool shell(const char *script, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

} // namespace

std::string unix_path(const std::string &windows_path) {
  typedef char *(CDECL * ToUnix)(LPCWSTR);
  ToUnix to_unix =
      (ToUnix)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!to_unix)
    return "";
  wchar_t wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, windows_path.c_str(), -1, wide, MAX_PATH))
    return "";
  char *converted = to_unix(wide);
  if (!converted)
    return "";
  std::string result = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

bool run(const std::vector<std::string> &argv) {
  UnixSpawn spawn =
      (UnixSpawn)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp");
  if (!spawn || argv.empty())
    return false;
  std::vector<char *> v;
  for (const std::string &a : argv)
    v.push_back(const_cast<char *>(a.c_str()));
  v.push_back(nullptr);
  return spawn(v.data(), 1) == 0;
}

bool remove(const std::string &windows_path) {
  std::string p = unix_path(windows_path);
  return !p.empty() && run({"rm", "-f", "--", p});
}

Symlink::Symlink(const std::string &target, const std::string &link) : link_(link) {
  std::string t = unix_path(target), l = unix_path(link);
  made_ = !t.empty() && !l.empty() && run({"ln", "-sfn", "--", t, l});
}

Symlink::~Symlink() {
  if (made_)
    remove(link_);
}

DeviceMapping::DeviceMapping(const std::string &device, const std::string &target_file) {
  // The prefix's drive C: is dosdevices/c: on the Unix side.
  std::string c = unix_path("C:\\");
  size_t at = c.rfind("/c:");
  std::string target = unix_path(target_file);
  if (at == std::string::npos || target.empty())
    return;
  mapping_ = c.substr(0, at + 1) + device;
  // A copy kept by an earlier run that did not get to restore it is the prefix's own mapping.
  made_ =
      shell("{ [ -L \"$1.mvt-saved\" ] || [ ! -L \"$1\" ] || mv -f \"$1\" \"$1.mvt-saved\"; } &&"
            " ln -sfn \"$2\" \"$1\"",
            {mapping_, target});
}

DeviceMapping::~DeviceMapping() {
  if (!mapping_.empty())
    shell("rm -f \"$1\"; if [ -L \"$1.mvt-saved\" ]; then mv -f \"$1.mvt-saved\" \"$1\"; fi",
          {mapping_});
}

} // namespace links
