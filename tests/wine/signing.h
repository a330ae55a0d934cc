// Signing packages from a Win32 test with the Linux tools: a throwaway self-signed
// code-signing certificate that openssl makes, osslsigncode to sign and verify, unzip and 7z to
// test the archive behind the stub; and the PE checksum as Windows' image help computes it.
//
// The Linux tools run from the test itself. Wine 8 starts a Unix program named in CreateProcess
// (it forks and execs it) but gives no process handle back (measured: hProcess is 0), so
// run_unix() writes a shell script, starts /bin/sh on it and waits for the exit-status file the
// script writes last. The script sets its own PATH: the Unix program gets the Windows
// environment.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/wine/harness.h"

namespace signing {

// The Unix path of a Windows path, through Wine's own conversion; "" outside Wine.
std::string unix_path(const std::string &win);
// A path in single quotes for the shell.
std::string sh(const std::string &unix);

struct UnixResult {
  int rc = -1; // -1: the script did not end in time
  std::string log;
};
// Runs shell commands with the workspace's folder as the current folder; their output goes to
// the log. Each step of a script exits with its own code, so that the code names the step that
// failed.
UnixResult run_unix(const harness::Workspace &ws, const std::string &commands);

// Makes the throwaway certificate and its key in the workspace (cert.pem, key.pem), then signs
// each file in place and checks the signature with osslsigncode; zip_too: also unzip -t and 7z t
// on the signed file, with the password when there is one. Exit codes: 10 openssl, 11 signing,
// 12 verifying, 13 unzip, 14 7z.
std::string sign_commands(const std::vector<std::string> &files, bool zip_too,
                          const std::string &password = "");

// The PE checksum in the file's header and the one Windows' image help computes for the file
// (MapFileAndCheckSumA, loaded at run time so that the tests link as they are).
struct Checksums {
  DWORD header = 1, computed = 2;
};
Checksums checksums(const std::string &path);

} // namespace signing
