// The generated message table and dialog templates: every text, every template field, the sizes
// and padding the loader relies on, and the stub's own fixed texts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/inflate.h"
#include "stub/msgdata.h"
#include "stub/seams.h"
#include "stub/texts.h"

namespace {

std::vector<uint8_t> zlib_inflate(const uint8_t *in, uint32_t n) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<uint8_t> out(65536);
  z.next_in = const_cast<uint8_t *>(in);
  z.avail_in = n;
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes behind the end of the stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::vector<uint8_t> message_block() {
  return zlib_inflate(g_msg_deflated, g_msg_deflated_size);
}
std::vector<uint8_t> password_block() {
  return zlib_inflate(g_pwd_deflated, g_pwd_deflated_size);
}

void append_utf8(std::string &s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code page 850 characters the German texts use, with their code page 1252 bytes (which are
// also their code points).
struct OemChar {
  uint8_t oem, ansi;
};
const OemChar kOemToAnsi[] = {
    {0x84, 0xE4}, {0x94, 0xF6}, {0x81, 0xFC}, {0xE1, 0xDF}, // ä ö ü ß
    {0x8E, 0xC4}, {0x99, 0xD6}, {0x9A, 0xDC},               // Ä Ö Ü
};

// Converts one text from code page 850 to 1252, as the loader does in place. Fails on a byte
// the table does not know.
std::string oem_to_ansi(const std::string &oem) {
  std::string out;
  for (unsigned char c : oem) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    bool known = false;
    for (const OemChar &m : kOemToAnsi)
      if (m.oem == c) {
        out += static_cast<char>(m.ansi);
        known = true;
      }
    EXPECT_TRUE(known) << "unexpected OEM byte 0x" << std::hex << unsigned(c);
  }
  return out;
}

std::string ansi_to_utf8(const std::string &ansi) {
  std::string out;
  for (unsigned char c : ansi) {
    EXPECT_FALSE(c >= 0x80 && c < 0xA0) << "code page 1252 byte outside Latin-1";
    append_utf8(out, c);
  }
  return out;
}

std::string entry_oem(const std::vector<uint8_t> &block, uint32_t i) {
  return std::string(reinterpret_cast<const char *>(block.data() + g_msg_offsets[i]));
}

// ---- dialog template reader -------------------------------------------------------------------

struct Reader {
  const std::vector<uint8_t> &b;
  size_t pos;
  bool overrun = false;

  uint16_t word() {
    if (pos + 2 > b.size()) {
      overrun = true;
      return 0;
    }
    uint16_t v = static_cast<uint16_t>(b[pos] | b[pos + 1] << 8);
    pos += 2;
    return v;
  }
  uint32_t dword() {
    uint32_t lo = word();
    return lo | static_cast<uint32_t>(word()) << 16;
  }
  int16_t sword() { return static_cast<int16_t>(word()); }
  std::string str() {
    std::string s;
    for (uint16_t c; (c = word()) != 0 && !overrun;)
      append_utf8(s, c);
    return s;
  }
  // A 0xFFFF + ordinal pair (ordinal returned, *name left empty) or a string (-1 returned).
  int sz_or_ordinal(std::string *name) {
    size_t at = pos;
    if (word() == 0xFFFF)
      return word();
    pos = at;
    *name = str();
    return -1;
  }
};

struct Item {
  uint32_t style, exstyle;
  int x, y, cx, cy;
  int id;
  int class_ordinal; // -1: class given by name
  std::string class_name;
  int text_ordinal; // -1: text given as a string
  std::string text;
  int extra; // creation data bytes
};

struct Dialog {
  uint32_t style, exstyle;
  int count, x, y, cx, cy;
  int menu, window_class;
  std::string caption;
  int font_size;
  std::string font;
  std::vector<Item> items;
  size_t end; // one past the last item
};

Dialog read_dialog(const std::vector<uint8_t> &b, size_t start) {
  Reader r{b, start};
  Dialog d{};
  d.style = r.dword();
  d.exstyle = r.dword();
  d.count = r.word();
  d.x = r.sword();
  d.y = r.sword();
  d.cx = r.sword();
  d.cy = r.sword();
  d.menu = r.word();
  d.window_class = r.word();
  d.caption = r.str();
  if (d.style & 0x40) { // DS_SETFONT
    d.font_size = r.word();
    d.font = r.str();
  }
  for (int i = 0; i < d.count && !r.overrun; ++i) {
    EXPECT_EQ(0u, r.pos % 2);
    r.pos = start + ((r.pos - start + 3) & ~size_t(3)); // items start on a DWORD boundary
    Item it{};
    it.style = r.dword();
    it.exstyle = r.dword();
    it.x = r.sword();
    it.y = r.sword();
    it.cx = r.sword();
    it.cy = r.sword();
    it.id = r.word();
    it.class_ordinal = r.sz_or_ordinal(&it.class_name);
    it.text_ordinal = r.sz_or_ordinal(&it.text);
    it.extra = r.word();
    r.pos += it.extra;
    d.items.push_back(it);
  }
  EXPECT_FALSE(r.overrun) << "template runs past its block";
  d.end = r.pos - start;
  return d;
}

const int kStatic = 0x82, kButton = 0x80, kEdit = 0x81;

void expect_item(const Item &got, const Item &want) {
  SCOPED_TRACE("control " + std::to_string(want.id));
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.style, want.style);
  EXPECT_EQ(got.exstyle, 0u);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.cx, want.cx);
  EXPECT_EQ(got.cy, want.cy);
  EXPECT_EQ(got.class_ordinal, want.class_ordinal);
  EXPECT_EQ(got.class_name, want.class_name);
  EXPECT_EQ(got.text_ordinal, want.text_ordinal);
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got.extra, 0);
}

void expect_zero(const std::vector<uint8_t> &b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    EXPECT_EQ(b[i], 0) << "padding byte " << i;
}

// ---- the stored form --------------------------------------------------------------------------

TEST(MessageBlock, InflatesToTextsThenTemplate) {
  std::vector<uint8_t> block = message_block();
  ASSERT_EQ(block.size(), MSG_INFLATED_SIZE);
  EXPECT_EQ(g_msg_offsets[0], 0u);
  EXPECT_EQ(g_msg_offsets[MSG_MAIN_TEMPLATE], MSG_TEXT_SIZE);
  EXPECT_EQ(block.size() - g_msg_offsets[MSG_MAIN_TEMPLATE], MAIN_TEMPLATE_SIZE);
  // The start-up sequence copies MAIN_TEMPLATE_COPY bytes from entry 60: they stay in front of
  // the loaded block's guard bytes.
  EXPECT_LE(g_msg_offsets[MSG_MAIN_TEMPLATE] + MAIN_TEMPLATE_COPY, MSG_GUARD1_OFFSET);
  // Each entry is one NUL-terminated text that ends right where the next begins; only the last
  // may be followed by up to 3 more NULs that align the template.
  for (uint32_t i = 0; i < MSG_MAIN_TEMPLATE; ++i) {
    ASSERT_LT(g_msg_offsets[i], g_msg_offsets[i + 1]) << "entry " << i;
    size_t end = g_msg_offsets[i] + entry_oem(block, i).size() + 1;
    size_t fill = i + 1 == MSG_MAIN_TEMPLATE ? 3 : 0;
    EXPECT_LE(g_msg_offsets[i + 1] - end, fill) << "entry " << i;
    expect_zero(block, end, g_msg_offsets[i + 1]);
  }
}

TEST(MessageBlock, StoredBytesHoldNoSignature) {
  // The stub image is scanned for ZIP signatures and the parameter block's signature.
  static const std::string kForbidden[] = {
      std::string("PK\x03\x04", 4), std::string("PK\x01\x02", 4), std::string("PK\x05\x06", 4),
      std::string("PK00", 4),       std::string("PK\x07\x08", 4), std::string("QVB\x01sfx\x02", 8),
  };
  const std::string stores[] = {
      std::string(reinterpret_cast<const char *>(g_msg_deflated), g_msg_deflated_size),
      std::string(reinterpret_cast<const char *>(g_pwd_deflated), g_pwd_deflated_size),
      std::string(reinterpret_cast<const char *>(g_msg_offsets),
                  sizeof(uint32_t) * MSG_OFFSET_COUNT),
  };
  for (const std::string &s : stores)
    for (const std::string &sig : kForbidden)
      EXPECT_EQ(s.find(sig), std::string::npos);
}

// ---- texts ------------------------------------------------------------------------------------

struct TextCase {
  uint32_t entry;  // the name the stub uses
  uint32_t number; // the entry's fixed number
  const char *utf8;
};

// Every entry that the stub shows or looks up.
const TextCase kTexts[] = {
    {MSG_INCOMPLETE, 0,
     "This is an incomplete self-extractor;\nplease re-create the file and try again."},
    {MSG_INSERT_DISK, 1, "Please insert disk %d in drive %s."},
    {MSG_INSERT_LAST, 2, "Please insert last disk of set in drive %s."},
    {MSG_BAD_LABEL, 4,
     "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
     "Insert disk number %d."},
    {MSG_NO_PASSWORD, 5, "Kein Kennwort angegeben"},
    {MSG_WRONG_PASSWORD, 6, "Falsches Kennwort angegeben"},
    {MSG_SW_NOAUTO, 7, "NOAUTO"},
    {MSG_SETUP, 8, "Setup"},
    {MSG_SW_WAIT, 9, "WAIT"},
    {MSG_FERTIG, 10, "&Fertig"},
    {MSG_CONFIRM_DONE, 11,
     "Sind Sie sicher, daß das SETUP Programm beendet ist? Klicken Sie zum Beenden auf Ja, "
     "oder Abbrechen um weiterhin zu warten."},
    {MSG_CONFIRM_ABORT, 12,
     "Wenn Sie jetzt abbrechen, werden die temporären Dateien nicht gelöscht.  Sind Sie "
     "sicher, daß Sie jetzt abbrechen möchten?"},
    {MSG_SW_AUTO, 13, "AUTO"},
    {MSG_NEED_WIN32, 14,
     "Windows 95, 98, oder NT ist notwendig, um 32-Bit selbstextrahierende Dateien zu "
     "erstellen"},
    {MSG_NO_TEMPDIR, 15,
     "Konnte kein temporäres Verzeichnis erstellen, in das die Dateien extrahiert werden "
     "sollten."},
    {MSG_STILL_ACTIVE, 17,
     "%s ist immer noch aktiv; wenn Sie jetzt abbrechen werden temoräre Dateien nicht "
     "gelöscht. Trotzdem abbrechen?"},
    {MSG_NO_COMMAND, 18, "Fehler: es wurde kein Folgekommando definiert."},
    {MSG_DELETING, 19, "Lösche temporäre Dateien"},
    {MSG_ASK_CANCEL, 20, "Unzip-Vorgang abbrechen ?"},
    {MSG_CANCELLED, 22, "Unzip-Vorgang abgebrochen"},
    {MSG_RUN_FAILED, 23, "Fehler beim Ausführen des Befehls %s"},
    {MSG_CHDIR_FAILED, 24, "Fehler beim Wechseln in das \"Unzip-Verzeichnis\""},
    {MSG_TEMP_SUFFIX, 27, "\\TEMP"},
    {MSG_CANT_CREATE_FILE, 38, "Ausgabe-Datei kann nicht erstellt werden: %s"},
    {MSG_BAD_METHOD, 39, "Nicht unterstützte Kompressionsmethode"},
    {MSG_BAD_CRC, 40,
     "ZIP beschädigt: Datei %s: Fehlerhafte Prüfsumme %08lx (sollte %08lx sein). Mögliche "
     "Ursache: Dateiübertragungsfehler."},
    {MSG_BAD_HEADER, 41, "Ungültiger ZIP-Dateikopf. Mögliche Ursache: Dateiübertragungsfehler."},
    {MSG_CANT_CREATE_DIR, 42, "Konnte %s nicht erstellen - Unzip-Vorgang wird abgebrochen"},
    {MSG_DECOMPRESSING, 44, "Dekomprimiere %s"},
    {MSG_WRITE_ERROR, 45, "Fehler beim Schreiben von %s. Mögliche Ursache: Datenträger voll."},
    {MSG_READ_ERROR, 46,
     "Fehler beim Lesen von %s. Mögliche Ursache: Fehlerhafter Datenträger oder "
     "Dateiübertragungsfehler."},
    {MSG_IO_ERROR, 47, "E/A-Fehler bei Datei. Mögliche Ursache: Dateiübertragungsfehler."},
    {MSG_ZIP_CHANGED, 49, "ZIP ist beschädigt oder wurde seit Erstellung der EXE Datei verändert"},
    {MSG_INFO_FORMAT, 50, "%s\n\n%s\n"},
    {MSG_BAD_DRIVE, 56, "Drive %s is not a valid drive, unzip operation cancelled."},
};

TEST(MessageTexts, EveryShownTextIsExact) {
  std::vector<uint8_t> block = message_block();
  ASSERT_EQ(block.size(), MSG_INFLATED_SIZE);
  for (const TextCase &c : kTexts) {
    EXPECT_EQ(c.entry, c.number);
    EXPECT_EQ(ansi_to_utf8(oem_to_ansi(entry_oem(block, c.number))), c.utf8)
        << "entry " << c.number;
  }
}

TEST(MessageTexts, UmlautsAreOemStoredAndAnsiLoaded) {
  std::vector<uint8_t> block = message_block();
  ASSERT_EQ(block.size(), MSG_INFLATED_SIZE);
  struct Case {
    int entry;
    const char *oem, *ansi;
  } cases[] = {
      {MSG_DELETING, "L\x94sche tempor\x84re Dateien", "L\xf6sche tempor\xe4re Dateien"},
      {MSG_BAD_METHOD, "Nicht unterst\x81tzte Kompressionsmethode",
       "Nicht unterst\xfctzte Kompressionsmethode"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(entry_oem(block, c.entry), c.oem);
    EXPECT_EQ(oem_to_ansi(entry_oem(block, c.entry)), c.ansi);
  }
  // "ß" of entry 11.
  EXPECT_NE(oem_to_ansi(entry_oem(block, MSG_CONFIRM_DONE)).find("da\xdf "), std::string::npos);
  // No character outside the table's German letters anywhere in the text part.
  for (uint32_t i = 0; i < MSG_TEXT_SIZE; ++i) {
    if (block[i] < 0x80)
      continue;
    bool known = false;
    for (const OemChar &m : kOemToAnsi)
      known |= m.oem == block[i];
    EXPECT_TRUE(known) << "offset " << i;
  }
}

// ---- dialog templates -------------------------------------------------------------------------

const uint32_t kDialogStyle = 0x90C800C4;

TEST(MainTemplate, EveryFieldAsLaidOut) {
  std::vector<uint8_t> block = message_block();
  ASSERT_EQ(block.size(), MSG_INFLATED_SIZE);
  const size_t start = g_msg_offsets[MSG_MAIN_TEMPLATE];
  ASSERT_EQ(start % 4, 0u) << "template must be DWORD aligned in the loaded block";
  Dialog d = read_dialog(block, start);
  EXPECT_EQ(d.style, kDialogStyle);
  EXPECT_EQ(d.exstyle, 0u);
  EXPECT_EQ(d.count, 7);
  EXPECT_EQ(d.x, 90);
  EXPECT_EQ(d.y, 132);
  EXPECT_EQ(d.cx, 271);
  EXPECT_EQ(d.cy, 66);
  EXPECT_EQ(d.menu, 0);
  EXPECT_EQ(d.window_class, 0);
  EXPECT_EQ(d.caption, "");
  EXPECT_EQ(d.font_size, 8);
  EXPECT_EQ(d.font, "MS Sans Serif");

  const Item want[] = {
      {0x50000003, 0, 6, 6, 20, 20, 120, kStatic, "", 120, "", 0},
      {0x50010001, 0, 215, 6, 50, 14, 1, kButton, "", -1, "&Setup", 0},
      {0x50010000, 0, 215, 26, 50, 14, 2, kButton, "", -1, "Sch&ließen", 0},
      {0x50010000, 0, 215, 46, 50, 14, 112, kButton, "", -1, "&Info", 0},
      {0x50020080, 0, 30, 6, 180, 40, 101, kStatic, "", -1, "", 0},
      {0x50000082, 0, 30, 50, 180, 8, 109, kStatic, "", -1, "", 0},
      {0x50800000, 0, 6, 48, 203, 12, 201, -1, "meter", -1, "", 0},
  };
  ASSERT_EQ(d.items.size(), 7u);
  for (size_t i = 0; i < 7; ++i)
    expect_item(d.items[i], want[i]);

  // The last item ends 8 bytes before the template's end; those 8 bytes are zero.
  EXPECT_EQ(d.end, MAIN_TEMPLATE_SIZE - 8u);
  expect_zero(block, start + d.end, start + MAIN_TEMPLATE_SIZE);
}

TEST(PasswordTemplate, EveryFieldAsLaidOut) {
  std::vector<uint8_t> block = password_block();
  ASSERT_EQ(block.size(), PWD_TEMPLATE_SIZE);
  Dialog d = read_dialog(block, 0);
  EXPECT_EQ(d.style, kDialogStyle);
  EXPECT_EQ(d.exstyle, 0u);
  EXPECT_EQ(d.count, 4);
  EXPECT_EQ(d.x, 71);
  EXPECT_EQ(d.y, 71);
  EXPECT_EQ(d.cx, 186);
  EXPECT_EQ(d.cy, 76);
  EXPECT_EQ(d.menu, 0);
  EXPECT_EQ(d.window_class, 0);
  EXPECT_EQ(d.caption, "Morvex Self-Extractor - Kennwort");
  EXPECT_EQ(d.font_size, 8);
  EXPECT_EQ(d.font, "MS Sans Serif");

  const Item want[] = {
      {0x50020000, 0, 6, 6, 174, 24, 401, kStatic, "", -1,
       "Diese selbstextrahierende Zip-Datei ist kennwortgeschützt.\n\nBitte geben Sie das "
       "&Kennwort ein:",
       0},
      {0x508100A0, 0, 6, 38, 174, 12, 402, kEdit, "", -1, "", 0},
      {0x50010001, 0, 35, 56, 50, 14, 1, kButton, "", -1, "OK", 0},
      {0x50010000, 0, 101, 56, 50, 14, 2, kButton, "", -1, "Abbrechen", 0},
  };
  ASSERT_EQ(d.items.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    expect_item(d.items[i], want[i]);

  EXPECT_EQ(d.end, PWD_TEMPLATE_SIZE - 6u);
  expect_zero(block, d.end, PWD_TEMPLATE_SIZE);
}

// ---- the stub's own inflater on the same stores -----------------------------------------------

TEST(OwnInflater, ProducesTheSameBlocksWithGuardsIntact) {
  if (!g_window)
    g_window = static_cast<uint8_t *>(mem_alloc(WINDOW_ALLOC));
  ASSERT_NE(g_window, nullptr);

  std::vector<uint8_t> loaded(MSG_LOADED_SIZE, 0);
  loaded[MSG_GUARD1_OFFSET] = MSG_GUARD1_VALUE;
  loaded[MSG_GUARD2_OFFSET] = MSG_GUARD2_VALUE;
  uint32_t produced = 0;
  EXPECT_EQ(inflate_memory(g_msg_deflated, g_msg_deflated_size, loaded.data(), MSG_GUARD1_OFFSET,
                           &produced),
            INFLATE_OK);
  EXPECT_EQ(produced, MSG_INFLATED_SIZE);
  EXPECT_EQ(loaded[MSG_GUARD1_OFFSET], MSG_GUARD1_VALUE);
  EXPECT_EQ(loaded[MSG_GUARD2_OFFSET], MSG_GUARD2_VALUE);
  std::vector<uint8_t> want = message_block();
  EXPECT_TRUE(std::equal(want.begin(), want.end(), loaded.begin()));
  expect_zero(loaded, want.size(), MSG_GUARD1_OFFSET);

  std::vector<uint8_t> pwd(PWD_BUFFER_SIZE, 0);
  produced = 0;
  EXPECT_EQ(
      inflate_memory(g_pwd_deflated, g_pwd_deflated_size, pwd.data(), PWD_BUFFER_SIZE, &produced),
      INFLATE_OK);
  EXPECT_EQ(produced, PWD_TEMPLATE_SIZE);
  want = password_block();
  EXPECT_TRUE(std::equal(want.begin(), want.end(), pwd.begin()));
}

// ---- fixed texts ------------------------------------------------------------------------------

TEST(FixedTexts, AreCodePage1252) {
  struct Case {
    const char *text, *utf8;
  } cases[] = {
      {g_caption, "Morvex Self-Extractor"},
      {g_header_message, "Morvex Self-Extractor-Dateikopf ungültig. Mögliche Ursache: "
                         "Fehlerhafter Datenträger oder Dateiübertragungsfehler."},
      {g_no_memory_resources, "no memory for resources"},
      {g_no_memory, "Nicht genügend Speicher"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ansi_to_utf8(c.text), c.utf8);
  // The credit text is shown alone or through message 50's format; it is never a format.
  std::string credit = ansi_to_utf8(g_credit_text);
  EXPECT_FALSE(credit.empty());
  EXPECT_EQ(credit.find('%'), std::string::npos);
}

TEST(FixedTexts, SignaturesAssembleFromPAndTails) {
  const char want[SIG_COUNT][5] = {
      "PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "PK00", "PK\x07\x08",
  };
  for (unsigned i = 0; i < SIG_COUNT; ++i) {
    EXPECT_EQ(strlen(g_sig_tails[i]), 3u) << i;
    char sig[5] = {g_sig_p, g_sig_tails[i][0], g_sig_tails[i][1], g_sig_tails[i][2], 0};
    EXPECT_EQ(memcmp(sig, want[i], 5), 0) << i;
  }
}

} // namespace
