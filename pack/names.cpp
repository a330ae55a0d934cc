// Member names as the stub creates them, and the names that meet on Windows.
#include "pack/names.h"
#include "archive/outpath.h"
#include "archive/utf8.h"
#include "pack/bytes.h"

#include <cstdio>
#include <map>

namespace mvpack {

namespace {

bool is_sep(char c) {
  return c == '/' || c == '\\';
}

std::string hex_byte(uint8_t b) {
  char buf[8];
  snprintf(buf, sizeof buf, "\\x%02X", b);
  return buf;
}

// A UTF-8 string for a terminal line: control characters (and bytes that are no character, when
// the string is not valid UTF-8) as \xNN.
std::string escaped(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t len = utf8_at(utf8, i, &cp);
    if (len == 0 || cp < 0x20 || cp == 0x7F) {
      out += hex_byte((uint8_t)utf8[i]);
      i++;
    } else {
      out.append(utf8, i, len);
      i += len;
    }
  }
  return out;
}

// Code page 1252 for the code points of its upper half; -1 for one it lacks.
int cp1252_byte(uint32_t cp) {
  if (cp < 0x80)
    return (int)cp;
  if (cp >= 0xA0 && cp <= 0xFF)
    return (int)cp;
  static const uint16_t kUpper[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (int k = 0; k < 32; k++)
    if (kUpper[k] && kUpper[k] == cp)
      return 0x80 + k;
  return -1;
}

// Which of the name rules a name breaks, for a message; check_member_name has the verdict. The
// name is code page 1252 bytes when ansi is set, else UTF-8.
std::string broken_rule(const std::string &name, bool ansi) {
  auto show = [ansi](const std::string &s) { return escaped(ansi ? cp1252_to_utf8(s) : s); };
  if (name.size() > 1 && is_sep(name[0]) && is_sep(name[1]))
    return "it starts with two separators (a rooted or network name)";
  size_t start = is_sep(name[0]) ? 1 : 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !is_sep(name[end]))
      end++;
    std::string part = name.substr(start, end - start);
    if (check_member_name(part.c_str()) != OUTPATH_OK) {
      for (char c : part) {
        if (c == ':')
          return "it holds a colon (a drive letter or a file stream)";
        if ((uint8_t)c < 0x20 || std::string("<>\"|?*").find(c) != std::string::npos)
          return "it holds " +
                 (((uint8_t)c < 0x20) ? "the control character " + hex_byte((uint8_t)c)
                                      : "\"" + std::string(1, c) + "\"") +
                 ", which no Windows name may hold";
      }
      if (part.find_first_not_of(". ") == std::string::npos)
        return "\"" + part + "\" leads out of the temporary folder";
      if (part.back() == '.' || part.back() == ' ')
        return "\"" + show(part) +
               "\" ends in a dot or a blank, which Windows drops, so two members could name "
               "one file";
      std::string stem = part.substr(0, part.find('.'));
      while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
      return "\"" + show(part) + "\" names the device " + show(stem) +
             ": its data would go to the device";
    }
    start = end + 1;
  }
  return "the stub's name rules refuse it";
}

// The upper-case letter of a code point, for the scripts windows_name_key names.
uint32_t fold(uint32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c == 0xB5)
    return 0x39C; // micro sign
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
    return c - 32;
  if (c == 0xFF)
    return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c & 1) ? c : c - 1; // pairs that start at an odd code point
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
      return c; // dotless i, kra, n preceded by apostrophe, long s: left alone
    return (c & 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2)
    return c - 32; // Greek
  if (c == 0x3C2)
    return 0x3A3; // final sigma
  if (c == 0x3AC)
    return 0x386;
  if (c >= 0x3AD && c <= 0x3AF)
    return c - 37;
  if (c == 0x3CC)
    return 0x38C;
  if (c == 0x3CD || c == 0x3CE)
    return c - 63;
  if (c >= 0x430 && c <= 0x44F)
    return c - 32; // Cyrillic
  if (c >= 0x450 && c <= 0x45F)
    return c - 80;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return (c & 1) ? c - 1 : c;
  if (c >= 0x4C1 && c <= 0x4CE)
    return (c & 1) ? c : c - 1;
  if (c == 0x4CF)
    return 0x4C0;
  if (c >= 0x561 && c <= 0x586)
    return c - 48; // Armenian
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
    return (c & 1) ? c - 1 : c; // Latin Extended Additional
  if (c >= 0xFF41 && c <= 0xFF5A)
    return c - 32; // fullwidth Latin
  return c;
}

std::string folded(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t len = utf8_at(utf8, i, &cp);
    if (len == 0) {
      out += utf8[i++];
      continue;
    }
    put_utf8(out, fold(cp));
    i += len;
  }
  return out;
}

} // namespace

NameView view_name(const StoredName &name) {
  NameView v;
  const std::string &b = name.bytes;
  v.folder = !b.empty() && is_sep(b.back());
  // The form the stub checks and creates: ANSI bytes or UTF-8.
  std::string checked;
  if (name.utf8) {
    v.shown = escaped(b);
    for (size_t i = 0; i < b.size();) {
      uint32_t cp = 0;
      size_t len = utf8_at(b, i, &cp);
      if (len == 0) {
        v.problem = "the name is not valid UTF-8 (byte " + hex_byte((uint8_t)b[i]) +
                    " at position " + std::to_string(i) + ")";
        break;
      }
      if (cp1252_byte(cp) < 0)
        v.beyond_1252 = true;
      i += len;
    }
    checked = b;
  } else if (v.folder) {
    // Folder entries are made from the name as stored, without the code page conversion.
    v.shown = escaped(cp1252_to_utf8(b));
    checked = b;
    std::string intended = escaped(cp850_to_utf8(b));
    if (v.problem.empty() && intended != v.shown)
      v.problem = "the stub makes folder entries from the stored bytes without converting them, "
                  "so it would create \"" +
                  v.shown + "\" instead of \"" + intended +
                  "\" (store the name as UTF-8, or leave the folder entry out)";
  } else {
    std::string utf8 = cp850_to_utf8(b);
    v.shown = escaped(utf8);
    for (size_t i = 0; i < utf8.size();) {
      uint32_t cp = 0;
      size_t len = utf8_at(utf8, i, &cp);
      int ansi = cp1252_byte(cp);
      if (ansi < 0) {
        if (v.problem.empty())
          v.problem = "\"" + utf8.substr(i, len) +
                      "\" has no place in code page 1252: the stub's conversion from code page "
                      "850 would change the name";
        ansi = '_'; // some stand-in; the name is refused anyway
      }
      checked += (char)ansi;
      i += len;
    }
  }
  if (b.find('\0') != std::string::npos)
    v.problem = "the name holds a NUL byte: the stub would use only the part before it";
  else if (b.empty())
    v.problem = "the name is empty";
  else if (name_length(name) > MEMBER_NAME_MAX)
    v.problem = "the name is " + name_length_text(name) + " long; at most " +
                std::to_string(MEMBER_NAME_MAX) + " fit";
  else if (v.problem.empty() && check_member_name(checked.c_str()) != OUTPATH_OK)
    v.problem = "the stub refuses the name: " + broken_rule(checked, !name.utf8);
  return v;
}

size_t name_length(const StoredName &name) {
  if (!name.utf8)
    return name.bytes.size();
  size_t n = 0;
  for (char c : name.bytes)
    n += utf16_units_of((uint8_t)c);
  return n;
}

std::string name_length_text(const StoredName &name) {
  return std::to_string(name_length(name)) + (name.utf8 ? " characters (UTF-16 units)" : " bytes");
}

std::string quoted_name(const StoredName &name) {
  return "\"" + view_name(name).shown + "\"";
}

std::string windows_name_key(const std::string &utf8) {
  std::string key;
  size_t i = 0;
  while (i <= utf8.size()) {
    size_t end = i;
    while (end < utf8.size() && !is_sep(utf8[end]))
      end++;
    std::string part = utf8.substr(i, end - i);
    if (!part.empty() && part != ".") {
      if (!key.empty())
        key += '/';
      key += folded(part);
    }
    i = end + 1;
  }
  return key;
}

std::vector<std::string> name_problems(const std::vector<StoredName> &names) {
  std::vector<std::string> out;
  std::map<std::string, size_t> files;   // key of each file member: its first member
  std::map<std::string, size_t> folders; // key of each folder a member needs: the first such member
  std::vector<NameView> views;
  for (const StoredName &n : names)
    views.push_back(view_name(n));
  auto label = [&](size_t i) { return "member \"" + views[i].shown + "\""; };

  for (size_t i = 0; i < names.size(); i++) {
    const NameView &v = views[i];
    if (!v.problem.empty()) {
      out.push_back(label(i) + ": " + v.problem);
      continue;
    }
    std::string key = windows_name_key(v.shown);
    // Every folder on the path, and the folder entry itself.
    for (size_t p = key.find('/'); p != std::string::npos; p = key.find('/', p + 1))
      folders.emplace(key.substr(0, p), i);
    if (v.folder) {
      folders.emplace(key, i);
      continue;
    }
    auto [at, fresh] = files.emplace(key, i);
    if (!fresh) {
      size_t j = at->second;
      out.push_back(views[j].shown == v.shown
                        ? label(i) + " occurs twice: the second would overwrite the first"
                        : label(i) + " and member \"" + views[j].shown +
                              "\" name the same file on Windows, which ignores case");
    }
  }
  // A file where a folder must be: one of the two members cannot be created.
  for (const auto &[key, first] : files) {
    auto f = folders.find(key);
    if (f != folders.end())
      out.push_back(label(first) + " is a file, but member \"" + views[f->second].shown +
                    "\" needs a folder of that name");
  }
  return out;
}

} // namespace mvpack
