// The options of "mvpack build": one table, one row per option, drives the argument parser, the
// keys of package description files (pack/ini.h) and the help text. The configuration texts and
// the option flags bring their own tables (text_slots(), flag_names()); their options are made
// from those rows, so a new text or flag needs no change here.
#pragma once
#include "pack/pack.h"

#include <functional>
#include <string>
#include <vector>

namespace mvpack {

// Wrong use of the command line (exit status 2), as opposed to a build that failed.
struct UsageError : Error {
  using Error::Error;
};

// What "mvpack build" was asked to do, before the configuration file is read.
struct BuildRequest {
  BuildOptions build;      // texts still empty; see resolve()
  TextsUtf8 texts;         // given as options; they win over the configuration file
  std::string config_file; // --config; empty: none
  std::string from;        // the description file (--from, or the one plain argument); empty: none
  bool help = false;       // --help: show the help text and build nothing
  bool progress = false;   // --progress: show progress on stderr even when it is no terminal
  bool quiet = false;      // --quiet: no progress and no closing line; warnings and errors only
};

// How an option's value is written.
enum class ValueKind {
  None, // a switch: "--no-crc" turns it on; "--no-crc=no" leaves it off (yes/no, on/off, 1/0)
  Text, // any string, as given
  Path, // a file or folder; in a description file relative to the file's folder
  Size, // decimal; a k (1024) or m (1048576) behind it multiplies; at most 2^32 - 1
  Hex,  // hexadecimal, "0x" in front allowed; at most 2^32 - 1
  Pair, // "KEY=VALUE", may be given several times; in a description file a section of its own
};

// An option's value as the parser read it; number is set for Size and Hex, key for Pair (text
// is then the value).
struct OptionValue {
  std::string text;
  uint32_t number = 0;
  std::string key;
};

// Where an option is listed in the help text.
enum class HelpSection { Hidden, Files, Texts, Flags, More };

struct Option {
  std::string name; // "--" + name on the command line
  char letter = 0;  // "-" + letter as a short form; 0: none
  ValueKind kind = ValueKind::None;
  std::string value_name; // placeholder in the help text: "FILE"
  HelpSection section = HelpSection::Hidden;
  std::string help; // help text; '\n' starts a continuation line
  // Stores the value. Throws UsageError when the value cannot be used.
  std::function<void(BuildRequest &, const OptionValue &)> apply;
  // Why a description file may not give the option (the password, say); empty: it may.
  std::string not_in_file;
  // Options of one group fill the same place (--dir and --zip: the input); one given on the
  // command line replaces any of its group that a description file gives. Empty: none.
  std::string group;
};

// One option as given, on the command line or in a description file.
struct Setting {
  const Option *option = nullptr;
  OptionValue value;
  bool on = true;    // a switch given as "no"
  std::string where; // "FILE:LINE" in a description file; empty on the command line
};

// Every option of "mvpack build", in the order of the help text.
const std::vector<Option> &build_options();
// The option of a name (without "--"); null when there is none.
const Option *option_named(const std::string &name);
// Reads a value of the option's kind. shown names it in errors ("--span", "FILE:LINE: span").
// Throws UsageError.
OptionValue read_value(const Option &o, const std::string &text, const std::string &shown);
// A switch's value: yes/no, true/false, on/off, 1/0 in any case. Throws UsageError.
bool read_switch(const std::string &text, const std::string &shown);

// Reads the arguments after "build", and the description file they name: its settings first,
// then those of the command line, which replace the file's for the same option (or group; for a
// Pair option, the same key). Throws UsageError on an unknown option, a missing or malformed
// value, and an incomplete or contradictory request; Error when the description file cannot be
// read or holds a mistake (naming its file and line). Stops at --help.
BuildRequest parse_build_args(const std::vector<std::string> &args);

// The build options of a request: the texts of the configuration file, with those of the command
// line over them. Throws Error when the file cannot be read or parsed.
BuildOptions resolve(const BuildRequest &request);

// The whole help text of mvpack.
std::string help_text();

} // namespace mvpack
