// The package's own icon and version information, as Windows reads them: a package built by
// mvpack.exe from a description file with --icon, [version-info] and the execution level
// "admin", read back through the resource functions, ExtractIconEx and GetFileVersionInfo, shown
// by the dialog, and still a package that verifies, extracts and runs its setup program, signed
// or not.
//
// The icon is written by the test: images of several sizes and colour depths, each divided into
// four squares of known colours, so that every image read back can be compared pixel by pixel.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "pack/resources.h"
#include "tests/wine/harness.h"
#include "tests/wine/mvpack_exe.h"
#include "tests/wine/signing.h"

using namespace harness;

namespace {

// ---- the test icon ------------------------------------------------------------------------------

struct TestImage {
  int size;      // width and height
  int bit_count; // 4, 8 or 32
};
// Every size and depth the icon holds.
const TestImage kImages[] = {{16, 32}, {32, 32}, {48, 32}, {32, 4}, {16, 8}};

// The colour of a pixel (x, y from the top left): four squares whose colours depend on the size
// only, so that whichever depth Windows picks for a size shows the same picture.
COLORREF pattern(int size, int x, int y) {
  static const COLORREF colours[3][4] = {
      {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)},
      {RGB(0, 128, 255), RGB(255, 0, 255), RGB(0, 255, 255), RGB(128, 64, 0)},
      {RGB(255, 128, 0), RGB(0, 0, 128), RGB(128, 0, 128), RGB(0, 128, 0)},
  };
  int row = size == 16 ? 0 : size == 32 ? 1 : 2;
  return colours[row][(y < size / 2 ? 0 : 2) + (x < size / 2 ? 0 : 1)];
}

void put16(Bytes &b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b.push_back((uint8_t)(v >> (8 * i)));
}

// The image as an icon stores it: BITMAPINFOHEADER (twice the height), the palette, the colour
// rows bottom up, then the AND mask (all 0: every pixel shows).
Bytes icon_bitmap(const TestImage &im) {
  Bytes b;
  int n = im.size, bits = im.bit_count, palette = bits <= 8 ? 1 << bits : 0;
  put32(b, 40);
  put32(b, (uint32_t)n);
  put32(b, (uint32_t)(2 * n));
  put16(b, 1);
  put16(b, (uint16_t)bits);
  for (int i = 0; i < 6; i++)
    put32(b, 0);
  for (int i = 0; i < palette; i++)
    put32(b, i < 4 ? (uint32_t)(GetRValue(pattern(n, (i & 1) * n, (i >> 1) * n)) << 16 |
                                GetGValue(pattern(n, (i & 1) * n, (i >> 1) * n)) << 8 |
                                GetBValue(pattern(n, (i & 1) * n, (i >> 1) * n)))
                   : 0);
  size_t row_bytes = ((size_t)n * bits + 31) / 32 * 4;
  for (int y = n - 1; y >= 0; y--) {
    Bytes row(row_bytes);
    for (int x = 0; x < n; x++) {
      int quadrant = (y < n / 2 ? 0 : 2) + (x < n / 2 ? 0 : 1);
      COLORREF c = pattern(n, x, y);
      if (bits == 32) {
        row[4 * x] = GetBValue(c);
        row[4 * x + 1] = GetGValue(c);
        row[4 * x + 2] = GetRValue(c);
        row[4 * x + 3] = 255;
      } else if (bits == 8) {
        row[x] = (uint8_t)quadrant;
      } else {
        row[x / 2] |= (uint8_t)(x % 2 ? quadrant : quadrant << 4);
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  b.resize(b.size() + (size_t)n * (((size_t)n + 31) / 32 * 4)); // the AND mask
  return b;
}

Bytes icon_file() {
  Bytes ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, (uint16_t)std::size(kImages));
  std::vector<Bytes> images;
  uint32_t offset = 6 + 16 * (uint32_t)std::size(kImages);
  for (const TestImage &im : kImages) {
    images.push_back(icon_bitmap(im));
    ico.push_back((uint8_t)im.size);
    ico.push_back((uint8_t)im.size);
    ico.push_back((uint8_t)(im.bit_count == 4 ? 16 : 0));
    ico.push_back(0);
    put16(ico, 1);
    put16(ico, (uint16_t)im.bit_count);
    put32(ico, (uint32_t)images.back().size());
    put32(ico, offset);
    offset += (uint32_t)images.back().size();
  }
  for (const Bytes &b : images)
    ico.insert(ico.end(), b.begin(), b.end());
  return ico;
}

// The pixels of an icon as 0x00RRGGBB values, top row first; empty when it cannot be read.
std::vector<COLORREF> pixels(HICON icon, int *size) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info))
    return {};
  BITMAP bm{};
  GetObjectA(info.hbmColor, sizeof bm, &bm);
  *size = bm.bmWidth;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<DWORD> raw((size_t)bm.bmWidth * bm.bmHeight);
  HDC dc = GetDC(nullptr);
  int rows = GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, raw.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != bm.bmHeight)
    return {};
  std::vector<COLORREF> out;
  for (DWORD p : raw)
    out.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
  return out;
}

// Checks that an icon shows the pattern of its size, pixel by pixel.
void expect_pattern(HICON icon, int want_size) {
  int size = 0;
  std::vector<COLORREF> px = pixels(icon, &size);
  ASSERT_EQ(size, want_size);
  ASSERT_EQ(px.size(), (size_t)size * size);
  int wrong = 0;
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++)
      wrong += px[(size_t)y * size + x] != pattern(size, x, y);
  EXPECT_EQ(wrong, 0) << "of " << size * size << " pixels; top left " << std::hex << px[0]
                      << ", bottom right " << px.back();
}

// ---- the package
// ---------------------------------------------------------------------------------

const char *const kVersion[][2] = {
    {"FileVersion", "2.1.0.7"},
    {"ProductVersion", "2.1 (Frühjahr)"},
    {"ProductName", "Beispiel-Produkt Größe"},
    {"CompanyName", "Morvex Beispiel GmbH"},
    {"FileDescription", "Einrichtung des Beispiels"},
    {"LegalCopyright", "© 2024 Morvex"},
    {"OriginalFilename", "SETUP.EXE"},
};

// A project as a Windows user keeps it: the description file beside the files and the icon, the
// package built by mvpack.exe started from another folder.
class CustomLook : public ::testing::Test {
protected:
  void SetUp() override {
    std::string setup;
    ASSERT_TRUE(bench::read_file(bench::prog_path("prog_setup"), &setup));
    ASSERT_TRUE(mvexe::put_file(ws.path("projekt\\dateien\\SETUP.EXE"), setup));
    ASSERT_TRUE(mvexe::put_file(ws.path("projekt\\dateien\\LIESMICH.TXT"), "Lies mich.\r\n"));
    ASSERT_TRUE(mvexe::put_file(ws.path("projekt\\bilder\\paket.ico"), str(icon_file())));
    std::string ini = "; Paket mit eigenem Symbol\r\n"
                      "[package]\r\n"
                      "stub = " +
                      bench::stub_path() +
                      "\r\n"
                      "dir = dateien\r\n"
                      "output = ausgabe\\SETUP.EXE\r\n"
                      "icon = bilder\\paket.ico\r\n"
                      "elevation = admin\r\n"
                      "setup-command = SETUP.EXE /aus-dem-paket\r\n"
                      "dialog-text = Richtet das Beispiel ein.\r\n"
                      "\r\n"
                      "[version-info]\r\n";
    for (const auto &kv : kVersion)
      ini += std::string(kv[0]) + " = " + kv[1] + "\r\n";
    ASSERT_TRUE(mvexe::put_file(ws.path("projekt\\paket.ini"), ini));
    ASSERT_TRUE(mvexe::make_folders(ws.path("projekt\\ausgabe")));
    ASSERT_TRUE(mvexe::make_folders(ws.path("anderswo")));
    mvexe::Result r =
        mvexe::mvpack("build " + mvexe::arg("..\\projekt\\paket.ini"), {}, ws.path("anderswo"));
    ASSERT_EQ(r.code, 0u) << r.out;
    package = ws.path("projekt\\ausgabe\\SETUP.EXE");
    ASSERT_TRUE(bench::exists(package)) << r.out;
  }

  Workspace ws;
  std::string package;
};

TEST_F(CustomLook, EveryImageOfTheIconIsInTheMainIconGroup) {
  HMODULE m = LoadLibraryExA(package.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m);
  HRSRC group = FindResourceA(m, MAKEINTRESOURCEA(1), (LPCSTR)RT_GROUP_ICON);
  ASSERT_TRUE(group);
  const uint8_t *dir = (const uint8_t *)LockResource(LoadResource(m, group));
  ASSERT_EQ(*(const uint16_t *)(dir + 4), std::size(kImages));
  Bytes ico = icon_file();
  for (size_t i = 0; i < std::size(kImages); i++) {
    const TestImage &im = kImages[i];
    SCOPED_TRACE(std::to_string(im.size) + " pixels, " + std::to_string(im.bit_count) + " bit");
    const uint8_t *e = dir + 6 + 14 * i;
    EXPECT_EQ(e[0], im.size);
    EXPECT_EQ(*(const uint16_t *)(e + 6), im.bit_count);
    HRSRC res = FindResourceA(m, MAKEINTRESOURCEA(*(const uint16_t *)(e + 12)), (LPCSTR)RT_ICON);
    ASSERT_TRUE(res);
    const uint8_t *bits = (const uint8_t *)LockResource(LoadResource(m, res));
    DWORD size = SizeofResource(m, res);
    EXPECT_EQ(Bytes(bits, bits + size), icon_bitmap(im));
    HICON icon = CreateIconFromResourceEx((PBYTE)bits, size, TRUE, 0x00030000, im.size, im.size,
                                          LR_DEFAULTCOLOR);
    expect_pattern(icon, im.size);
    DestroyIcon(icon);
  }
  // What the shell and the dialog load: icon 1 at the sizes of the system.
  for (int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    HICON icon = (HICON)LoadImageA(m, MAKEINTRESOURCEA(1), IMAGE_ICON, size, size, 0);
    expect_pattern(icon, size);
    DestroyIcon(icon);
  }
  FreeLibrary(m);
  HICON large = nullptr, small = nullptr;
  ASSERT_EQ(ExtractIconExW(mvexe::wide(package).c_str(), 0, &large, &small, 1), 2u);
  expect_pattern(large, GetSystemMetrics(SM_CXICON));
  // Wine 8 makes the small one by scaling the 32-pixel image (measured: its corners have the
  // 32-pixel image's colours), where LoadImage above takes the 16-pixel image; either way it is
  // the package's icon.
  int size = 0;
  std::vector<COLORREF> px = pixels(small, &size);
  ASSERT_EQ(size, GetSystemMetrics(SM_CXSMICON));
  for (int from : {16, 32}) {
    if (px.front() == pattern(from, 0, 0)) {
      EXPECT_EQ(px.back(), pattern(from, from - 1, from - 1));
    }
  }
  EXPECT_TRUE(px.front() == pattern(16, 0, 0) || px.front() == pattern(32, 0, 0)) << px.front();
  DestroyIcon(large);
  DestroyIcon(small);
}

TEST_F(CustomLook, GetFileVersionInfoReturnsTheGivenValues) {
  std::wstring file = mvexe::wide(package);
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", (void **)&fixed, &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000007u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);
  WORD *translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", (void **)&translation, &len));
  ASSERT_EQ(len, 4u);
  wchar_t table[64];
  swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  for (const auto &kv : kVersion) {
    SCOPED_TRACE(kv[0]);
    wchar_t *value = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), (table + mvexe::wide(kv[0])).c_str(), (void **)&value, &len));
    EXPECT_EQ(mvexe::utf8(value), kv[1]);
  }
}

// The dialog shows the new icon; the package verifies, extracts and runs its setup program.
TEST_F(CustomLook, TheDialogShowsTheIconAndTheSetupRuns) {
  mvexe::Result r = mvexe::mvpack("verify " + mvexe::arg(package));
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_NE(r.out.find("result                OK"), std::string::npos) << r.out;

  std::string record = ws.path("setup-record.txt");
  robot::Process proc = ws.start(package, "", {"MVTEST_RECORD=" + record});
  HWND dlg = robot::wait_dialog(proc.pid(), METER_ID);
  ASSERT_TRUE(dlg);
  RECT at = robot::screen_rect(GetDlgItem(dlg, ICON_ID));
  // The centre of each of the 32-pixel icon's squares, away from the edges.
  auto shown = [&] {
    for (int y : {8, 24})
      for (int x : {8, 24})
        if (robot::screen_pixel(at.left + x, at.top + y) != pattern(32, x, y))
          return false;
    return true;
  };
  EXPECT_TRUE(robot::wait_until(shown, 5000))
      << std::hex << robot::screen_pixel(at.left + 8, at.top + 8) << " at the icon's top left";

  robot::press(dlg, IDOK);
  expect_exit_zero(proc, 30000);
  std::vector<Record> runs = read_records(record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(upper(runs[0]["cwd"]), upper(ws.temp_folder()));
  EXPECT_NE(runs[0]["cmd"].find("/aus-dem-paket"), std::string::npos) << runs[0]["cmd"];
  EXPECT_FALSE(bench::exists(ws.temp_folder()));
}

// Signed, the package keeps its icon, its version information and its manifest with the level
// written into the rewritten resource section: the PE checksum the builder wrote last over the
// whole file is the one Windows computes, and the signed package verifies and runs.
TEST_F(CustomLook, SignedItKeepsIconVersionAndLevelAndRuns) {
  signing::Checksums sum = signing::checksums(package);
  EXPECT_EQ(sum.header, sum.computed) << "the builder's PE checksum";
  std::string signed_ = ws.path("SIGNIERT.EXE");
  ASSERT_TRUE(CopyFileA(package.c_str(), signed_.c_str(), FALSE));
  signing::UnixResult u = signing::run_unix(ws, signing::sign_commands({signed_}, true));
  ASSERT_EQ(u.rc, 0) << u.log;
  EXPECT_NE(u.log.find("Signature verification: ok"), std::string::npos) << u.log;
  sum = signing::checksums(signed_);
  EXPECT_EQ(sum.header, sum.computed) << "the signer's PE checksum";

  HMODULE m = LoadLibraryExA(signed_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m);
  HRSRC manifest = FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
  ASSERT_TRUE(manifest);
  std::string xml((const char *)LockResource(LoadResource(m, manifest)),
                  SizeofResource(m, manifest));
  EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos) << xml;
  HRSRC group = FindResourceA(m, MAKEINTRESOURCEA(1), (LPCSTR)RT_GROUP_ICON);
  ASSERT_TRUE(group);
  EXPECT_EQ(*(const uint16_t *)((const uint8_t *)LockResource(LoadResource(m, group)) + 4),
            std::size(kImages));
  HICON icon = (HICON)LoadImageA(m, MAKEINTRESOURCEA(1), IMAGE_ICON, 32, 32, 0);
  expect_pattern(icon, 32);
  DestroyIcon(icon);
  FreeLibrary(m);
  DWORD ignored = 0, size = GetFileVersionInfoSizeA(signed_.c_str(), &ignored);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(size && GetFileVersionInfoA(signed_.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (void **)&fixed, &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);

  mvexe::Result r = mvexe::mvpack("verify " + mvexe::arg(signed_));
  EXPECT_EQ(r.code, 0u) << r.out;
  r = mvexe::mvpack("info " + mvexe::arg(signed_));
  EXPECT_NE(r.out.find("requireAdministrator (--elevation admin)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("signature           Authenticode"), std::string::npos) << r.out;
  r = mvexe::mvpack("info --as-ini " + mvexe::arg(signed_));
  for (const char *line : {"elevation = admin", "; the package is signed"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  std::string record = ws.path("setup-record.txt");
  robot::Process proc = ws.start(signed_, "", {"MVTEST_RECORD=" + record});
  HWND dlg = robot::wait_dialog(proc.pid(), METER_ID);
  ASSERT_TRUE(dlg);
  robot::press(dlg, IDOK);
  expect_exit_zero(proc, 30000);
  std::vector<Record> runs = read_records(record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0]["cmd"].find("/aus-dem-paket"), std::string::npos) << runs[0]["cmd"];
  EXPECT_FALSE(bench::exists(ws.temp_folder()));
}

// A program whose resource section is not the last one: mvpack.exe itself, with its relocations
// behind its resources. The resources move to the end of the image, and the program still runs.
TEST(ResourceRewriting, AProgramWithSectionsBehindItsResourcesStillRuns) {
  Workspace ws;
  Bytes exe = mvpack::read_file(mvexe::path());
  std::vector<mvpack::IconImage> icon = mvpack::read_icon_file(icon_file());
  mvpack::VersionInfo version = mvpack::version_info({{"FileVersion", "9.8.7.6"}});
  std::string copy = ws.place(mvpack::restyle_stub(exe, &icon, &version), "umgebaut.exe");
  mvexe::Result r = mvexe::run(copy, "--version");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.out.compare(0, 7, "mvpack "), 0) << r.out;
  HICON large = nullptr;
  ASSERT_EQ(ExtractIconExA(copy.c_str(), 0, &large, nullptr, 1), 1u);
  expect_pattern(large, GetSystemMetrics(SM_CXICON));
  DestroyIcon(large);
  DWORD ignored = 0, size = GetFileVersionInfoSizeA(copy.c_str(), &ignored);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(size && GetFileVersionInfoA(copy.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (void **)&fixed, &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00090008u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00070006u);
}

} // namespace
