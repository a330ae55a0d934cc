// The options of "mvpack build": the table, the parser it drives, and the help text made from it.
#include "pack/options.h"
#include "pack/pe.h"
#include "stub/params.h"

#include <algorithm>
#include <optional>

namespace mvpack {

namespace {

const char *kIntro = R"(mvpack - builds self-extracting setup packages for 32-bit Windows

Usage:
  mvpack build --stub STUB.EXE (--dir FOLDER | --zip ARCHIVE.ZIP) -o PACKAGE.EXE [options]
  mvpack info PACKAGE.EXE
  mvpack verify [--password PW] PACKAGE.EXE
  mvpack list PACKAGE.EXE
  mvpack help

build
  Writes PACKAGE.EXE: the stub, the configuration block (the texts below) and a ZIP archive.
  The package stays a valid ZIP file. With --dir every file below FOLDER is packed (sorted,
  compressed on every core, names as --names says); with --zip an existing single-file archive
  is used as it is. The result is written under a temporary name and renamed when complete;
  Ctrl-C removes it. On a terminal a progress line runs on stderr. The environment variable
  SOURCE_DATE_EPOCH (seconds since 1970) caps every time stamp, for reproducible packages.
)";

const char *kOutro = R"(
info
  Prints the parameter block, the option flags by name and the configuration texts of a
  package, and checks the stub CRC, the end record, the archive's structure and the member
  names the way the stub reads them. Member data is not read: that is what verify does.

verify
  Makes every check of the stub's start-up and of an extraction run without writing
  anything: stub CRC, configuration block, end record, and every member's name, method,
  sizes and data (inflated and CRC-checked), and compares the archive with the central
  directory that ZIP tools list. Encrypted members are checked with --password PW and
  reported as not checked without it. Each problem names its member.

list
  Lists the members as the stub will name them: size, packed size, method, time stamp,
  encrypted, UTF-8 name.

verify and list take a package file, or disk 1's file or the folder of a diskette set
(disk1, disk2, ... as --span writes them) and read the volumes in the order the stub asks
for them.

Deploying packages
  A package ends with exit code 0 whatever happens, unless it was built with --exit-code
  or is run with /QUIET; then it ends with
    0      extracted, and no setup command to run
    N      the setup command's own exit code when the package waited for it to end
           (3010 and 1641, "restart needed", included)
    1602   the user cancelled (start prompt, main dialog, password, diskette request)
    1603   it failed: damaged package, extraction failed, the setup command could not be
           started, no temporary folder
  PACKAGE.EXE /QUIET shows no window at all and writes each message it would have shown to
  PACKAGE.log in the temporary folder's base (TMP or TEMP).
  Signing: osslsigncode sign -pkcs12 CERT.pfx -pass PW -t http://TIMESTAMP-SERVER \
             -in setup.exe -out setup-signed.exe
  The stub CRC skips the PE headers by default (crc-skips-headers), so a signed package
  still verifies itself; --crc-whole-file packages cannot be signed.

Exit status of mvpack: 0 success, 1 failure (message on stderr), 2 wrong usage.
)";

// Headings of the help sections, by HelpSection.
const char *const kSectionHeadings[] = {
    nullptr,
    "Input and output:",
    "Texts (UTF-8; line breaks become CR LF; stored in code page 1252):",
    "Option flags (each sets one bit; --flags HEX sets raw bits as well):",
    "More:",
};

// Columns of an option's line in the help text.
const size_t kNamesIndent = 4, kNamesWidth = 23, kTextHelpWidth = 36;

using Apply = std::function<void(BuildRequest &, const OptionValue &)>;

Option option(const char *name, char letter, ValueKind kind, const char *value_name,
              HelpSection section, std::string help, Apply apply) {
  return {name, letter, kind, value_name, section, std::move(help), std::move(apply)};
}

// A text option, made from the text's row.
Option text_option(const TextSlot &s) {
  std::string help = s.help;
  help.resize(std::max(help.size(), kTextHelpWidth), ' ');
  help += " (at most " + std::to_string(s.buffer - 1) + " bytes)";
  auto given = s.given;
  return option(s.key, 0, ValueKind::Text, s.value_name, HelpSection::Texts, help,
                [given](BuildRequest &r, const OptionValue &v) { r.texts.*given = v.text; });
}

// A flag option, made from the flag's row.
Option flag_option(const FlagName &f) {
  uint32_t mask = f.mask;
  return option(f.name, 0, ValueKind::None, "", HelpSection::Flags, f.help,
                [mask](BuildRequest &r, const OptionValue &) { r.build.flags |= mask; });
}

std::vector<Option> make_options() {
  using K = ValueKind;
  using S = HelpSection;
  using R = BuildRequest;
  using V = OptionValue;
  std::vector<Option> t = {
      option("stub", 0, K::Text, "FILE", S::Files, "the stub program (stub.exe)",
             [](R &r, const V &v) { r.build.stub_path = v.text; }),
      option("stub-from", 0, K::Text, "PACKAGE", S::Files,
             "take the stub out of an existing package instead",
             [](R &r, const V &v) { r.build.stub_from = v.text; }),
      option("dir", 0, K::Text, "FOLDER", S::Files, "pack this folder",
             [](R &r, const V &v) { r.build.input_dir = v.text; }),
      option("zip", 0, K::Text, "FILE", S::Files, "pack this ZIP archive",
             [](R &r, const V &v) { r.build.input_zip = v.text; }),
      option("output", 'o', K::Text, "PATH", S::Files,
             "the package file (with --span: a folder for the diskette set)",
             [](R &r, const V &v) { r.build.output = v.text; }),
  };
  for (const TextSlot &s : text_slots())
    if (s.given)
      t.push_back(text_option(s));
  t.push_back(option("config", 0, K::Text, "FILE", S::Texts,
                     "texts from a file of \"key = value\" lines; keys are the option\n"
                     "names above without \"--\" (title for --title); \"\\n\" in a value is\n"
                     "a line break, \"\\\\\" a backslash; '#' starts a comment line.\n"
                     "Options given on the command line win over the file.",
                     [](R &r, const V &v) { r.config_file = v.text; }));
  t.push_back(option("no-config", 0, K::None, "", S::Texts,
                     "no configuration block at all (all texts empty)",
                     [](R &r, const V &) { r.build.no_config = true; }));
  for (const FlagName &f : flag_names())
    t.push_back(flag_option(f));
  t.push_back(option("flags", 0, K::Hex, "HEX", S::Flags, "raw flag bits, ORed with the named ones",
                     [](R &r, const V &v) { r.build.flags |= v.number; }));
  const BuildOptions defaults;
  std::vector<Option> more = {
      option("helper", 0, K::Text, "NAME", S::More,
             "clean-up helper's base name, e.g. _ISDEL (at most " +
                 std::to_string(HELPER_NAME_MAX) + " bytes)",
             [](R &r, const V &v) { r.build.helper_name = v.text; }),
      option("password", 0, K::Text, "PW", S::More,
             "encrypt every member (traditional ZIP encryption);\n"
             "implies --ask-password; at most " +
                 std::to_string(PASSWORD_MAX) + " characters",
             [](R &r, const V &v) {
               if (v.text.empty())
                 throw UsageError("--password needs a non-empty password");
               r.build.password = v.text;
             }),
      option("span", 0, K::Size, "SIZE", S::More,
             "write a diskette set into the folder given by -o: disk1/, disk2/,\n"
             "... each with its volume file and a .windows-label file holding\n"
             "the label \"PKBACK# 001\", ... SIZE is the room on one diskette in\n"
             "bytes (suffix k = 1024, m = 1048576), counted in 512-byte clusters;\n"
             "a 1.44 MB diskette holds " +
                 std::to_string(SpanOptions().disk_size),
             [](R &r, const V &v) {
               if (v.number == 0)
                 throw UsageError("--span needs a size above 0");
               r.build.span_size = v.number;
             }),
      option("level", 0, K::Size, "N", S::More,
             "compression level, 0 (store) to 9 (smallest), default " +
                 std::to_string(defaults.level) + "; also -0 ... -9",
             [](R &r, const V &v) {
               if (v.number > 9)
                 throw UsageError("--level takes 0 to 9");
               r.build.level = (int)v.number;
             }),
      option("threads", 0, K::Size, "N", S::More,
             "compress on N threads (default: one per core); the package is the\n"
             "same whatever N is",
             [](R &r, const V &v) {
               if (v.number == 0 || v.number > 256)
                 throw UsageError("--threads takes 1 to 256");
               r.build.threads = v.number;
             }),
      option("names", 0, K::Text, "RULE", S::More,
             "member names: \"auto\" (default) stores a name in code page 850 when\n"
             "the stub's conversion to the ANSI code page 1252 keeps it, otherwise\n"
             "as UTF-8 (flag bit 11; read by the stub on the NT family); \"cp850\"\n"
             "refuses such names instead (for the Windows 95 family)",
             [](R &r, const V &v) {
               if (v.text != "auto" && v.text != "cp850")
                 throw UsageError("--names takes \"auto\" or \"cp850\"");
               r.build.oem_names_only = v.text == "cp850";
             }),
      option("follow-links", 0, K::None, "", S::More,
             "also pack what symbolic links out of FOLDER point to (links inside\n"
             "FOLDER are always followed; others are refused without this)",
             [](R &r, const V &) { r.build.follow_links = true; }),
      option("progress", 0, K::None, "", S::More,
             "show progress on stderr also when it is not a terminal",
             [](R &r, const V &) { r.progress = true; }),
      option("quiet", 'q', K::None, "", S::More,
             "no progress and no closing line; warnings and errors only",
             [](R &r, const V &) { r.quiet = true; }),
      option("volume-name", 0, K::Text, "NAME", S::More,
             "base name of the volume files with --span (default " + defaults.volume_name + ")",
             [](R &r, const V &v) { r.build.volume_name = v.text; }),
      option("incomplete", 0, K::None, "", S::More,
             "complete marker 0 (the stub refuses to run; for testing)",
             [](R &r, const V &) { r.build.incomplete = true; }),
      option("elevation", 0, K::Text, "LEVEL", S::More,
             "what the package asks Windows Vista and later for at start (the\n"
             "manifest's execution level): \"highest\" (default) asks an\n"
             "administrator for consent and runs a standard user's package without\n"
             "a question; \"invoker\" never asks (for per-user installers);\n"
             "\"admin\" requires an administrator's rights",
             [](R &r, const V &v) {
               std::optional<Elevation> e = elevation_from_option(v.text);
               if (!e)
                 throw UsageError("--elevation takes \"highest\", \"invoker\" or \"admin\"");
               r.build.elevation = e;
             }),
      option("crc-whole-file", 0, K::None, "", S::More,
             "the stub CRC starts at offset 0 and covers the PE headers:\n"
             "crc-skips-headers is not set unless asked for, the PE checksum is\n"
             "left 0, and signing the package makes the stub refuse to start",
             [](R &r, const V &) { r.build.crc_whole_file = true; }),
      option("no-crc", 0, K::None, "", S::More, "stub CRC 0 (no integrity check)",
             [](R &r, const V &) { r.build.crc_off = true; }),
      option("no-end-check", 0, K::None, "", S::More, "end record offset 0 (no end-record check)",
             [](R &r, const V &) { r.build.end_record_check = false; }),
      option("total-size", 0, K::Size, "N", S::More, "total size field instead of the members' sum",
             [](R &r, const V &v) { r.build.total_size_override = v.number; }),
      option("help", 'h', K::None, "", S::Hidden, "", [](R &r, const V &) { r.help = true; }),
  };
  t.insert(t.end(), more.begin(), more.end());
  return t;
}

const Option *find_option(const std::string &word) {
  for (const Option &o : build_options())
    if (word == "--" + o.name || (o.letter && word == std::string{'-', o.letter}))
      return &o;
  return nullptr;
}

uint32_t parse_number(const std::string &s, ValueKind kind, const std::string &opt) {
  std::string digits = s;
  uint64_t mul = 1;
  int base = kind == ValueKind::Hex ? 16 : 10;
  if (base == 10 && !digits.empty()) {
    char last = digits.back();
    if (last == 'k' || last == 'K')
      mul = 1024;
    else if (last == 'm' || last == 'M')
      mul = 1048576;
    if (mul != 1)
      digits.pop_back();
  }
  if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > 10)
    throw UsageError(opt + ": not a number: \"" + s + "\"");
  uint64_t v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9')               ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0)
      throw UsageError(opt + ": not a number: \"" + s + "\"");
    v = v * base + d;
  }
  v *= mul;
  if (v > 0xFFFFFFFFu)
    throw UsageError(opt + ": value too large: \"" + s + "\"");
  return (uint32_t)v;
}

bool any_text(const TextsUtf8 &texts) {
  for (const TextSlot &s : text_slots())
    if (s.given && texts.*(s.given))
      return true;
  return false;
}

// What every build needs, and what cannot go together.
void check_request(const BuildRequest &r) {
  if (r.build.stub_path.empty() && r.build.stub_from.empty())
    throw UsageError("missing --stub");
  if (!r.build.stub_path.empty() && !r.build.stub_from.empty())
    throw UsageError("give one of --stub and --stub-from");
  if ((r.build.flags & FLAG_SPANNED) && !r.build.span_size)
    throw UsageError("--spanned marks a diskette set; give --span SIZE to write one");
  if (r.build.input_dir.empty() == r.build.input_zip.empty())
    throw UsageError("give exactly one of --dir and --zip");
  if (r.build.output.empty())
    throw UsageError("missing -o");
  if (r.build.no_config && (!r.config_file.empty() || any_text(r.texts)))
    throw UsageError("--no-config cannot be combined with texts");
}

// One option's line(s) in the help text.
std::string help_lines(const Option &o) {
  std::string names = (o.letter ? std::string{'-', o.letter, ',', ' '} : "") + "--" + o.name;
  if (!o.value_name.empty())
    names += " " + o.value_name;
  names.resize(std::max(names.size() + 1, kNamesWidth), ' ');
  std::string out, indent(kNamesIndent, ' ');
  size_t p = 0;
  for (bool first = true; p <= o.help.size(); first = false) {
    size_t e = std::min(o.help.find('\n', p), o.help.size());
    out +=
        indent + (first ? names : std::string(kNamesWidth, ' ')) + o.help.substr(p, e - p) + "\n";
    p = e + 1;
  }
  return out;
}

} // namespace

const std::vector<Option> &build_options() {
  static const std::vector<Option> options = make_options();
  return options;
}

BuildRequest parse_build_args(const std::vector<std::string> &args) {
  BuildRequest req;
  for (size_t i = 0; i < args.size() && !req.help; i++) {
    std::string word = args[i];
    std::optional<std::string> attached; // "--name=value"
    if (word.size() == 2 && word[0] == '-' && word[1] >= '0' && word[1] <= '9') {
      attached = word.substr(1); // -0 ... -9: the compression level
      word = "--level";
    }
    size_t eq = word.find('=');
    if (word.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      attached = word.substr(eq + 1);
      word.resize(eq);
    }
    const Option *o = find_option(word);
    if (!o)
      throw UsageError("unknown option \"" + word + "\"");
    OptionValue v;
    if (o->kind == ValueKind::None) {
      if (attached)
        throw UsageError(word + " takes no value");
    } else {
      if (attached)
        v.text = *attached;
      else if (i + 1 < args.size())
        v.text = args[++i];
      else
        throw UsageError(word + " needs a value");
      if (o->kind == ValueKind::Size || o->kind == ValueKind::Hex)
        v.number = parse_number(v.text, o->kind, word);
    }
    o->apply(req, v);
  }
  if (!req.help)
    check_request(req);
  return req;
}

BuildOptions resolve(const BuildRequest &req) {
  BuildOptions o = req.build;
  if (!req.config_file.empty()) {
    Bytes raw = read_file(req.config_file);
    try {
      o.texts = parse_config_file(std::string(raw.begin(), raw.end()));
    } catch (const Error &e) {
      throw Error("\"" + req.config_file + "\": " + e.what());
    }
  }
  for (const TextSlot &s : text_slots())
    if (s.given && req.texts.*(s.given))
      o.texts.*(s.given) = req.texts.*(s.given);
  return o;
}

std::string help_text() {
  std::string out = kIntro;
  HelpSection section = HelpSection::Hidden;
  for (const Option &o : build_options()) {
    if (o.section == HelpSection::Hidden)
      continue;
    if (o.section != section) {
      section = o.section;
      out += std::string("\n  ") + kSectionHeadings[(int)section] + "\n";
    }
    out += help_lines(o);
  }
  return out + kOutro;
}

} // namespace mvpack
