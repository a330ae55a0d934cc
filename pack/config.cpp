// What a package is configured with: the option flags and the configuration texts (one table
// each), the configuration block that carries the texts, and the configuration file that gives
// them.
#include "pack/pack.h"
#include "stub/config.h"
#include "stub/params.h"

#include <cstdio>

namespace mvpack {

const std::vector<TextSlot> &text_slots() {
  // The buffer sizes are the extractor's own: the texts are copied into ConfigStrings.
  static const std::vector<TextSlot> slots = {
      {"info-text", "information text", "TEXT", "shown by the Info button",
       sizeof(ConfigStrings::info), &ConfigTexts::info_text, &TextsUtf8::info_text},
      {"setup-command", "setup command", "CMD", "run after extraction, e.g. SETUP.EXE",
       sizeof(ConfigStrings::setup_cmd), &ConfigTexts::setup_command, &TextsUtf8::setup_command},
      {"second-command", "second command", "CMD", "stored, not used by the stub",
       sizeof(ConfigStrings::second_cmd), &ConfigTexts::second_command, &TextsUtf8::second_command},
      {"skipped", "skipped string", nullptr, nullptr, 0, &ConfigTexts::skipped, nullptr},
      {"dialog-text", "dialog text", "TEXT", "text of the main dialog",
       sizeof(ConfigStrings::dialog), &ConfigTexts::dialog_text, &TextsUtf8::dialog_text},
      {"title", "title text", "TEXT", "title; implies --has-title", sizeof(ConfigStrings::title),
       &ConfigTexts::title_text, &TextsUtf8::title_text},
      {"start-prompt", "start prompt", "TEXT", "shown before the main dialog",
       sizeof(ConfigStrings::prompt), &ConfigTexts::start_prompt, &TextsUtf8::start_prompt},
      {"build-info", "build information text", "TEXT", "shown for the command line -info",
       sizeof(ConfigStrings::build_info), &ConfigTexts::build_info, &TextsUtf8::build_info},
  };
  return slots;
}

const std::vector<FlagName> &flag_names() {
  static const std::vector<FlagName> names = {
      {"wait-for-helper", FLAG_WAIT_FOR_HELPER,
       "after setup, wait for the clean-up helper (see --helper)"},
      {"has-title", FLAG_HAS_TITLE, "the configuration block carries a title"},
      {"wait-mode", FLAG_WAIT_MODE, "wait for the user to confirm that setup has finished"},
      {"ask-password", FLAG_ASK_PASSWORD, "ask for the password before extracting"},
      {"auto-start", FLAG_AUTO_START, "start setup at once and close afterwards"},
      {"crc-skips-headers", FLAG_CRC_SKIPS_HEADERS,
       "the stub CRC starts at the first section header (set unless\n"
       "--crc-whole-file is given), so that signing leaves it valid"},
      {"spanned", FLAG_SPANNED, "the archive spans diskettes (implied by --span)"},
      {"info-ellipsis", FLAG_INFO_ELLIPSIS, "the Info button reads \"&Info...\""},
      {"stub-volumes", FLAG_STUB_VOLUMES, "volume files are named .EXE; disk 1's holds the stub"},
      {"shell-launch", FLAG_SHELL_LAUNCH, "with --resolve-shell: start setup through the shell"},
      {"resolve-shell", FLAG_RESOLVE_SHELL, "resolve the shell launcher at start-up"},
      {"title-as-caption", FLAG_TITLE_AS_CAPTION, "the main dialog's caption is the title"},
      {"prompt-asks", FLAG_PROMPT_ASKS, "the start prompt is a question"},
      {"prompt-ok-cancel", FLAG_PROMPT_OK_CANCEL,
       "with --prompt-asks: OK/Cancel instead of Yes/No"},
      {"exit-code", FLAG_EXIT_CODE,
       "end with the setup command's exit code; 1602 cancelled, 1603 failed"},
  };
  return names;
}

std::string describe_flags(uint32_t flags) {
  std::string s;
  uint32_t known = 0;
  for (const FlagName &f : flag_names()) {
    known |= f.mask;
    if (flags & f.mask)
      s += (s.empty() ? "" : " ") + std::string(f.name);
  }
  if (flags & ~known) {
    char bits[16];
    snprintf(bits, sizeof bits, "0x%08X", flags & ~known);
    s += (s.empty() ? "" : " ") + std::string("(unused bits ") + bits + ")";
  }
  return s.empty() ? "(none)" : s;
}

// ---- configuration block -----------------------------------------------------------------------

Bytes config_inflated(const ConfigTexts &t, uint32_t flags) {
  if (!(flags & FLAG_HAS_TITLE) && !t.title_text.empty())
    throw Error("a title text needs the has-title flag: without it the extractor steps over a "
                "single byte in the title's place");
  Bytes out;
  for (const TextSlot &s : text_slots()) {
    const std::string &v = t.*(s.stored);
    if (v.find('\0') != std::string::npos)
      throw Error(std::string(s.label) + " (" + s.key + ") contains a NUL byte");
    if (s.buffer && v.size() >= s.buffer)
      throw Error(std::string(s.label) + " (" + s.key + ") is " + std::to_string(v.size()) +
                  " bytes long; at most " + std::to_string(s.buffer - 1) + " fit");
    out.insert(out.end(), v.begin(), v.end());
    out.push_back(0);
  }
  if (out.size() > CONFIG_MAX_INFLATED)
    throw Error("the configuration block holds " + std::to_string(out.size()) + " bytes; at most " +
                std::to_string(CONFIG_MAX_INFLATED) + " fit");
  return out;
}

Bytes config_block(const ConfigTexts &t, uint32_t flags) {
  Bytes z = deflate_raw(config_inflated(t, flags), 9);
  if (z.size() > CONFIG_MAX_COMPRESSED)
    throw Error("the configuration block compresses to " + std::to_string(z.size()) +
                " bytes; at most " + std::to_string(CONFIG_MAX_COMPRESSED) +
                " fit (shorten the texts)");
  return z;
}

ConfigTexts parse_config(const Bytes &in, uint32_t flags) {
  ConfigTexts t;
  size_t p = 0;
  for (const TextSlot &s : text_slots()) {
    if (s.stored == &ConfigTexts::title_text && !(flags & FLAG_HAS_TITLE)) {
      if (p >= in.size())
        throw Error("configuration block ends before the title slot");
      p++; // one byte stepped over, whatever it holds
      continue;
    }
    size_t e = p;
    while (e < in.size() && in[e] != 0)
      e++;
    if (e >= in.size())
      throw Error(std::string("configuration block ends inside the ") + s.label);
    t.*(s.stored) = std::string((const char *)in.data() + p, e - p);
    p = e + 1;
  }
  return t;
}

// ---- configuration file ------------------------------------------------------------------------

namespace {

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A value as written after '=': outer double quotes dropped, "\n" and "\\" resolved; any other
// backslash stays (so Windows paths need no doubling).
std::string unescape(std::string raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == '\\')) {
      value += raw[i + 1] == 'n' ? '\n' : '\\';
      i++;
    } else {
      value += raw[i];
    }
  }
  return value;
}

std::optional<std::string> *given_text(TextsUtf8 &t, const std::string &key) {
  for (const TextSlot &s : text_slots())
    if (s.given && key == s.key)
      return &(t.*(s.given));
  return nullptr;
}

std::string known_keys() {
  std::string keys;
  for (const TextSlot &s : text_slots())
    if (s.given)
      keys += (keys.empty() ? "" : ", ") + std::string(s.key);
  return keys;
}

} // namespace

TextsUtf8 parse_config_file(const std::string &content) {
  TextsUtf8 t;
  size_t line_no = 0, p = 0;
  while (p <= content.size()) {
    size_t e = content.find('\n', p);
    if (e == std::string::npos)
      e = content.size();
    std::string line = trim(content.substr(p, e - p));
    p = e + 1;
    line_no++;
    if (line_no == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
      line = trim(line.substr(3));
    if (line.empty() || line[0] == '#')
      continue;
    std::string where = "configuration file line " + std::to_string(line_no) + ": ";
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw Error(where + "expected \"key = value\"");
    std::string key = trim(line.substr(0, eq));
    std::optional<std::string> *slot = given_text(t, key);
    if (!slot)
      throw Error(where + "unknown key \"" + key + "\" (known: " + known_keys() + ")");
    *slot = unescape(trim(line.substr(eq + 1)));
  }
  return t;
}

} // namespace mvpack
