// Builder building blocks: code pages, DOS times, ZipWriter, the archive reader and walk, the
// configuration block and the configuration file.
#include "test_pack_util.h"
#include "pack/options.h"
#include "stub/params.h"

#include <ctime>
#include <functional>

using namespace packtest;
using mvpack::ArchiveEntry;
using mvpack::ConfigTexts;
using mvpack::Error;
using mvpack::ZipMember;
using mvpack::ZipWriter;

namespace {

// Runs f and returns the message of the first mvpack::Error it throws, or "(no error)" when it
// returns normally; exceptions of other types pass through to the test framework. Tests search the
// result with find, so an unexpected success shows up as a failed match whose text is the
// sentinel.
template <class F> std::string error_of(F f) {
  try {
    f();
  } catch (const Error &e) {
    return e.what();
  }
  return "(no error)";
}

// Builds a string byte by byte from ints, so expected values can hold embedded NULs that a string
// literal would end at.
std::string bytes_str(std::initializer_list<int> v) {
  std::string s;
  for (int c : v)
    s += (char)c;
  return s;
}

} // namespace

// ---- code pages --------------------------------------------------------------------------------

TEST(PackCodePage, ConvertsKnownCharactersAndRejectsTheRest) {
  // One row per character sequence; a null pointer in a code page column means the conversion into
  // that page must throw.
  struct Case {
    const char *utf8;
    const char *cp850; // nullptr: unmappable
    const char *cp1252;
  };
  const Case cases[] = {
      {"Setup.exe", "Setup.exe", "Setup.exe"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\x84\x94\x81\xE1", "\xE4\xF6\xFC\xDF"}, // äöüß
      {"\xC3\x84\xC3\x96\xC3\x9C", "\x8E\x99\x9A", "\xC4\xD6\xDC"},                 // ÄÖÜ
      {"\xE2\x82\xAC", nullptr, "\x80"},                                            // €
      {"\xE2\x94\x80", "\xC4", nullptr},                                            // ─
      {"\xE6\x97\xA5", nullptr, nullptr},                                           // 日
  };
  // Mappable texts are checked in both directions, so each table entry must also decode back to
  // the same UTF-8; unmappable ones must fail with a message naming the code page.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    if (c.cp850) {
      EXPECT_EQ(mvpack::utf8_to_cp850(c.utf8), c.cp850);
      EXPECT_EQ(mvpack::cp850_to_utf8(c.cp850), c.utf8);
    } else {
      // The message, not just the throw, is checked, so renaming the error text breaks this test.
      EXPECT_NE(error_of([&] { mvpack::utf8_to_cp850(c.utf8); }).find("code page 850"),
                std::string::npos);
    }
    if (c.cp1252) {
      EXPECT_EQ(mvpack::utf8_to_cp1252(c.utf8), c.cp1252);
      EXPECT_EQ(mvpack::cp1252_to_utf8(c.cp1252), c.utf8);
    } else {
      EXPECT_NE(error_of([&] { mvpack::utf8_to_cp1252(c.utf8); }).find("code page 1252"),
                std::string::npos);
    }
  }
}

TEST(PackCodePage, RejectsMalformedUtf8) {
  // Each input is invalid UTF-8 in a different way, including an invalid byte after valid ASCII,
  // so the check cannot stop at the first byte.
  for (const char *bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\xFF"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(error_of([&] { mvpack::utf8_to_cp850(bad); }).find("malformed UTF-8"),
              std::string::npos);
  }
}

TEST(PackCodePage, EveryOemByteSurvivesARoundTrip) {
  // Only the upper half, 0x80 to 0xFF, is checked; a round trip for every byte means no two OEM
  // bytes decode to the same UTF-8 text.
  for (int b = 0x80; b < 0x100; b++) {
    std::string one(1, (char)b);
    EXPECT_EQ(mvpack::utf8_to_cp850(mvpack::cp850_to_utf8(one)), one) << b;
  }
}

// ---- DOS times ---------------------------------------------------------------------------------

TEST(PackDosTime, PacksAndClamps) {
  // time and date are the expected packed DOS words: hour<<11 | minute<<5 | second/2, and
  // (year-1980)<<9 | month<<5 | day.
  struct Case {
    int y, mo, d, h, mi, s;
    uint16_t time, date;
  };
  // The second row shows the packing: 58 seconds become 29 two-second units and 2024 becomes 44.
  // Years before 1980 clamp to 1980-01-01 00:00:00, and 2150 clamps to the largest value, year
  // offset 127 on December 31 at 23:59:58.
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x0000, 0x0021},
      {2024, 2, 29, 13, 45, 58, (13 << 11) | (45 << 5) | 29, (44 << 9) | (2 << 5) | 29},
      {1979, 12, 31, 23, 59, 59, 0x0000, 0x0021},
      {2150, 6, 1, 12, 0, 0, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
  };
  for (const Case &c : cases) {
    mvpack::DosDateTime t = mvpack::dos_time(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(t.time, c.time) << c.y;
    EXPECT_EQ(t.date, c.date) << c.y;
  }
}

TEST(PackDosTime, UsesLocalTimeAndRoundsOddSecondsUp) {
  // TZ is saved so it can be restored after the call; an empty saved value is distinguished from
  // an unset one by keeping the pointer.
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  // A POSIX TZ rule with summer time in effect in September; tzset must follow so the C library
  // rereads TZ before dos_time_from_unix converts to local time.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 2001-09-09 01:46:41 UTC is 03:46:41 summer time in Berlin; rounded up to :42.
  mvpack::DosDateTime t = mvpack::dos_time_from_unix(1000000001);
  // The environment is restored before any expectation runs, so a failure here cannot leave the
  // zone changed for later tests.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // 41 seconds is odd and rounds up to 42, stored as 21 two-second units; the date is year offset
  // 21, month 9, day 9.
  EXPECT_EQ(t.time, (3 << 11) | (46 << 5) | 21);
  EXPECT_EQ(t.date, (21 << 9) | (9 << 5) | 9);
}

// ---- ZipWriter ---------------------------------------------------------------------------------

// An archive of ordinary members written by ZipWriter is read by Info-ZIP and by our reader.
TEST(PackZipWriter, WritesArchivesOtherToolsRead) {
  TempDir dir;
  ZipWriter w;
  Bytes text(5000, 'x');
  // Pseudo-random data written with method 0 is stored as is, and gets the writer's default time.
  w.add_file("stored.bin", pseudo_random(3000, 1), 0);
  // The explicit time 04:05:06 packs to (4<<11)|(5<<5)|3, which the reader is checked to return
  // below.
  w.add_file("dir/deflated.txt", text, 8, mvpack::dos_time(2001, 2, 3, 4, 5, 6));
  w.add_folder("empty");
  ZipMember z; // a folder entry whose data is a deflated empty stream
  z.name = "zdir/";
  z.method = 8;
  w.add(z);
  Bytes zip = w.finish("comment");
  put_file(dir / "a.zip", zip);
  // Both external tools must be installed; a zero exit code from their test modes means each
  // member's CRC and structure checked out.
  RunResult r = run("unzip -t " + sh_quote(dir / "a.zip"));
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run("7z t " + sh_quote(dir / "a.zip"));
  EXPECT_EQ(r.rc, 0) << r.out;

  mvpack::Archive arc = mvpack::read_archive(zip);
  // Four entries: two files, the plain folder and the folder with a deflated empty stream.
  ASSERT_EQ(arc.entries.size(), 4u);
  EXPECT_EQ(arc.comment, "comment");
  EXPECT_EQ(arc.entries[1].name, "dir/deflated.txt");
  EXPECT_EQ(arc.entries[1].method, 8);
  EXPECT_EQ(arc.entries[1].usize, 5000u);
  EXPECT_EQ(arc.entries[1].crc, (uint32_t)crc32(0, text.data(), (uInt)text.size()));
  EXPECT_EQ(arc.entries[1].time, (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(arc.entries[3].csize, 2u); // 03 00
  EXPECT_EQ(arc.entries[3].usize, 0u);
  // The total is 3000 + 5000; both folder entries add nothing.
  EXPECT_EQ(arc.total_usize, 8000u);
  // The third argument is the spanned flag, as in the walk tests; the walk yields one record per
  // member in archive order.
  auto recs = mvpack::walk_archive(zip, 0, false, &arc);
  ASSERT_EQ(recs.size(), 4u);
  // The folder with deflated empty data is reported as skipped, yet its two compressed bytes still
  // count as data length.
  EXPECT_TRUE(recs[3].skipped);
  EXPECT_EQ(recs[3].data_len, 2u);
}

// Unusual records land byte for byte where the extractor will look for them.
TEST(PackZipWriter, WritesUnusualRecordsAsAsked) {
  ZipWriter w;
  // The raw marker is written verbatim, so the first local header starts at offset 4.
  w.add_raw(mvpack::pk00_marker());
  ZipMember m;
  m.name = "\\lead.txt";
  m.data = {'a', 'b', 'c'};
  m.method = 6;
  m.crc = 0xDEADBEEF;
  m.flags = mvpack::GP_DESCRIPTOR;
  m.time = {0x1234, 0x5678};
  w.add(m);
  ZipMember n;
  n.name = "plain.txt";
  n.data = {'x'};
  n.method = 0;
  n.flags = mvpack::GP_DESCRIPTOR;
  n.local_sizes_zero = true;
  n.descriptor_signature = false;
  w.add(n);
  Bytes zip = w.finish();

  EXPECT_EQ(rd32(zip, 0), 0x30304b50u);
  // Offsets below follow the ZIP local header layout: flags at 6, method 8, time 10, CRC 14,
  // compressed size 18, uncompressed size 22, name from 30.
  size_t h = 4;
  EXPECT_EQ(rd32(zip, h), 0x04034b50u);
  EXPECT_EQ(rd16(zip, h + 6), mvpack::GP_DESCRIPTOR);
  EXPECT_EQ(rd16(zip, h + 8), 6);            // method as given
  EXPECT_EQ(rd16(zip, h + 10), 0x1234);      // time
  EXPECT_EQ(rd32(zip, h + 14), 0xDEADBEEFu); // CRC override
  EXPECT_EQ(rd32(zip, h + 18), 3u);          // method 6: data stored as given
  EXPECT_EQ(std::string((const char *)&zip[h + 30], 9), "\\lead.txt");
  // Header, 9-byte name and 3 data bytes, with no extra field, put the descriptor right after the
  // data.
  size_t d = h + 30 + 9 + 3;
  // A descriptor with signature holds signature, CRC, compressed and uncompressed size, so it
  // takes 16 bytes.
  EXPECT_EQ(rd32(zip, d), 0x08074b50u); // descriptor with signature: 16 bytes
  EXPECT_EQ(rd32(zip, d + 4), 0xDEADBEEFu);
  size_t h2 = d + 16;
  EXPECT_EQ(rd32(zip, h2), 0x04034b50u);
  EXPECT_EQ(rd32(zip, h2 + 14), 0u); // local sizes zeroed
  EXPECT_EQ(rd32(zip, h2 + 18), 0u);
  // The second member's name is also 9 bytes and its data 1 byte.
  size_t d2 = h2 + 30 + 9 + 1;
  // Without a signature the descriptor starts with the CRC and takes 12 bytes, so the central
  // directory starts 12 bytes later.
  EXPECT_EQ(rd32(zip, d2), (uint32_t)crc32(0, (const Bytef *)"x", 1)); // no signature: 12 bytes
  EXPECT_EQ(rd32(zip, d2 + 12), 0x02014b50u);
  mvpack::Archive arc = mvpack::read_archive(zip);
  // The central directory records the offset past the marker, and the real sizes even where the
  // local header holds zeros.
  EXPECT_EQ(arc.entries[0].local_offset, 4u);
  EXPECT_EQ(arc.entries[1].local_offset, h2);
  EXPECT_EQ(arc.entries[1].csize, 1u);
}

// Encrypted members decrypt with Info-ZIP and 7-Zip; the check byte follows the CRC, or the DOS
// time when a data descriptor is used, which both tools verify.
TEST(PackZipWriter, EncryptedMembersDecryptWithOtherTools) {
  TempDir dir;
  ZipWriter w;
  ZipMember a;
  a.name = "crc-check.txt";
  // Setting a password is what makes the writer encrypt the member; the method is left at its
  // default.
  a.data = Bytes(3000, 'q');
  a.password = "geheim";
  w.add(a);
  ZipMember b;
  b.name = "time-check.bin";
  b.data = pseudo_random(1000, 7);
  b.method = 0;
  // With a descriptor the check byte is taken from the DOS time, so this member covers the second
  // rule named above.
  b.flags = mvpack::GP_DESCRIPTOR;
  b.time = mvpack::dos_time(2010, 5, 6, 7, 8, 10);
  b.password = "geheim";
  w.add(b);
  put_file(dir / "e.zip", w.finish());
  std::string f = sh_quote(dir / "e.zip");
  RunResult r = run("unzip -P geheim -t " + f);
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run("7z t -pgeheim " + f);
  EXPECT_EQ(r.rc, 0) << r.out;
  // A wrong password must make the test fail, proving the check bytes are actually verified.
  r = run("unzip -P falsch -t " + f);
  EXPECT_NE(r.rc, 0) << r.out;
  // Extracting to stdout compares the decrypted bytes themselves, not only the tool's verdict.
  r = run("unzip -P geheim -p " + f + " time-check.bin");
  EXPECT_EQ(r.out, std::string((const char *)b.data.data(), b.data.size()));
}

// ---- reading archives --------------------------------------------------------------------------

namespace {
// Two small members and no archive comment, so the end-of-central-directory record is exactly the
// last 22 bytes; tests below patch it at z.size() - 22 plus a field offset: disk number at 4,
// entry counts at 8 and 10, directory offset at 16.
Bytes small_zip() {
  ZipWriter w;
  w.add_file("a.txt", {'h', 'i'}, 0);
  w.add_file("b.txt", Bytes(100, 'b'), 8);
  return w.finish();
}
} // namespace

TEST(PackReadArchive, RefusesWhatIsNoPlainSingleFileZip) {
  // make builds the bytes afresh for each case; message is a substring the reader's error must
  // contain.
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    const char *message;
  };
  const Case cases[] = {
      {"random bytes", [] { return pseudo_random(500, 9); }, "no end-of-central-directory"},
      {"too short",
       [] {
         // Two bytes are shorter than the 22-byte end record, which the reader reports before
         // searching for a signature.
         return Bytes{'P', 'K'};
       },
       "too short"},
      {"zip64 locator",
       [] {
         Bytes z = small_zip();
         // A 20-byte ZIP64 locator is inserted directly before the end record, where readers look
         // for it.
         size_t eocd = z.size() - 22;
         Bytes loc(20, 0);
         wr32(loc, 0, 0x07064b50);
         z.insert(z.begin() + eocd, loc.begin(), loc.end());
         return z;
       },
       "ZIP64"},
      {"zip64 entry count",
       [] {
         Bytes z = small_zip();
         // A total entry count of 0xFFFF is the ZIP64 escape value.
         z[z.size() - 22 + 10] = z[z.size() - 22 + 11] = 0xFF;
         return z;
       },
       "ZIP64"},
      {"zip64 size in central directory",
       [] {
         Bytes z = small_zip();
         // The directory offset is read from the end record; 20 bytes into the first central
         // header is its compressed size, set to the ZIP64 escape value.
         wr32(z, rd32(z, z.size() - 22 + 16) + 20, 0xFFFFFFFF);
         return z;
       },
       "ZIP64"},
      {"zip64 extra field",
       [] {
         ZipWriter w;
         ZipMember m;
         m.name = "x";
         // An extra field with header ID 0x0001 and 8 bytes of data, the ZIP64 extended
         // information block.
         m.extra = {0x01, 0x00, 0x08, 0x00, 1, 0, 0, 0, 0, 0, 0, 0};
         w.add(m);
         return w.finish();
       },
       "ZIP64"},
      {"second disk",
       [] {
         Bytes z = small_zip();
         // The number of this disk becomes 1.
         z[z.size() - 22 + 4] = 1;
         return z;
       },
       "multi-disk"},
      {"entry on another disk",
       [] {
         Bytes z = small_zip();
         // Offset 34 of the first central header is the disk on which that entry starts.
         z[rd32(z, z.size() - 22 + 16) + 34] = 1;
         return z;
       },
       "multi-disk"},
      {"data in front",
       [] {
         Bytes z = small_zip();
         // Ten zero bytes in front shift every local header away from the offsets the central
         // directory gives.
         z.insert(z.begin(), 10, 0);
         return z;
       },
       "data in front"},
      {"central directory count too high",
       [] {
         Bytes z = small_zip();
         // Both count fields claim 3 entries while only 2 central headers exist.
         z[z.size() - 22 + 8] = z[z.size() - 22 + 10] = 3;
         return z;
       },
       "entry missing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes z = c.make();
    // The error is computed again for the failure message so the actual text is shown when it
    // lacks the expected words.
    EXPECT_NE(error_of([&] { mvpack::read_archive(z); }).find(c.message), std::string::npos)
        << error_of([&] { mvpack::read_archive(z); });
  }
}

// The walk refuses archives the extractor would stumble over, and accepts the unusual records
// it handles.
TEST(PackWalk, RefusesWhatTheExtractorCannotRead) {
  struct Case {
    const char *what;
    std::function<void(ZipWriter &)> fill;
    // Passed to walk_archive; only the spanning marker cases depend on it.
    bool spanned;
    const char *message; // nullptr: accepted
  };
  // Builds a member with the writer's defaults for everything but name, data and method.
  auto member = [](std::string name, Bytes data, uint16_t method) {
    ZipMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.method = method;
    return m;
  };
  auto japanese = [](size_t n) { // n characters of three bytes
    std::string s;
    for (size_t i = 0; i < n; i++)
      s += "\xE6\x97\xA5";
    return s;
  };
  // Limits shown here: names up to 263 bytes, or 263 UTF-16 units when the UTF-8 flag is set;
  // descriptors only in the 16-byte form when another member follows; folders only with empty
  // content.
  const Case cases[] = {
      {"method 6 with data", [&](ZipWriter &w) { w.add(member("m6", {'a'}, 6)); }, false,
       "compression method 6"},
      {"method 6 without data", [&](ZipWriter &w) { w.add(member("m6", {}, 6)); }, false, nullptr},
      {"12-byte descriptor",
       [&](ZipWriter &w) {
         ZipMember m = member("d", {'a'}, 0);
         m.flags = mvpack::GP_DESCRIPTOR;
         m.descriptor_signature = false;
         w.add(m);
         // The following member is what makes the 12-byte form a problem for the walk.
         w.add(member("next", {'b'}, 0));
       },
       false, "16-byte form"},
      {"16-byte descriptor",
       [&](ZipWriter &w) {
         ZipMember m = member("d", {'a'}, 8);
         m.flags = mvpack::GP_DESCRIPTOR;
         w.add(m);
       },
       false, nullptr},
      {"sizes only in the descriptor",
       [&](ZipWriter &w) {
         // Zeroed local sizes leave the length of stored data known only from the descriptor,
         // which the walk refuses.
         ZipMember m = member("d", {'a', 'b'}, 0);
         m.flags = mvpack::GP_DESCRIPTOR;
         m.local_sizes_zero = true;
         w.add(m);
       },
       false, "only in the data descriptor"},
      {"spanning marker, not spanned",
       [&](ZipWriter &w) {
         w.add_raw(mvpack::spanning_marker());
         w.add(member("a", {'a'}, 0));
       },
       false, "spanning marker"},
      {"spanning marker, spanned",
       [&](ZipWriter &w) {
         w.add_raw(mvpack::spanning_marker());
         w.add(member("a", {'a'}, 0));
       },
       true, nullptr},
      {"PK00 markers between records",
       [&](ZipWriter &w) {
         w.add_raw(mvpack::pk00_marker());
         w.add(member("a", {'a'}, 0));
         w.add_raw(mvpack::pk00_marker());
       },
       false, nullptr},
      {"garbage between members",
       [&](ZipWriter &w) {
         w.add(member("a", {'a'}, 0));
         w.add_raw({1, 2, 3, 4});
         w.add(member("b", {'b'}, 0));
       },
       false, "unexpected bytes"},
      {"folder entry with content", [&](ZipWriter &w) { w.add(member("d/", {'x'}, 0)); }, false,
       "folder entry with 1 bytes"},
      {"folder entry with deflated empty data", [&](ZipWriter &w) { w.add(member("d/", {}, 8)); },
       false, nullptr},
      {"263-byte name", [&](ZipWriter &w) { w.add(member(std::string(263, 'n'), {}, 0)); }, false,
       nullptr},
      {"264-byte name", [&](ZipWriter &w) { w.add(member(std::string(264, 'n'), {}, 0)); }, false,
       "at most 263"},
      {"UTF-8 name of 263 units in 789 bytes",
       [&](ZipWriter &w) {
         ZipMember m = member(japanese(263), {}, 0);
         m.flags = mvpack::GP_UTF8;
         w.add(m);
       },
       false, nullptr},
      {"UTF-8 name of 264 units",
       [&](ZipWriter &w) {
         ZipMember m = member(japanese(264), {}, 0);
         m.flags = mvpack::GP_UTF8;
         w.add(m);
       },
       false, "264 characters (UTF-16 units) long"},
      {"the same bytes without the UTF-8 flag",
       [&](ZipWriter &w) { w.add(member(japanese(263), {}, 0)); }, false, "789 bytes long"},
      {"empty name", [&](ZipWriter &w) { w.add(member("", {'a'}, 0)); }, false, "empty name"},
      {"leading backslash", [&](ZipWriter &w) { w.add(member("\\x.txt", {'a'}, 0)); }, false,
       nullptr},
      {"encrypted flag without header",
       [&](ZipWriter &w) {
         ZipMember m = member("e", {'a', 'b'}, 0);
         m.flags = mvpack::GP_ENCRYPTED;
         w.add(m);
       },
       false, "12-byte encryption header"},
  };
  // read_archive runs outside error_of, so each case must still pass it; only the walk may refuse.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriter w;
    c.fill(w);
    Bytes zip = w.finish();
    mvpack::Archive arc = mvpack::read_archive(zip);
    std::string err = error_of([&] { mvpack::walk_archive(zip, 0, c.spanned, &arc); });
    if (c.message)
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    else
      EXPECT_EQ(err, "(no error)");
  }
}

TEST(PackWalk, LocalHeadersMustMatchTheCentralDirectory) {
  Bytes z = small_zip();
  // The central directory offset, taken from the end record at offset 16.
  size_t cd = rd32(z, z.size() - 22 + 16);
  Bytes moved = z;
  // Offset 42 of the first central header is its local header offset, now pointing one byte into
  // the archive.
  wr32(moved, cd + 42, 1); // first entry points elsewhere
  mvpack::Archive arc = mvpack::read_archive(moved);
  EXPECT_NE(error_of([&] {
              mvpack::walk_archive(moved, 0, false, &arc);
            }).find("the central directory places it"),
            std::string::npos);
  Bytes crc = z;
  // Offset 16 of the first central header is its CRC; flipping one bit leaves the local header
  // with the old value.
  crc[cd + 16] ^= 1;
  arc = mvpack::read_archive(crc);
  EXPECT_NE(error_of([&] { mvpack::walk_archive(crc, 0, false, &arc); }).find("disagree"),
            std::string::npos);
}

TEST(PackMembersOf, KeepsCompressedDataForRewriting) {
  Bytes z = small_zip();
  mvpack::Archive arc = mvpack::read_archive(z);
  // members_of keeps each member's compressed bytes, so make_zip can write them again without
  // recompressing.
  std::vector<ZipMember> ms = mvpack::members_of(z, arc);
  ASSERT_EQ(ms.size(), 2u);
  Bytes again = mvpack::make_zip(ms);
  // Same records, same bytes: the rewrite changes nothing without a password.
  mvpack::Archive arc2 = mvpack::read_archive(again);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(arc2.entries[i].name, arc.entries[i].name);
    EXPECT_EQ(arc2.entries[i].crc, arc.entries[i].crc);
    EXPECT_EQ(arc2.entries[i].csize, arc.entries[i].csize);
    EXPECT_EQ(arc2.entries[i].method, arc.entries[i].method);
  }
  // A copy of an extracted member given a password is written encrypted, and reading such an
  // archive back into members must be refused.
  ZipMember enc = ms[0];
  enc.password = "x";
  ZipWriter w;
  w.add(enc);
  Bytes e = w.finish();
  mvpack::Archive ea = mvpack::read_archive(e);
  EXPECT_NE(error_of([&] { mvpack::members_of(e, ea); }).find("already encrypted"),
            std::string::npos);
}

// ---- configuration block -----------------------------------------------------------------------

TEST(PackConfig, StringsGoInTableOrderWithTheTitleSlotByFlag) {
  ConfigTexts t;
  t.info_text = "info";
  t.setup_command = "SETUP.EXE";
  t.second_command = "two";
  t.dialog_text = "dlg";
  t.start_prompt = "go?";
  t.build_info = "b";
  // With flags 0 each text ends in a NUL and an empty text is a lone NUL; all-empty texts alone
  // give 8 bytes.
  Bytes plain = mvpack::config_inflated(t, 0);
  EXPECT_EQ(std::string(plain.begin(), plain.end()),
            bytes_str({'i', 'n', 'f', 'o', 0,   'S', 'E', 'T', 'U', 'P', '.', 'E', 'X', 'E', 0, 't',
                       'w', 'o', 0,   0,   'd', 'l', 'g', 0,   0,   'g', 'o', '?', 0,   'b', 0}));
  t.title_text = "Title";
  // A title without FLAG_HAS_TITLE is refused, since the flagless layout has no slot that could
  // hold it.
  EXPECT_NE(error_of([&] { mvpack::config_inflated(t, 0); }).find("has-title"), std::string::npos);
  Bytes titled = mvpack::config_inflated(t, FLAG_HAS_TITLE);
  EXPECT_EQ(mvpack::parse_config(titled, FLAG_HAS_TITLE).title_text, "Title");
  // Read without the flag, one byte of the title is stepped over and the rest is misread as the
  // start prompt, as the extractor would.
  ConfigTexts mis = mvpack::parse_config(titled, 0);
  // Read without the flag, "Title" loses its first byte to the one-byte slot, so every later field
  // shifts by one.
  EXPECT_EQ(mis.start_prompt, "itle");
  EXPECT_EQ(mis.build_info, "go?");
  // The block inflates back to the same strings.
  Bytes z = mvpack::config_block(t, FLAG_HAS_TITLE);
  EXPECT_EQ(inflate_all(z.data(), z.size()), titled);
}

// A text as long as its buffer is refused, the help text gives the same limit, and the option and
// the configuration file key of the text's name both give it.
TEST(PackConfig, EachTextHasOneNameAndOneLimitEverywhere) {
  struct Case {
    // Member pointers let one loop reach the same text in ConfigTexts and in the optional UTF-8
    // texts.
    std::string ConfigTexts::*field;
    std::optional<std::string> mvpack::TextsUtf8::*given;
    // buffer counts the terminating NUL, so the longest accepted text is buffer - 1 bytes.
    size_t buffer;
    const char *key;
  };
  using mvpack::TextsUtf8;
  const Case cases[] = {
      {&ConfigTexts::info_text, &TextsUtf8::info_text, 516, "info-text"},
      {&ConfigTexts::setup_command, &TextsUtf8::setup_command, 65, "setup-command"},
      {&ConfigTexts::second_command, &TextsUtf8::second_command, 65, "second-command"},
      {&ConfigTexts::dialog_text, &TextsUtf8::dialog_text, 257, "dialog-text"},
      {&ConfigTexts::title_text, &TextsUtf8::title_text, 65, "title"},
      {&ConfigTexts::start_prompt, &TextsUtf8::start_prompt, 514, "start-prompt"},
      {&ConfigTexts::build_info, &TextsUtf8::build_info, 512, "build-info"},
  };
  const std::string help = mvpack::help_text();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    ConfigTexts t;
    // A text of buffer - 1 bytes fits; one more byte must fail with a message naming the key and
    // the buffer size.
    t.*(c.field) = std::string(c.buffer - 1, 'a');
    EXPECT_NO_THROW(mvpack::config_block(t, FLAG_HAS_TITLE));
    t.*(c.field) += 'a';
    std::string err = error_of([&] { mvpack::config_block(t, FLAG_HAS_TITLE); });
    EXPECT_NE(err.find(std::string("(") + c.key + ") is " + std::to_string(c.buffer)),
              std::string::npos)
        << err;

    // Option lines in the help start on a new line with four spaces and the option name followed
    // by a space.
    size_t at = help.find(std::string("\n    --") + c.key + " ");
    ASSERT_NE(at, std::string::npos) << help;
    // The line runs from after the newline to the next newline, excluding both.
    std::string line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("(at most " + std::to_string(c.buffer - 1) + " bytes)"), std::string::npos)
        << line;
    TextsUtf8 file = mvpack::parse_config_file(std::string(c.key) + " = from the file\n");
    EXPECT_EQ(file.*(c.given), std::optional<std::string>("from the file"));
    // --stub, --zip and -o are included so argument parsing gets as far as the text option.
    mvpack::BuildRequest req = mvpack::parse_build_args(
        {"--stub", "s", "--zip", "z", "-o", "o", std::string("--") + c.key, "given"});
    EXPECT_EQ(req.texts.*(c.given), std::optional<std::string>("given"));
  }
  ConfigTexts nul;
  // An embedded NUL is refused, since NUL ends each string in the block.
  nul.dialog_text = std::string("a\0b", 3);
  EXPECT_NE(error_of([&] { mvpack::config_block(nul, 0); }).find("NUL"), std::string::npos);
}

TEST(PackConfig, CompressedAndInflatedSizesAreLimited) {
  // Incompressible texts at their full lengths compress to more than 1500 bytes.
  ConfigTexts t;
  // Characters from 0x21 to 0x7E: printable, never NUL, and spread evenly enough to compress
  // poorly.
  auto noise = [](size_t n, uint32_t seed) {
    Bytes r = pseudo_random(n, seed);
    std::string s;
    for (uint8_t b : r)
      s += (char)(0x21 + b % 94);
    return s;
  };
  // Each text is at its longest allowed length, buffer - 1.
  t.info_text = noise(515, 1);
  t.setup_command = noise(64, 2);
  t.second_command = noise(64, 3);
  t.dialog_text = noise(256, 4);
  t.title_text = noise(64, 5);
  t.start_prompt = noise(513, 6);
  t.build_info = noise(511, 7);
  std::string err = error_of([&] { mvpack::config_block(t, FLAG_HAS_TITLE); });
  EXPECT_NE(err.find("compresses to"), std::string::npos) << err;
  // The skipped string has no buffer of its own but counts toward the inflated size.
  ConfigTexts big;
  // 2105 bytes plus the 8 bytes that all-empty texts take give 2113, one over the limit; the
  // repeated byte compresses well, so only the inflated limit is hit.
  big.skipped = std::string(2105, 's');
  err = error_of([&] { mvpack::config_block(big, 0); });
  EXPECT_NE(err.find("holds 2113 bytes; at most 2112"), std::string::npos) << err;
  big.skipped.pop_back();
  EXPECT_NO_THROW(mvpack::config_block(big, 0));
}

// ---- configuration file ------------------------------------------------------------------------

TEST(PackConfigFile, ParsesKeysEscapesAndQuotes) {
  // Exercises a leading byte-order mark, a comment, CRLF, a blank line, escapes, quoting and an
  // empty value in one input.
  mvpack::TextsUtf8 t = mvpack::parse_config_file("\xEF\xBB\xBF# comment\n"
                                                  "info-text = Zeile 1\\nZeile 2\r\n"
                                                  "\n"
                                                  "setup-command=setup\\\\new.exe\n"
                                                  "title = \"  padded  \"\n"
                                                  "dialog-text = path\\x stays\n"
                                                  "build-info =\n");
  EXPECT_EQ(t.info_text, std::optional<std::string>("Zeile 1\nZeile 2"));
  EXPECT_EQ(t.setup_command, std::optional<std::string>("setup\\new.exe"));
  EXPECT_EQ(t.title_text, std::optional<std::string>("  padded  "));
  // An unknown escape such as a backslash before x is kept as written, backslash included.
  EXPECT_EQ(t.dialog_text, std::optional<std::string>("path\\x stays"));
  // An empty value gives an empty string, not an absent one; keys never given stay without a
  // value.
  EXPECT_EQ(t.build_info, std::optional<std::string>(""));
  EXPECT_FALSE(t.start_prompt.has_value());

  // Errors name the line number, counted from 1.
  EXPECT_NE(
      error_of([] { mvpack::parse_config_file("colour = red\n"); }).find("line 1: unknown key"),
      std::string::npos);
  EXPECT_NE(error_of([] { mvpack::parse_config_file("# x\ninfo-text\n"); }).find("line 2"),
            std::string::npos);
}
