// Package description files: reading one into the settings of "mvpack build", and writing the
// one of an existing package.
#include "pack/ini.h"
#include "pack/files.h"
#include "pack/pe.h"
#include "pack/version.h"
#include "stub/params.h"

#include <map>

namespace mvpack {

namespace {

std::string trim(const std::string &s) {
  // Also strips CR, so files with CRLF line ends parse like LF ones. An all-blank string gives "".
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Only ASCII letters change; bytes of other UTF-8 characters are left as they are.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = (char)(c - 'A' + 'a');
  return s;
}

// Removes exactly one pair of outer double quotes; a lone '"' stays.
std::string unquote(const std::string &raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    return raw.substr(1, raw.size() - 2);
  return raw;
}

// The sections there are: [package] and one for each option of pairs.
std::string known_sections() {
  // Used only in the error text for an unknown section.
  std::string s = "[package]";
  for (const Option &o : build_options())
    if (o.kind == ValueKind::Pair && o.not_in_file.empty())
      s += ", [" + o.name + "]";
  return s;
}

// A path of the file, relative to the file's folder. Either slash separates folders, so that one
// file serves builds on Windows and elsewhere.
std::string file_path(std::string value, const std::string &folder) {
#ifndef _WIN32
  // Windows already accepts both slashes in is_sep; elsewhere backslashes become slashes.
  for (char &c : value)
    if (c == '\\')
      c = '/';
#endif
  // A relative value is taken from the description file's folder, not the current one. For
  // example, folder "cfg" and value "files\a" give "cfg/files/a" on POSIX.
  if (files::is_absolute(value) || folder.empty())
    return value;
  return files::join(folder, value);
}

// The setting of one "key = value" line of the [package] section.
Setting package_setting(const std::string &key, const std::string &raw, const std::string &where,
                        const std::string &folder) {
  // Keys are matched case-insensitively against the build options.
  const Option *o = option_named(lower(key));
  if (!o)
    throw Error(where + ": unknown key \"" + key +
                "\"; the keys are the options of mvpack build without \"--\" "
                "(mvpack --help lists them)");
  // Options with not_in_file text are refused with that text as the reason. Pair options belong in
  // their own section.
  if (!o->not_in_file.empty())
    throw Error(where + ": " + o->name + ": " + o->not_in_file);
  if (o->kind == ValueKind::Pair)
    throw Error(where + ": " + o->name + ": give these as KEY = VALUE lines of a section [" +
                o->name + "]");
  Setting s;
  s.option = o;
  s.where = where;
  try {
    switch (o->kind) {
    case ValueKind::None:
      s.on = read_switch(unquote(raw), o->name);
      break;
    case ValueKind::Text:
      // Text gets the raw value, quotes included, while every other kind is unquoted first.
      s.value.text = unescape_value(raw);
      break;
    case ValueKind::Path:
      if (unquote(raw).empty())
        throw UsageError(o->name + " needs a path");
      s.value.text = file_path(unquote(raw), folder);
      break;
    default:
      s.value = read_value(*o, unquote(raw), o->name);
      break;
    }
  } catch (const UsageError &e) {
    // UsageErrors from the readers are rethrown as Errors prefixed with file and line.
    throw Error(where + ": " + e.what());
  }
  return s;
}

} // namespace

std::vector<Setting> parse_description(const std::string &content, const std::string &path) {
  // Content starting with either two-byte mark is refused with the UTF-16 message. A leading
  // three-byte mark is dropped below.
  if (content.compare(0, 2, "\xFF\xFE") == 0 || content.compare(0, 2, "\xFE\xFF") == 0)
    throw Error(path + ": the file is UTF-16; save it as UTF-8");
  std::string text = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? content.substr(3) : content;
  const std::string folder = files::parent(path);
  std::vector<Setting> out;
  std::map<std::string, size_t> sections; // name -> line
  std::map<std::string, size_t> keys;     // section "\n" key -> line
  std::string section;                    // the current one, lower case; empty before the first
  const Option *pairs = nullptr;          // the option whose section this is
  size_t line_no = 0;
  // A line ends at '\n', and the last line may lack one. p = e + 1 then passes the end and stops
  // the loop.
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos)
      e = text.size();
    std::string line = text.substr(p, e - p);
    p = e + 1;
    line_no++;
    std::string where = path + ":" + std::to_string(line_no);
    if (!is_utf8(line))
      throw Error(where + ": not UTF-8; save the file as UTF-8");
    line = trim(line);
    // Blank lines and lines starting with ';' or '#' are skipped after trimming.
    if (line.empty() || line[0] == ';' || line[0] == '#')
      continue;
    if (line[0] == '[') {
      if (line.back() != ']')
        throw Error(where + ": a section line is \"[name]\"");
      std::string name = lower(trim(line.substr(1, line.size() - 2)));
      // pairs is null for [package]; otherwise it names the pair option whose lines follow.
      pairs = name == "package" ? nullptr : option_named(name);
      if (name != "package" &&
          (!pairs || pairs->kind != ValueKind::Pair || !pairs->not_in_file.empty()))
        throw Error(where + ": unknown section " + line + " (known: " + known_sections() + ")");
      auto seen = sections.emplace(name, line_no);
      if (!seen.second)
        throw Error(where + ": the section [" + name + "] is given twice (first in line " +
                    std::to_string(seen.first->second) + ")");
      section = name;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw Error(where + ": expected \"key = value\"");
    std::string key = trim(line.substr(0, eq)), raw = trim(line.substr(eq + 1));
    if (key.empty())
      throw Error(where + ": the key is missing before '='");
    if (section.empty())
      throw Error(where + ": \"" + key + "\" stands before the [package] section");
    // The key is section, newline, lowercased key. Trimmed lines hold no newline, so no two
    // sections can collide. Duplicate keys count per section and ignore case.
    auto seen = keys.emplace(section + "\n" + lower(key), line_no);
    if (!seen.second)
      throw Error(where + ": \"" + key + "\" is given twice in [" + section + "] (first in line " +
                  std::to_string(seen.first->second) + ")");
    if (pairs) {
      Setting s;
      s.option = pairs;
      s.where = where;
      // Pair keys keep the case they were written in.
      s.value.key = key;
      s.value.text = unescape_value(raw);
      out.push_back(s);
    } else {
      out.push_back(package_setting(key, raw, where, folder));
    }
  }
  // An empty [package] section is enough; a file with none is refused.
  if (!sections.count("package"))
    throw Error(path + ": no [package] section; a description file starts with one");
  return out;
}

std::vector<Setting> read_description(const std::string &path) {
  Bytes raw = read_file(path);
  return parse_description(std::string(raw.begin(), raw.end()), path);
}

// The reverse of the file's escaping: backslash is doubled, newline becomes \n, and CRLF becomes a
// single \n. A lone CR is kept as is.
std::string ini_text(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); i++) {
    char c = utf8[i];
    if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
      continue; // the LF that follows makes the "\n"
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  // Quoted when the value starts with a quote or starts or ends with a blank, so trim and unquote
  // on reading give it back. For example, " a\b" is written as "\" a\\b\"".
  if (!out.empty() && (out.front() == '"' || out.front() == ' ' || out.front() == '\t' ||
                       out.back() == ' ' || out.back() == '\t'))
    out = "\"" + out + "\"";
  return out;
}

// ---- the description of a package --------------------------------------------------------------

namespace {

// Collects the description text line by line.
struct IniWriter {
  std::string text;
  void comment(const std::string &s) { text += "; " + s + "\n"; }
  void key(const std::string &k, const std::string &v) { text += k + " = " + v + "\n"; }
  void yes(const std::string &k) { key(k, "yes"); }
};

} // namespace

std::string describe_package(const Bytes &package, const std::string &package_path) {
  Report r = inspect(package);
  if (!r.params)
    throw Error("\"" + package_path + "\" holds no parameter block: not a package of this system");
  const ParamsView &pv = *r.params;
  // A nonzero config offset whose block cannot be parsed is an error rather than a silent
  // "no-config".
  if (pv.config_offset && !r.config)
    throw Error("\"" + package_path + "\": its configuration block cannot be read");
  bool spanned = (pv.flags & FLAG_SPANNED) != 0;
  // What the archive says, when it is in this file.
  std::optional<Archive> arc;
  bool encrypted = false;
  // A spanned package keeps its archive elsewhere. A failed read is ignored and leaves arc empty,
  // so encryption stays unknown and total-size is not written.
  if (!spanned) {
    try {
      arc = read_archive(package);
      for (const ArchiveEntry &e : arc->entries)
        encrypted |= (e.flags & GP_ENCRYPTED) != 0;
    } catch (const Error &) {
    }
  }

  IniWriter w;
  w.comment("Description of " + files::name_of(package_path) + ", written by mvpack " +
            MVPACK_VERSION + " info --as-ini.");
  w.comment("Rebuild it with: mvpack build THIS.INI --dir FOLDER -o NEW.EXE");
  w.text += "[package]\n";
  w.comment("the stub as it is in the package, with its icon and version information");
  // Written absolute, so the description works from any folder.
  w.key("stub-from", files::absolute(package_path));
  w.comment("dir = FOLDER (or zip = ARCHIVE.ZIP): the files, which the description leaves out");
  w.comment("output = NEW.EXE");
  if (spanned) {
    std::string base = files::name_of(package_path);
    // rfind gives npos for a name without a dot, and substr then keeps the whole name.
    base = base.substr(0, base.rfind('.'));
    w.comment("span = SIZE: a diskette set; the size of one diskette is not recorded");
    // volume-name is written only when it differs, ignoring case, from the default.
    if (lower(base) != lower(BuildOptions().volume_name))
      w.key("volume-name", base);
  }
  w.comment("level: not recorded in the package; the default is " +
            std::to_string(BuildOptions().level));

  if (r.config) {
    for (const TextSlot &s : text_slots()) {
      // stored points to a member of the config, so each text slot reads its own field.
      const std::string &v = (*r.config).*(s.stored);
      if (s.given && !v.empty())
        w.key(s.key, ini_text(cp1252_to_utf8(v)));
    }
  } else {
    w.yes("no-config");
  }

  // The flags by name; those a build sets by itself are left to it. A build sets
  // crc-skips-headers unless told --crc-whole-file.
  uint32_t known = 0, implied = FLAG_SPANNED | FLAG_CRC_SKIPS_HEADERS;
  if (r.config && !r.config->title_text.empty())
    implied |= FLAG_HAS_TITLE;
  for (const FlagName &f : flag_names()) {
    known |= f.mask;
    if ((pv.flags & f.mask) && !(f.mask & implied))
      w.yes(f.name);
  }
  // The clear flag is written as its opposite option.
  if (!(pv.flags & FLAG_CRC_SKIPS_HEADERS))
    w.yes("crc-whole-file");
  // Bits covered by no named flag are kept as a raw hex value, so a rebuild keeps them.
  if (pv.flags & ~known) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08X", pv.flags & ~known);
    w.key("flags", hex);
  }
  if (encrypted)
    w.comment("password-env = NAME: the members are encrypted; name the environment variable "
              "that holds the password");
  else if (spanned && (pv.flags & FLAG_ASK_PASSWORD))
    w.comment("password-env = NAME: when the members on the diskettes are encrypted, name the "
              "environment variable that holds the password");
  if (!pv.helper_name.empty())
    w.key("helper", ini_text(cp1252_to_utf8(pv.helper_name)));
  // A zero stub CRC, end-record offset or complete field is written as its switch.
  if (pv.stub_crc == 0)
    w.yes("no-crc");
  if (pv.end_record_offset == 0 && !spanned)
    w.yes("no-end-check");
  if (pv.complete == 0)
    w.yes("incomplete");
  // total-size is written only when the archive's own total disagrees with the stored one.
  if (arc && arc->total_usize != pv.total_size)
    w.key("total-size", std::to_string(pv.total_size));

  // The execution level of the manifest: without the key a build writes "highest" over it.
  try {
    if (std::optional<ManifestLevel> m = find_manifest_level(package)) {
      if (std::optional<Elevation> e = elevation_from_manifest(m->value))
        w.key("elevation", elevation_name(*e).option);
      else
        w.comment("elevation: the manifest asks for \"" + m->value +
                  "\", which no option gives; a build writes highest over it");
    }
  } catch (const Error &e) {
    w.comment(std::string("elevation: the manifest cannot be read: ") + e.what());
  }
  // Only a comment is written about the signature, since a build does not carry it over.
  if (std::optional<PeHeaders> pe = read_pe(package))
    if (certificate_table(package, *pe))
      w.comment("the package is signed; a rebuilt package is not: sign it again");
  return w.text;
}

} // namespace mvpack
