// mvpack: the package builder's command line.
#include "pack/pack.h"
#include "stub/params.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

const char *kHelp = R"(mvpack - builds self-extracting setup packages for 32-bit Windows

Usage:
  mvpack build --stub STUB.EXE (--dir FOLDER | --zip ARCHIVE.ZIP) -o PACKAGE.EXE [options]
  mvpack info PACKAGE.EXE
  mvpack help

build
  Writes PACKAGE.EXE: the stub, the configuration block (the texts below) and a ZIP archive.
  The package stays a valid ZIP file. With --dir every file below FOLDER is packed (sorted,
  deflated, names in code page 850); with --zip an existing single-file archive is used as it
  is. The result is written under a temporary name and renamed when complete.

  Input and output:
    --stub FILE            the stub program (stub.exe)
    --dir FOLDER           pack this folder
    --zip FILE             pack this ZIP archive
    -o, --output PATH      the package file (with --span: a folder for the diskette set)

  Texts (UTF-8; line breaks become CR LF; stored in code page 1252):
    --info-text TEXT       shown by the Info button            (at most 515 bytes)
    --setup-command CMD    run after extraction, e.g. SETUP.EXE (at most 64 bytes)
    --second-command CMD   stored, not used by the stub         (at most 64 bytes)
    --dialog-text TEXT     text of the main dialog              (at most 256 bytes)
    --title TEXT           title; implies --has-title           (at most 64 bytes)
    --start-prompt TEXT    shown before the main dialog         (at most 513 bytes)
    --build-info TEXT      shown for the command line -info     (at most 511 bytes)
    --config FILE          texts from a file of "key = value" lines; keys are the option
                           names above without "--" (title for --title); "\n" in a value is
                           a line break, "\\" a backslash; '#' starts a comment line.
                           Options given on the command line win over the file.
    --no-config            no configuration block at all (all texts empty)

  Option flags (each sets one bit; --flags HEX sets raw bits as well):
    --wait-for-helper      after setup, wait for the clean-up helper (see --helper)
    --has-title            the configuration block carries a title
    --wait-mode            wait for the user to confirm that setup has finished
    --ask-password         ask for the password before extracting
    --auto-start           start setup at once and close afterwards
    --crc-skips-headers    the stub CRC starts at the first section header
    --spanned              the archive spans diskettes (implied by --span)
    --info-ellipsis        the Info button reads "&Info..."
    --stub-volumes         volume files are named .EXE; disk 1's holds the stub
    --shell-launch         with --resolve-shell: start setup through the shell
    --resolve-shell        resolve the shell launcher at start-up
    --title-as-caption     the main dialog's caption is the title
    --prompt-asks          the start prompt is a question
    --prompt-ok-cancel     with --prompt-asks: OK/Cancel instead of Yes/No
    --flags HEX            raw flag bits, ORed with the named ones

  More:
    --helper NAME          clean-up helper's base name, e.g. _ISDEL (at most 9 bytes)
    --password PW          encrypt every member (traditional ZIP encryption);
                           implies --ask-password; at most 254 characters
    --span SIZE            write a diskette set into the folder given by -o: disk1/, disk2/,
                           ... each with its volume file and a .windows-label file holding
                           the label "PKBACK# 001", ... SIZE is the room on one diskette in
                           bytes (suffix k = 1024, m = 1048576), e.g. 1457664
    --volume-name NAME     base name of the volume files with --span (default SETUP)
    --incomplete           complete marker 0 (the stub refuses to run; for testing)
    --no-crc               stub CRC 0 (no integrity check)
    --no-end-check         end record offset 0 (no end-record check)
    --total-size N         total size field instead of the members' sum

info
  Prints the parameter block, the option flags by name and the configuration texts of a
  package, and checks the stub CRC, the end record and the archive the way the stub reads
  them.

Exit status: 0 success, 1 failure (message on stderr), 2 wrong usage.
)";

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint64_t parse_number(const std::string &s, int base, const std::string &opt) {
  std::string digits = s;
  uint64_t mul = 1;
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
    throw Usage(opt + ": not a number: \"" + s + "\"");
  uint64_t v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9')               ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0)
      throw Usage(opt + ": not a number: \"" + s + "\"");
    v = v * base + d;
  }
  v *= mul;
  if (v > 0xFFFFFFFFu)
    throw Usage(opt + ": value too large: \"" + s + "\"");
  return v;
}

int cmd_build(const std::vector<std::string> &args) {
  mvpack::BuildOptions o;
  mvpack::TextsUtf8 cli;
  std::string config_file;
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = args[i], value;
    bool has_inline = false;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_inline = true;
    }
    auto val = [&]() -> std::string {
      if (has_inline)
        return value;
      if (i + 1 >= args.size())
        throw Usage(a + " needs a value");
      return args[++i];
    };
    bool flag_done = false;
    for (const mvpack::FlagName &f : mvpack::flag_names()) {
      if (a == std::string("--") + f.name) {
        if (has_inline)
          throw Usage(a + " takes no value");
        o.flags |= f.mask;
        flag_done = true;
      }
    }
    if (flag_done)
      continue;
    if (a == "--stub")
      o.stub_path = val();
    else if (a == "--dir")
      o.input_dir = val();
    else if (a == "--zip")
      o.input_zip = val();
    else if (a == "-o" || a == "--output")
      o.output = val();
    else if (a == "--info-text")
      cli.info_text = val();
    else if (a == "--setup-command")
      cli.setup_command = val();
    else if (a == "--second-command")
      cli.second_command = val();
    else if (a == "--dialog-text")
      cli.dialog_text = val();
    else if (a == "--title")
      cli.title_text = val();
    else if (a == "--start-prompt")
      cli.start_prompt = val();
    else if (a == "--build-info")
      cli.build_info = val();
    else if (a == "--config")
      config_file = val();
    else if (a == "--no-config")
      o.no_config = true;
    else if (a == "--flags")
      o.flags |= (uint32_t)parse_number(val(), 16, a);
    else if (a == "--helper")
      o.helper_name = val();
    else if (a == "--password") {
      o.password = val();
      if (o.password.empty())
        throw Usage("--password needs a non-empty password");
    } else if (a == "--span") {
      o.span_size = (uint32_t)parse_number(val(), 10, a);
      if (o.span_size == 0)
        throw Usage("--span needs a size above 0");
    } else if (a == "--volume-name")
      o.volume_name = val();
    else if (a == "--incomplete")
      o.incomplete = true;
    else if (a == "--no-crc")
      o.crc_off = true;
    else if (a == "--no-end-check")
      o.end_record_check = false;
    else if (a == "--total-size")
      o.total_size_override = (uint32_t)parse_number(val(), 10, a);
    else if (a == "-h" || a == "--help") {
      fputs(kHelp, stdout);
      return 0;
    } else
      throw Usage("unknown option \"" + a + "\"");
  }
  if (o.stub_path.empty())
    throw Usage("missing --stub");
  if (o.input_dir.empty() == o.input_zip.empty())
    throw Usage("give exactly one of --dir and --zip");
  if (o.output.empty())
    throw Usage("missing -o");
  if (o.no_config &&
      (!config_file.empty() || cli.info_text || cli.setup_command || cli.second_command ||
       cli.dialog_text || cli.title_text || cli.start_prompt || cli.build_info))
    throw Usage("--no-config cannot be combined with texts");

  if (!config_file.empty()) {
    mvpack::Bytes raw = mvpack::read_file(config_file);
    try {
      o.texts = mvpack::parse_config_file(std::string(raw.begin(), raw.end()));
    } catch (const mvpack::Error &e) {
      throw mvpack::Error("\"" + config_file + "\": " + e.what());
    }
  }
  auto take = [](std::optional<std::string> &dst, const std::optional<std::string> &src) {
    if (src)
      dst = src;
  };
  take(o.texts.info_text, cli.info_text);
  take(o.texts.setup_command, cli.setup_command);
  take(o.texts.second_command, cli.second_command);
  take(o.texts.dialog_text, cli.dialog_text);
  take(o.texts.title_text, cli.title_text);
  take(o.texts.start_prompt, cli.start_prompt);
  take(o.texts.build_info, cli.build_info);

  mvpack::BuildResult r = mvpack::build(o);
  for (const std::string &w : r.warnings)
    fprintf(stderr, "mvpack: warning: %s\n", w.c_str());
  if (r.disks)
    printf("mvpack: wrote %u disks to %s (%zu members, %zu bytes)\n", r.disks, o.output.c_str(),
           r.members, r.bytes);
  else
    printf("mvpack: wrote %s (%zu members, %zu bytes)\n", o.output.c_str(), r.members, r.bytes);
  return 0;
}

int cmd_info(const std::vector<std::string> &args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() != 1)
    throw Usage("info takes one package file");
  mvpack::Report r = mvpack::inspect(mvpack::read_file(args[0]));
  fputs(r.text.c_str(), stdout);
  if (!r.ok) {
    for (const std::string &p : r.problems)
      fprintf(stderr, "mvpack: %s: %s\n", args[0].c_str(), p.c_str());
    return 1;
  }
  return 0;
}

int run(const std::vector<std::string> &argv) {
  try {
    if (argv.empty())
      throw Usage("no command given");
    const std::string &cmd = argv[0];
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    if (cmd == "help" || cmd == "-h" || cmd == "--help") {
      fputs(kHelp, stdout);
      return 0;
    }
    if (cmd == "build")
      return cmd_build(rest);
    if (cmd == "info")
      return cmd_info(rest);
    throw Usage("unknown command \"" + cmd + "\"");
  } catch (const Usage &u) {
    fprintf(stderr, "mvpack: %s\nTry \"mvpack --help\".\n", u.what());
    return 2;
  } catch (const mvpack::Error &e) {
    fprintf(stderr, "mvpack: error: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    fprintf(stderr, "mvpack: error: %s\n", e.what());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // Take the arguments as UTF-16 and hand them on as UTF-8, whatever the ANSI code page is.
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; w && i < n; i++) {
    int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(len > 0 ? len - 1 : 0, '\0');
    if (len > 1)
      WideCharToMultiByte(CP_UTF8, 0, w[i], -1, &s[0], len, nullptr, nullptr);
    args.push_back(s);
  }
  if (w)
    LocalFree(w);
#else
  for (int i = 1; i < argc; i++)
    args.push_back(argv[i]);
#endif
  return run(args);
}
