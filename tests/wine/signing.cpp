// Signing packages from a Win32 test with the Linux tools (see signing.h).
#include "tests/wine/signing.h"

using namespace harness;

namespace signing {

// Asks Wine to map the path and returns "" when the export is missing, when the text does not fit
// MAX_PATH wide characters, or when Wine returns null; the ANSI code page decides how the bytes
// become wide characters.
std::string unix_path(const std::string &win) {
  typedef char *(CDECL * UnixName)(LPCWSTR);
  // The export is looked up once per process, on the first call.
  static UnixName convert =
      (UnixName)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!convert)
    return "";
  wchar_t w[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, win.c_str(), -1, w, MAX_PATH))
    return "";
  char *u = convert(w);
  std::string s = u ? u : "";
  // Wine returns the Unix name on the process heap, so it is copied into s before being freed.
  HeapFree(GetProcessHeap(), 0, u);
  return s;
}

std::string sh(const std::string &unix) {
  std::string out = "'";
  for (char c : unix)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

UnixResult run_unix(const Workspace &ws, const std::string &commands) {
  UnixResult r;
  std::string dir = ws.path("unix");
  CreateDirectoryA(dir.c_str(), nullptr);
  std::string script = bench::join(dir, "run.sh"), log = bench::join(dir, "log.txt"),
              rc = bench::join(dir, "rc");
  // A stale rc from an earlier run would otherwise end the wait below at once.
  DeleteFileA(rc.c_str());
  // Output goes to the log with stdin from /dev/null; the status is written to rc.tmp and then
  // renamed, so the waiter never reads a half-written rc.
  std::string body = "PATH=/usr/local/bin:/usr/bin:/bin; export PATH\n"
                     "cd " +
                     sh(unix_path(ws.dir())) + " || exit 99\n(\n" + commands + "\n) > " +
                     sh(unix_path(log)) + " 2>&1 < /dev/null\necho $? > " +
                     sh(unix_path(rc) + ".tmp") + " && mv " + sh(unix_path(rc) + ".tmp") + " " +
                     sh(unix_path(rc)) + "\n";
  EXPECT_TRUE(bench::write_file(script, body));
  std::string cmd = "/bin/sh \"" + unix_path(script) + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "cannot start /bin/sh: error " << GetLastError();
    return r;
  }
  // The handles are not waited on; only the rc file tells when the script has ended.
  if (pi.hProcess)
    CloseHandle(pi.hProcess);
  if (pi.hThread)
    CloseHandle(pi.hThread);
  std::string text;
  // Waits up to 120 s for a non-empty rc; on timeout r.rc stays -1 and the log is not read.
  if (!robot::wait_until([&] { return bench::read_file(rc, &text) && !text.empty(); }, 120000)) {
    ADD_FAILURE() << "the shell script did not end:\n" << body;
    return r;
  }
  // rc holds "0\n" on success, which atoi reads as 0.
  r.rc = atoi(text.c_str());
  bench::read_file(log, &r.log);
  return r;
}

std::string sign_commands(const std::vector<std::string> &files, bool zip_too,
                          const std::string &password) {
  std::string c = "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                  "-days 2 -subj '/CN=Morvex Test Publisher' "
                  "-addext extendedKeyUsage=codeSigning || exit 10\n";
  for (const std::string &f : files) {
    // Each file is signed into a .signed copy, which then replaces the original, so verify and the
    // archive tests check the signed file.
    std::string in = sh(unix_path(f)), out = sh(unix_path(f) + ".signed");
    c += "osslsigncode sign -certs cert.pem -key key.pem -n 'Morvex test package' -h sha256 -in " +
         in + " -out " + out + " || exit 11\n";
    c += "mv " + out + " " + in + "\n";
    c += "osslsigncode verify -CAfile cert.pem -in " + in + " || exit 12\n";
    if (zip_too) {
      std::string pw = password.empty() ? "" : sh(password);
      // unzip takes the password as -P with a space, 7z as -p with none.
      c += "unzip -t " + (pw.empty() ? "" : "-P " + pw + " ") + in + " || exit 13\n";
      c += "7z t " + (pw.empty() ? "" : "-p" + pw + " ") + in + " || exit 14\n";
    }
  }
  return c;
}

Checksums checksums(const std::string &path) {
  typedef DWORD(WINAPI * MapAndSum)(PCSTR, PDWORD, PDWORD);
  static MapAndSum map_and_sum =
      (MapAndSum)(void *)GetProcAddress(LoadLibraryA("imagehlp.dll"), "MapFileAndCheckSumA");
  // The defaults 1 and 2 differ, so a call that never ran cannot pass as a matching checksum.
  Checksums c;
  EXPECT_TRUE(map_and_sum) << "imagehlp.dll has no MapFileAndCheckSumA";
  if (map_and_sum) {
    EXPECT_EQ(map_and_sum(path.c_str(), &c.header, &c.computed), 0u) << path; // CHECKSUM_SUCCESS
  }
  return c;
}

} // namespace signing
