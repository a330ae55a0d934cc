// Password-protected packages, end to end: the password dialog, the check of each encrypted
// member's header and the decryption of its data, driven through the real stub under Wine.
//
// Packages carry no setup command, so a successful run ends with the no-command message and
// leaves the extracted files in the temporary folder, where the test compares them. A failed run
// removes the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/zcrypt.h"
#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;
using mvpack::ZipMember;

namespace {

// A password in the ANSI code page with characters that differ in the OEM code page.
const std::string kPassword = "Geheim \xe4\xf6\xfc!";

Bytes text_bytes(size_t n, const std::string &seed) {
  Bytes b;
  for (unsigned line = 0; b.size() < n; ++line) {
    std::string s =
        seed + " Zeile " + std::to_string(line) + ": " + std::to_string(line * 7919u) + "\r\n";
    b.insert(b.end(), s.begin(), s.end());
  }
  b.resize(n);
  return b;
}

ZipMember member(const std::string &name, const Bytes &data, uint16_t method,
                 const std::string &password, uint16_t flags = 0) {
  ZipMember m;
  m.name = name;
  m.data = data;
  m.method = method;
  m.password = password;
  m.flags = flags;
  m.time = mvpack::dos_time(2001, 2, 3, 14, 30, 20);
  // Fixed header bytes keep the packages, and the passwords searched for below, the same from
  // run to run.
  m.encryption_header = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  return m;
}

// Where an encrypted member's 12-byte encryption header starts in the archive.
size_t header_pos(const Bytes &zip, const mvpack::WrittenEntry &e) {
  size_t p = e.local_offset;
  return p + 30 + (zip[p + 26] | zip[p + 27] << 8) + (zip[p + 28] | zip[p + 29] << 8);
}

// Decrypts the member's encryption header with password, the stub's way; the keys are then ready
// for the member's data. Returns the 12th plain byte.
uint8_t check_byte_with(const Bytes &zip, const mvpack::WrittenEntry &e,
                        const std::string &password) {
  crc_build_table();
  keys_init(password.c_str());
  size_t p = header_pos(zip, e);
  uint8_t last = 0;
  for (size_t i = 0; i < 12; ++i)
    last = decrypt_byte(zip[p + i]);
  return last;
}

uint8_t expected_check_byte(const Bytes &zip, const mvpack::WrittenEntry &e) {
  size_t p = e.local_offset;
  uint16_t time = (uint16_t)(zip[p + 10] | zip[p + 11] << 8);
  return (e.flags & mvpack::GP_DESCRIPTOR) ? (uint8_t)(time >> 8) : (uint8_t)(e.crc >> 24);
}

// The first of prefix0, prefix1, ... that passes (or fails) the member's one-byte check.
std::string find_password(const Bytes &zip, const mvpack::WrittenEntry &e,
                          const std::string &prefix, bool passes) {
  for (unsigned i = 0; i < 100000; ++i) {
    std::string pw = prefix + std::to_string(i);
    if ((check_byte_with(zip, e, pw) == expected_check_byte(zip, e)) == passes)
      return pw;
  }
  ADD_FAILURE() << "no password found";
  return prefix;
}

class Password : public ::testing::Test {
protected:
  // Wraps zip into a package and starts it in a fresh work folder (a new one for every call),
  // TMP and TEMP naming an empty folder of its own.
  void launch(const Bytes &zip, uint32_t flags, bool check_archive = true) {
    mvpack::PackageOptions opt;
    opt.flags = flags;
    opt.config.dialog_text = "Kennwortgeschuetztes Paket";
    opt.check_archive = check_archive;
    proc_.close();
    ws_.emplace();
    package_ = ws_->place(build({zip, opt}), "PAKET.EXE");
    proc_ = ws_->start(package_);
    ASSERT_TRUE(proc_) << "could not start the package";
  }

  // Starts an auto-mode package that asks for the password, and enters password in its dialog.
  void launch_and_enter(const Bytes &zip, const std::string &password, bool check_archive = true) {
    launch(zip, FLAG_ASK_PASSWORD | FLAG_AUTO_START, check_archive);
    HWND dlg = password_dialog();
    ASSERT_TRUE(dlg);
    enter(dlg, password);
  }

  HWND password_dialog() {
    HWND dlg = wait_password_dialog(proc_);
    EXPECT_TRUE(dlg) << "no password dialog";
    return dlg;
  }

  void enter(HWND dlg, const std::string &password) {
    robot::type_text(GetDlgItem(dlg, PASSWORD_EDIT_ID), password);
    robot::press(dlg, IDOK);
  }

  robot::MessageBoxInfo box() {
    robot::MessageBoxInfo b = wait_box(proc_);
    if (b.hwnd) {
      EXPECT_EQ(b.caption, kCaption);
    }
    return b;
  }

  // The one temporary folder the stub made below TMP.
  std::string extract_dir() {
    std::vector<std::string> d = bench::folders(ws_->tmp(), "MVSE*.tmp");
    EXPECT_EQ(d.size(), 1u);
    return d.empty() ? ws_->tmp() : d[0];
  }

  // A failed run: the error box, then the folder is removed and the stub ends.
  void expect_failure(const std::string &text) {
    robot::MessageBoxInfo b = box();
    EXPECT_EQ(b.text, text);
    EXPECT_EQ(b.icon, robot::Icon::Error);
    finish(proc_, b);
    EXPECT_EQ(bench::list_tree(ws_->tmp()), std::vector<std::string>{});
  }

  // A successful run ends with the no-command message, the files left in the temporary folder.
  void expect_extracted(const std::vector<std::pair<std::string, Bytes>> &files) {
    robot::MessageBoxInfo b = box();
    EXPECT_EQ(b.text, kNoCommand);
    finish(proc_, b);
    expect_files(extract_dir(), files);
  }

  std::optional<Workspace> ws_;
  std::string package_;
  robot::Process proc_;
};

TEST_F(Password, RightPasswordExtractsStoredDeflatedAndDescriptorMembersUnchanged) {
  using mvpack::GP_DESCRIPTOR;
  const Bytes plain = text_bytes(3000, "klar");
  const Bytes stored = noise(5000, 1);            // three input pieces
  const Bytes deflated = text_bytes(150000, "z"); // many pieces, meter updates on the way
  const Bytes dd_stored = noise(2049, 2);
  const Bytes dd_deflated = text_bytes(40000, "dd");
  mvpack::ZipWriter w;
  w.add(member("Klartext.txt", plain, 8, ""));
  w.add(member("daten/gespeichert.bin", stored, 0, kPassword));
  w.add(member("daten/komprimiert.txt", deflated, 8, kPassword));
  w.add(member("dd/gespeichert.bin", dd_stored, 0, kPassword, GP_DESCRIPTOR));
  w.add(member("dd/komprimiert.txt", dd_deflated, 8, kPassword, GP_DESCRIPTOR));
  w.add(member("leer.txt", {}, 0, kPassword));
  Bytes zip = w.finish();
  // The descriptor members only extract when the check uses the time, not the CRC.
  for (size_t i : {3, 4}) {
    const auto &e = w.entries()[i];
    ASSERT_NE((uint8_t)(e.crc >> 24), expected_check_byte(zip, e)) << e.name;
  }

  ASSERT_NO_FATAL_FAILURE(launch_and_enter(zip, kPassword));
  expect_extracted({{"Klartext.txt", plain},
                    {"daten\\gespeichert.bin", stored},
                    {"daten\\komprimiert.txt", deflated},
                    {"dd\\gespeichert.bin", dd_stored},
                    {"dd\\komprimiert.txt", dd_deflated},
                    {"leer.txt", {}}});
}

TEST_F(Password, ArchivesFromOtherToolsExtract) {
  // Info-ZIP writes data descriptors and extra fields, 7-Zip neither.
  struct Case {
    const char *zip;
    const char *name;
  } cases[] = {
      {"infozip-stored.zip", "noise.bin"},
      {"infozip-deflated.zip", "plain.txt"},
      {"7z-stored.zip", "noise.bin"},
      {"7z-deflated.zip", "plain.txt"},
  };
  std::string fixtures = bench::join(bench::source_dir(), "tests\\fixtures\\zcrypt");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zip);
    std::string zip, content;
    ASSERT_TRUE(bench::read_file(bench::join(fixtures, c.zip), &zip));
    ASSERT_TRUE(bench::read_file(bench::join(fixtures, c.name), &content));
    ASSERT_NO_FATAL_FAILURE(launch_and_enter(bytes_of(zip), "secret"));
    expect_extracted({{c.name, bytes_of(content)}});
  }
}

TEST_F(Password, WrongPasswordStopsTheRunWithTheWrongPasswordMessage) {
  mvpack::ZipWriter w;
  w.add(member("a.bin", noise(100, 3), 0, kPassword));
  Bytes zip = w.finish();
  std::string wrong = find_password(zip, w.entries()[0], "falsch", false);

  ASSERT_NO_FATAL_FAILURE(launch_and_enter(zip, wrong));
  expect_failure(kWrongPassword);
}

TEST_F(Password, WrongPasswordThatPassesTheCheckByteFailsAtTheCrc) {
  const Bytes data = noise(3000, 4);
  mvpack::ZipWriter w;
  w.add(member("daten.bin", data, 0, kPassword));
  Bytes zip = w.finish();
  const auto &e = w.entries()[0];
  std::string wrong = find_password(zip, e, "w", true);
  // What the stub writes with that password: the data decrypted with the wrong keys.
  check_byte_with(zip, e, wrong);
  Bytes garbage(zip.begin() + header_pos(zip, e) + 12,
                zip.begin() + header_pos(zip, e) + 12 + data.size());
  for (auto &c : garbage)
    c = decrypt_byte(c);

  ASSERT_NO_FATAL_FAILURE(launch_and_enter(zip, wrong));
  robot::MessageBoxInfo b = box();
  EXPECT_EQ(b.text, bad_crc(ws_->in_temp("daten.bin"), mvpack::crc32_of(garbage), e.crc));
  finish(proc_, b);
  EXPECT_EQ(bench::list_tree(ws_->tmp()), std::vector<std::string>{});
}

TEST_F(Password, EncryptedMemberWithoutAskPasswordStopsWithTheNoPasswordMessageBeforeItsFile) {
  const Bytes first = text_bytes(500, "eins");
  mvpack::ZipWriter w;
  w.add(member("eins.txt", first, 8, ""));
  w.add(member("sub/zwei.bin", noise(100, 5), 0, kPassword));
  ASSERT_NO_FATAL_FAILURE(launch(w.finish(), FLAG_AUTO_START));
  robot::MessageBoxInfo b = box();
  EXPECT_EQ(b.text, kNoPassword);
  EXPECT_EQ(b.icon, robot::Icon::Error);
  // While the box is up: the member's folder exists, its file does not.
  EXPECT_EQ(bench::list_tree(extract_dir()), (std::vector<std::string>{"eins.txt", "sub\\"}));
  finish(proc_, b);
  EXPECT_EQ(bench::list_tree(ws_->tmp()), std::vector<std::string>{});
}

TEST_F(Password, MemberUnderAnotherPasswordStopsTheRunAfterTheOthers) {
  const Bytes first = text_bytes(4000, "eins");
  mvpack::ZipWriter w;
  w.add(member("eins.txt", first, 8, kPassword));
  w.add(member("zwei.txt", text_bytes(100, "zwei"), 8, "anderes"));
  Bytes zip = w.finish();
  ASSERT_NE(check_byte_with(zip, w.entries()[1], kPassword),
            expected_check_byte(zip, w.entries()[1]));

  ASSERT_NO_FATAL_FAILURE(launch_and_enter(zip, kPassword));
  robot::MessageBoxInfo b = box();
  EXPECT_EQ(b.text, kWrongPassword);
  expect_files(extract_dir(), {{"eins.txt", first}});
  finish(proc_, b);
  EXPECT_EQ(bench::list_tree(ws_->tmp()), std::vector<std::string>{});
}

TEST_F(Password, CancelKeepsTheMainDialogAndSetupAsksAgain) {
  const Bytes data = text_bytes(3000, "x");
  mvpack::ZipWriter w;
  w.add(member("x.txt", data, 8, kPassword));
  NewFolders mvt(bench::windows_dir(), "MVT*");
  ASSERT_NO_FATAL_FAILURE(launch(w.finish(), FLAG_ASK_PASSWORD));

  HWND main = wait_main_dialog(proc_);
  ASSERT_TRUE(main);
  robot::press(main, IDOK);
  HWND dlg = password_dialog();
  ASSERT_TRUE(dlg);
  EXPECT_EQ(robot::text_of(dlg), kPasswordCaption);
  EXPECT_EQ(GetWindow(dlg, GW_OWNER), main);
  EXPECT_FALSE(IsWindowEnabled(main)) << "the dialog is modal to the main dialog";
  RECT r = robot::screen_rect(dlg);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);

  robot::press(dlg, IDCANCEL);
  ASSERT_TRUE(robot::wait_until([&] { return !IsWindow(dlg); })) << "Cancel left the dialog";
  ASSERT_TRUE(robot::wait_until([&] { return robot::item_enabled(main, IDOK); }));
  EXPECT_TRUE(IsWindow(main));
  // The first temporary folder was made before the prompt and stays, empty.
  std::string first = extract_dir();
  EXPECT_EQ(bench::list_tree(first), std::vector<std::string>{});

  // Setup again: the dialog comes back; the run goes to a fallback folder in the Windows folder.
  robot::press(main, IDOK);
  dlg = password_dialog();
  ASSERT_TRUE(dlg);
  enter(dlg, kPassword);
  robot::MessageBoxInfo b = box();
  EXPECT_EQ(b.text, kNoCommand);
  finish(proc_, b);
  std::vector<std::string> fallback = mvt.added();
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].size(), bench::windows_dir().size() + 9) << fallback[0];
  expect_files(fallback[0], {{"x.txt", data}});
  EXPECT_EQ(bench::folders(ws_->tmp(), "MVSE*.tmp"), std::vector<std::string>{first});
}

TEST_F(Password, OkWithAnEmptyFieldDoesNothing) {
  const Bytes data = text_bytes(100, "y");
  mvpack::ZipWriter w;
  w.add(member("y.txt", data, 0, kPassword));
  ASSERT_NO_FATAL_FAILURE(launch(w.finish(), FLAG_ASK_PASSWORD | FLAG_AUTO_START));
  HWND dlg = password_dialog();
  ASSERT_TRUE(dlg);
  robot::press(dlg, IDOK);
  // Typed characters are posted behind the OK: once the field holds them, the OK has been
  // handled, and the dialog must still be there with nothing else shown.
  robot::type_text(GetDlgItem(dlg, PASSWORD_EDIT_ID), kPassword);
  EXPECT_TRUE(IsWindow(dlg));
  for (HWND w2 : robot::windows_of(proc_.pid()))
    EXPECT_FALSE(robot::is_message_box(w2)) << robot::read_message_box(w2).text;
  robot::press(dlg, IDOK);
  expect_extracted({{"y.txt", data}});
}

TEST_F(Password, PasswordIsCutTo254Characters) {
  std::string typed;
  for (int i = 0; i < 300; ++i)
    typed += (char)('a' + i % 26);
  const Bytes data = text_bytes(1000, "lang");
  mvpack::ZipWriter w;
  w.add(member("lang.txt", data, 8, typed.substr(0, 254)));
  ASSERT_NO_FATAL_FAILURE(launch_and_enter(w.finish(), typed));
  expect_extracted({{"lang.txt", data}});
}

TEST_F(Password, CompressedSizeShorterThanTheEncryptionHeaderIsAReadError) {
  // Encrypted flag on 5 bytes of data: no room for the 12-byte header.
  ZipMember m = member("kurz.bin", Bytes{1, 2, 3, 4, 5}, 0, "");
  m.flags = mvpack::GP_ENCRYPTED;
  mvpack::ZipWriter w;
  w.add(m);
  ASSERT_NO_FATAL_FAILURE(launch_and_enter(w.finish(), kPassword, false));
  robot::MessageBoxInfo b = box();
  EXPECT_EQ(b.text, read_error(package_));
  EXPECT_EQ(bench::list_tree(extract_dir()), std::vector<std::string>{});
  finish(proc_, b);
  EXPECT_EQ(bench::list_tree(ws_->tmp()), std::vector<std::string>{});
}

} // namespace
