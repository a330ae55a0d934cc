// The options of "mvpack build": one table, one row per option, drives the argument parser and
// the help text. The configuration texts and the option flags bring their own tables
// (text_slots(), flag_names()); their options are made from those rows, so a new text or flag
// needs no change here.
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
  TextsUtf8 texts;         // given on the command line; they win over the configuration file
  std::string config_file; // --config; empty: none
  bool help = false;       // --help: show the help text and build nothing
  bool progress = false;   // --progress: show progress on stderr even when it is no terminal
  bool quiet = false;      // --quiet: no progress and no closing line; warnings and errors only
};

// How an option's value is written.
enum class ValueKind {
  None, // a switch: "--no-crc"; "--no-crc=x" is refused
  Text, // any string, as given
  Size, // decimal; a k (1024) or m (1048576) behind it multiplies; at most 2^32 - 1
  Hex,  // hexadecimal, "0x" in front allowed; at most 2^32 - 1
};

// An option's value as the parser read it; number is set for Size and Hex.
struct OptionValue {
  std::string text;
  uint32_t number = 0;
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
};

// Every option of "mvpack build", in the order of the help text.
const std::vector<Option> &build_options();

// Reads the arguments after "build". Throws UsageError on an unknown option, a missing or
// malformed value, and an incomplete or contradictory request. Stops at --help.
BuildRequest parse_build_args(const std::vector<std::string> &args);

// The build options of a request: the texts of the configuration file, with those of the command
// line over them. Throws Error when the file cannot be read or parsed.
BuildOptions resolve(const BuildRequest &request);

// The whole help text of mvpack.
std::string help_text();

} // namespace mvpack
