// Real installers inside packages, as users wrap them: a silent NSIS installer (SETUP.EXE /S) and
// an MSI run by msiexec (/i product.msi /qn), both made at build time from tests/installers by
// makensis and wixl. The packages run in auto mode with the exit-code flag; each test checks what
// the installer put into Program Files and the registry, that the package's temporary folder is
// gone afterwards, and the exit code the package passes on: the installer's own (0, 3010), and
// msiexec's 1603 when the MSI's launch condition fails.
//
// The installers write into the prefix's Program Files and HKLM: every test removes what they
// install before and after it runs (msiexec /x for the MSI, so that Windows Installer forgets it
// too).
#include <gtest/gtest.h>

#include <string>

#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

// What an installer puts on the machine.
struct Product {
  const char *folder; // below Program Files
  const char *key;    // below HKLM; its value "Version" is "1.0"
};
const Product kNsisProduct = {"Morvex Test Product", "Software\\Morvex Test Product"};
const Product kMsiProduct = {"Morvex Test MSI", "Software\\Morvex Test MSI"};
const char kMsiProductCode[] = "{9C3B5A1E-2F4D-4E6A-8B7C-0D1E2F3A4B5C}";

std::string program_files() {
  char buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("ProgramFiles", buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : "C:\\Program Files";
}
std::string installed_file(const Product &p) {
  return bench::join(bench::join(program_files(), p.folder), "readme.txt");
}

std::string installer(const std::string &file) {
  return bench::join(bench::binary_dir(), "fixtures\\installers\\" + file);
}

// The value "Version" below HKLM\key; "" when there is none.
std::string version_value(const char *key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
    return "";
  char buf[64] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, "Version", nullptr, &type, (BYTE *)buf, &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "";
}

void remove_product(const Product &p) {
  bench::remove_tree(bench::join(program_files(), p.folder));
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, p.key);
}

class Installers : public ::testing::Test {
protected:
  void SetUp() override { uninstall(); }
  void TearDown() override { uninstall(); }

  void uninstall() {
    robot::Process p =
        robot::start("msiexec /x " + std::string(kMsiProductCode) + " /qn"); // 1605: not there
    EXPECT_TRUE(p.wait_exit(60000)) << "msiexec /x did not end";
    remove_product(kNsisProduct);
    remove_product(kMsiProduct);
  }

  // Wraps the installer under the name `name` with the setup command, runs the package in auto
  // mode with the exit-code flag, and returns the package's exit code.
  DWORD run_package(const std::string &file, const std::string &name, const std::string &command) {
    mvpack::ZipWriter zip;
    zip.add_file(name, mvpack::read_file(installer(file)));
    mvpack::PackageOptions opt;
    opt.flags = FLAG_AUTO_START | FLAG_EXIT_CODE;
    opt.config.setup_command = command;
    robot::Process p = ws_.start(ws_.place(build({zip.finish(), opt}), "PAKET.EXE"));
    DWORD code = 0xDEAD;
    EXPECT_TRUE(p.wait_exit(120000, &code)) << command << ": the package did not end";
    return code;
  }

  // The installer's file with the payload's content and its registry value, or neither.
  void expect_installed(const Product &p, bool installed) {
    std::string got, payload;
    ASSERT_TRUE(bench::read_file(bench::join(bench::source_dir(), "tests\\installers\\payload.txt"),
                                 &payload));
    bool file = bench::read_file(installed_file(p), &got);
    EXPECT_EQ(file, installed) << installed_file(p);
    if (file) {
      EXPECT_EQ(got, payload);
    }
    EXPECT_EQ(version_value(p.key), installed ? "1.0" : "") << p.key;
  }

  // Nothing is left below TMP: the package removed its temporary folder with the installer in it.
  void expect_temporary_folder_removed() {
    EXPECT_EQ(bench::list_tree(ws_.tmp()), std::vector<std::string>{}) << ws_.tmp();
  }

  Workspace ws_;
};

TEST_F(Installers, NsisInstallerRunsSilentlyAndPassesItsExitCodeOn) {
  const struct {
    const char *args;
    DWORD code;
  } cases[] = {{"/S", 0}, {"/S /CODE=3010", 3010}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    remove_product(kNsisProduct);
    EXPECT_EQ(run_package("product-nsis.exe", "SETUP.EXE", std::string("SETUP.EXE ") + c.args),
              c.code);
    expect_installed(kNsisProduct, true);
    expect_temporary_folder_removed();
  }
}

TEST_F(Installers, MsiInstallsThroughMsiexecAndAFailedLaunchConditionGives1603) {
  EXPECT_EQ(run_package("product.msi", "product.msi", "msiexec /i product.msi /qn"), 0u);
  expect_installed(kMsiProduct, true);
  expect_temporary_folder_removed();
  uninstall();

  EXPECT_EQ(run_package("product.msi", "product.msi", "msiexec /i product.msi /qn MVFAIL=1"),
            1603u);
  expect_installed(kMsiProduct, false);
  expect_temporary_folder_removed();
}

} // namespace
