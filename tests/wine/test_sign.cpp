// Signed packages: packages as mvpack build writes them by default (crc-skips-headers, PE
// checksum), signed with osslsigncode and a throwaway self-signed code-signing certificate that
// openssl makes for each test, checked by the Linux tools (osslsigncode verify: signature intact;
// unzip -t and 7z t: the archive behind the stub still reads) and by mvpack's report, then run
// under Wine: each verifies itself, extracts, runs its setup command and removes its temporary
// folder exactly as the same package does unsigned. A single package, a password package and a
// diskette set's first volume; and a package built with --crc-whole-file, which signing breaks.
//
// The Linux tools run from the test itself. Wine 8 starts a Unix program named in CreateProcess
// (it forks and execs it) but gives no process handle back (measured: hProcess is 0), so
// run_unix() writes a shell script, starts /bin/sh on it and waits for the exit-status file the
// script writes last. The script sets its own PATH: the Unix program gets the Windows
// environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pack/verify.h"
#include "stub/params.h"
#include "tests/wine/diskette.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

// The Unix path of a Windows path, through Wine's own conversion; "" outside Wine.
std::string unix_path(const std::string &win) {
  typedef char *(CDECL * UnixName)(LPCWSTR);
  static UnixName convert =
      (UnixName)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!convert)
    return "";
  wchar_t w[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, win.c_str(), -1, w, MAX_PATH))
    return "";
  char *u = convert(w);
  std::string s = u ? u : "";
  HeapFree(GetProcessHeap(), 0, u);
  return s;
}

// A path in single quotes for the shell.
std::string sh(const std::string &unix) {
  std::string out = "'";
  for (char c : unix)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct UnixResult {
  int rc = -1; // -1: the script did not end in time
  std::string log;
};

// Runs shell commands with the workspace's folder as the current folder; their output goes to
// the log. Each step of a script exits with its own code, so that the code names the step that
// failed.
UnixResult run_unix(const Workspace &ws, const std::string &commands) {
  UnixResult r;
  std::string dir = ws.path("unix");
  CreateDirectoryA(dir.c_str(), nullptr);
  std::string script = bench::join(dir, "run.sh"), log = bench::join(dir, "log.txt"),
              rc = bench::join(dir, "rc");
  DeleteFileA(rc.c_str());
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
  if (pi.hProcess)
    CloseHandle(pi.hProcess);
  if (pi.hThread)
    CloseHandle(pi.hThread);
  std::string text;
  if (!robot::wait_until([&] { return bench::read_file(rc, &text) && !text.empty(); }, 120000)) {
    ADD_FAILURE() << "the shell script did not end:\n" << body;
    return r;
  }
  r.rc = atoi(text.c_str());
  bench::read_file(log, &r.log);
  return r;
}

// Makes the throwaway certificate and its key in the workspace (cert.pem, key.pem), then signs
// each file in place and checks the signature with osslsigncode; zip_too: also unzip -t and 7z t
// on the signed file, with the password when there is one. Exit codes: 10 openssl, 11 signing,
// 12 verifying, 13 unzip, 14 7z.
std::string sign_commands(const std::vector<std::string> &files, bool zip_too,
                          const std::string &password = "") {
  std::string c = "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                  "-days 2 -subj '/CN=Morvex Test Publisher' "
                  "-addext extendedKeyUsage=codeSigning || exit 10\n";
  for (const std::string &f : files) {
    std::string in = sh(unix_path(f)), out = sh(unix_path(f) + ".signed");
    c += "osslsigncode sign -certs cert.pem -key key.pem -n 'Morvex test package' -h sha256 -in " +
         in + " -out " + out + " || exit 11\n";
    c += "mv " + out + " " + in + "\n";
    c += "osslsigncode verify -CAfile cert.pem -in " + in + " || exit 12\n";
    if (zip_too) {
      std::string pw = password.empty() ? "" : sh(password);
      c += "unzip -t " + (pw.empty() ? "" : "-P " + pw + " ") + in + " || exit 13\n";
      c += "7z t " + (pw.empty() ? "" : "-p" + pw + " ") + in + " || exit 14\n";
    }
  }
  return c;
}

// The PE checksum in the file's header and the one Windows' image help computes for the file
// (MapFileAndCheckSumA, loaded at run time so that the tests link as they are).
struct Checksums {
  DWORD header = 1, computed = 2;
};
Checksums checksums(const std::string &path) {
  typedef DWORD(WINAPI * MapAndSum)(PCSTR, PDWORD, PDWORD);
  static MapAndSum map_and_sum =
      (MapAndSum)(void *)GetProcAddress(LoadLibraryA("imagehlp.dll"), "MapFileAndCheckSumA");
  Checksums c;
  EXPECT_TRUE(map_and_sum) << "imagehlp.dll has no MapFileAndCheckSumA";
  if (map_and_sum) {
    EXPECT_EQ(map_and_sum(path.c_str(), &c.header, &c.computed), 0u) << path; // CHECKSUM_SUCCESS
  }
  return c;
}

// What a run of a package came to.
struct Outcome {
  DWORD exit_code = 0xDEAD;
  std::vector<Record> records;        // of the setup command, without the time stamps
  std::vector<std::string> tmp_after; // what is left below TMP
};

class Signed : public ::testing::Test {
protected:
  // A folder to pack: the setup program (prog_setup as INSTALL.EXE), a text and data that does
  // not compress.
  std::string source() {
    std::string src = ws_.path("src");
    CreateDirectoryA(src.c_str(), nullptr);
    CreateDirectoryA(bench::join(src, "daten").c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(bench::prog_path("prog_setup").c_str(),
                          bench::join(src, "INSTALL.EXE").c_str(), FALSE));
    EXPECT_TRUE(bench::write_file(bench::join(src, "liesmich.txt"), "Signiertes Paket.\r\n"));
    EXPECT_TRUE(bench::write_file(bench::join(src, "daten\\zufall.bin"), str(noise(70000, 3))));
    return src;
  }

  // mvpack build's package of the source folder with its defaults, auto mode and the setup
  // command.
  mvpack::BuildOptions options(const std::string &output) {
    mvpack::BuildOptions o;
    o.stub_path = bench::stub_path();
    o.input_dir = source();
    o.output = output;
    o.flags = FLAG_AUTO_START;
    o.texts.setup_command = "INSTALL.EXE /q";
    o.threads = 1;
    return o;
  }

  // Starts the program, answers the password dialog (when a password is given) and the request
  // for diskette 2 of the set (when one is given), and waits for the end; the setup command
  // records where it ran.
  Outcome run(const std::string &program, const std::string &password = "",
              const std::string &set = "") {
    Outcome o;
    std::string record = ws_.path("record.txt");
    DeleteFileA(record.c_str());
    robot::Process p = ws_.start(program, "", {"MVTEST_RECORD=" + record});
    if (!password.empty()) {
      HWND dlg = wait_password_dialog(p);
      EXPECT_TRUE(dlg) << "no password dialog";
      if (dlg) {
        robot::type_text(GetDlgItem(dlg, PASSWORD_EDIT_ID), password);
        robot::press(dlg, IDOK);
      }
    }
    if (!set.empty()) {
      robot::MessageBoxInfo box = wait_box(p);
      EXPECT_EQ(box.text, insert_disk(2));
      EXPECT_TRUE(diskette::insert(bench::join(set, "disk2")));
      answer(box, IDOK);
    }
    EXPECT_TRUE(p.wait_exit(60000, &o.exit_code)) << program << " did not end";
    o.records = read_records(record);
    for (Record &r : o.records)
      r.erase("tick");
    o.tmp_after = bench::list_tree(ws_.tmp());
    return o;
  }

  Workspace ws_;
};

// The package as built and then signed: the Linux tools and mvpack's report accept it, Windows'
// image help finds the checksum right, and it runs as the unsigned package does.
TEST_F(Signed, SignedPackageVerifiesItselfExtractsRunsItsSetupAndCleansUp) {
  std::string plain = ws_.path("PLAIN.EXE"), signed_ = ws_.path("SIGNED.EXE");
  mvpack::build(options(plain));
  ASSERT_TRUE(CopyFileA(plain.c_str(), signed_.c_str(), FALSE));
  Checksums c = checksums(plain);
  EXPECT_EQ(c.header, c.computed) << "the builder's PE checksum";

  UnixResult u = run_unix(ws_, sign_commands({signed_}, true));
  ASSERT_EQ(u.rc, 0) << u.log;
  EXPECT_NE(u.log.find("Signature verification: ok"), std::string::npos) << u.log;
  EXPECT_NE(u.log.find("No errors detected"), std::string::npos) << u.log; // unzip -t
  EXPECT_NE(u.log.find("Everything is Ok"), std::string::npos) << u.log;   // 7z t
  c = checksums(signed_);
  EXPECT_EQ(c.header, c.computed) << "the signer's PE checksum";

  Bytes pkg = mvpack::read_file(signed_);
  mvpack::Report info = mvpack::inspect(pkg);
  EXPECT_TRUE(info.ok) << info.text;
  for (const char *s : {"crc-skips-headers", "stub CRC            0x", "(ok)",
                        "signature           Authenticode", "the signature, behind"})
    EXPECT_NE(info.text.find(s), std::string::npos) << s << "\n" << info.text;
  mvpack::PackageFiles files = mvpack::open_package(signed_);
  mvpack::PackageReport verify = mvpack::verify_package(files, {});
  EXPECT_TRUE(verify.ok) << verify.text;

  Outcome unsigned_run = run(plain), signed_run = run(signed_);
  EXPECT_EQ(unsigned_run.exit_code, 0u);
  ASSERT_EQ(unsigned_run.records.size(), 1u) << "the setup command ran once";
  EXPECT_EQ(unsigned_run.records[0]["cwd"], ws_.temp_folder());
  EXPECT_EQ(unsigned_run.records[0]["exe"], ws_.in_temp("INSTALL.EXE"));
  EXPECT_EQ(unsigned_run.tmp_after, std::vector<std::string>{}) << "the temporary folder stays";
  EXPECT_EQ(signed_run.exit_code, unsigned_run.exit_code);
  EXPECT_EQ(signed_run.records, unsigned_run.records);
  EXPECT_EQ(signed_run.tmp_after, unsigned_run.tmp_after);
}

// A password package signed: the password dialog, then the same run.
TEST_F(Signed, SignedPasswordPackageAsksAndRuns) {
  std::string pkg = ws_.path("SETUP.EXE");
  mvpack::BuildOptions o = options(pkg);
  o.password = "Geheimnis";
  mvpack::build(o);
  UnixResult u = run_unix(ws_, sign_commands({pkg}, true, "Geheimnis"));
  ASSERT_EQ(u.rc, 0) << u.log;
  mvpack::Report info = mvpack::inspect(mvpack::read_file(pkg));
  EXPECT_TRUE(info.ok) << info.text;
  Outcome r = run(pkg, "Geheimnis");
  EXPECT_EQ(r.exit_code, 0u);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0]["exe"], ws_.in_temp("INSTALL.EXE"));
  EXPECT_EQ(r.tmp_after, std::vector<std::string>{});
}

// A diskette set whose first volume (disk 1's SETUP.EXE: the stub and the configuration block)
// is signed runs from drive A: across both diskettes.
TEST_F(Signed, SignedFirstVolumeOfADisketteSet) {
  std::string set = ws_.path("set");
  mvpack::BuildOptions o = options(set);
  o.span_size = 200000; // two diskettes: the archive is about 320 KB
  mvpack::BuildResult b = mvpack::build(o);
  ASSERT_EQ(b.disks, 2u);
  std::string first = bench::join(set, "disk1\\SETUP.EXE");
  UnixResult u = run_unix(ws_, sign_commands({first}, false));
  ASSERT_EQ(u.rc, 0) << u.log;
  mvpack::Report info = mvpack::inspect(mvpack::read_file(first));
  EXPECT_TRUE(info.ok) << info.text;
  EXPECT_NE(info.text.find("signature           Authenticode"), std::string::npos) << info.text;
  mvpack::PackageFiles files = mvpack::open_package(set);
  mvpack::PackageReport verify = mvpack::verify_package(files, {});
  EXPECT_TRUE(verify.ok) << verify.text;

  ASSERT_TRUE(diskette::insert(bench::join(set, "disk1")));
  Outcome r = run("A:\\SETUP.EXE", "", set);
  diskette::eject();
  EXPECT_EQ(r.exit_code, 0u);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0]["exe"], ws_.in_temp("INSTALL.EXE"));
  EXPECT_EQ(r.tmp_after, std::vector<std::string>{});
}

// Built with --crc-whole-file, the stub CRC covers the header fields that signing rewrites: the
// signed package stops at start with the header message, and mvpack's report says why.
TEST_F(Signed, SigningAPackageWhoseCrcCoversTheHeadersBreaksIt) {
  std::string pkg = ws_.path("SETUP.EXE");
  mvpack::BuildOptions o = options(pkg);
  o.crc_whole_file = true;
  mvpack::build(o);
  UnixResult u = run_unix(ws_, sign_commands({pkg}, false));
  ASSERT_EQ(u.rc, 0) << u.log;
  mvpack::Report info = mvpack::inspect(mvpack::read_file(pkg));
  EXPECT_FALSE(info.ok);
  for (const char *s : {"the package was signed", "--crc-whole-file", "nothing else changed"})
    EXPECT_NE(info.text.find(s), std::string::npos) << s << "\n" << info.text;
  robot::Process p = ws_.start(pkg);
  expect_startup_box(p, kHeaderMessage, robot::Icon::Error);
  EXPECT_EQ(bench::list_tree(ws_.tmp()), std::vector<std::string>{});
}

} // namespace
