#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "base/escaped_text.h"
#include "base/version.h"

namespace usermaint {

namespace {

// Every option, by the place of its row in kOptions.
enum Id : int {
  kHelp,
  kVersion,
  kDryRun,
  kList,
  kJson,
  kCheck,
  kWait,
  kUndoLog,
  kUndo,
  kDirectory,
  kMaxBlank,
  kMetrics,
  kIds,
};

constexpr unsigned Bit(Id id) { return 1u << id; }

// An option and the options it may be given with: the table of usermaint(8), row by row.
// It is symmetric: each pair is in both rows or in neither.
struct OptionRow {
  const char* name;  // the long name, as messages name the option
  int has_arg;
  int short_name;  // 0: none
  unsigned combines_with;
};

constexpr unsigned kAnyRunOption = Bit(kDryRun) | Bit(kList) | Bit(kJson) | Bit(kWait) |
                                   Bit(kUndoLog) | Bit(kDirectory) | Bit(kMaxBlank) | Bit(kMetrics);

constexpr std::array<OptionRow, kIds> kOptions = {{
    {"help", no_argument, 'h', 0},
    {"version", no_argument, 'V', 0},
    {"dry-run", no_argument, 'n', (kAnyRunOption & ~Bit(kDryRun) & ~Bit(kMetrics)) | Bit(kUndo)},
    {"list", no_argument, 'l', (kAnyRunOption & ~Bit(kList)) | Bit(kUndo)},
    {"json", no_argument, 0, (kAnyRunOption & ~Bit(kJson)) | Bit(kCheck)},
    {"check", no_argument, 0, Bit(kJson) | Bit(kWait) | Bit(kDirectory) | Bit(kUndoLog)},
    {"wait", optional_argument, 0, (kAnyRunOption & ~Bit(kWait)) | Bit(kCheck) | Bit(kUndo)},
    {"undo-log", required_argument, 0, (kAnyRunOption & ~Bit(kUndoLog)) | Bit(kCheck)},
    {"undo", required_argument, 0, Bit(kDryRun) | Bit(kList) | Bit(kWait) | Bit(kDirectory)},
    {"directory", required_argument, 'C',
     (kAnyRunOption & ~Bit(kDirectory)) | Bit(kCheck) | Bit(kUndo)},
    {"max-blank", required_argument, 0, kAnyRunOption & ~Bit(kMaxBlank)},
    // A real run's alone: a dry run, a check and an undo leave the last run's figures.
    {"metrics", required_argument, 0, kAnyRunOption & ~Bit(kMetrics) & ~Bit(kDryRun)},
}};

// getopt_long gives a short option's letter, or 256 + its Id for an option without one.
constexpr int kLongOnly = 256;

std::vector<option> LongOptions() {
  std::vector<option> options;
  for (int id = 0; id < kIds; ++id) {
    const OptionRow& row = kOptions[id];
    options.push_back(
        {row.name, row.has_arg, nullptr, row.short_name != 0 ? row.short_name : kLongOnly + id});
  }
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// The leading ':' makes a missing argument come back as ':' rather than '?'.
constexpr const char* kShortOptions = ":hVnlC:";

int IdOf(int code) {
  if (code >= kLongOnly) return code - kLongOnly;
  for (int id = 0; id < kIds; ++id)
    if (kOptions[id].short_name == code) return id;
  return -1;
}

std::string Named(int id) { return std::string("--") + kOptions[id].name; }

constexpr std::string_view kTryHelp = "Try 'usermaint --help' for more information.\n";

std::string UsageError(const std::string& line) {
  return "usermaint: " + line + "\n" + std::string(kTryHelp);
}

// The option getopt_long has just refused: the whole argument for a long option (also one
// given a value it does not take), the one letter for a short one. A long option is always
// consumed whole, so it is the argument just passed; a short one inside a group leaves the
// scan on its argument.
std::string RefusedOption(char** argv, int optind_before, int optind_after) {
  if (optind_after > optind_before) {
    std::string_view arg = argv[optind_after - 1];
    if (arg.substr(0, 2) == "--") return EscapedText(arg);
  }
  return EscapedText(std::string("-") + static_cast<char>(optopt));
}

// PERCENT of --max-blank: a whole number from 0 to 100, in digits alone.
std::optional<int> Percent(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 100) return std::nullopt;
  return value;
}

// SECONDS of --wait=SECONDS: decimal digits alone.
std::optional<unsigned> Seconds(std::string_view text) {
  unsigned seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      text.front() < '0' || text.front() > '9')
    return std::nullopt;
  return seconds;
}

// Stores the option's value; an empty text when it is taken, otherwise the error line.
std::string Take(Options& options, int id, const char* value) {
  switch (id) {
    case kHelp:
      options.help = true;
      break;
    case kVersion:
      options.version = true;
      break;
    case kDryRun:
      options.dry_run = true;
      break;
    case kList:
      options.list = true;
      break;
    case kJson:
      options.json = true;
      break;
    case kCheck:
      options.check = true;
      break;
    case kWait:
      options.wait = true;
      if (value) {  // given only as --wait=SECONDS
        options.wait_seconds = Seconds(value);
        if (!options.wait_seconds)
          return "invalid argument '" + EscapedText(value) +
                 "' for '--wait': a whole number of seconds is needed";
      }
      break;
    case kUndoLog:
    case kUndo:
    case kMetrics:
      // An empty file name would read as the option not given.
      if (*value == '\0')
        return "invalid argument '' for '" + Named(id) + "': a file name is needed";
      (id == kUndo ? options.undo : id == kMetrics ? options.metrics : options.undo_log) = value;
      break;
    case kDirectory:
      options.directory = value;
      break;
    case kMaxBlank:
      options.max_blank = Percent(value);
      if (!options.max_blank)
        return "invalid argument '" + EscapedText(value) +
               "' for '--max-blank': a whole number from 0 to 100 is needed";
      break;
  }
  return {};
}

// The first pair of options, in the order given, that the table does not let combine.
std::string Uncombined(const std::vector<int>& given) {
  for (size_t later = 1; later < given.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      if (kOptions[given[later]].combines_with & Bit(static_cast<Id>(given[earlier]))) continue;
      return "option '" + Named(given[later]) + "' cannot be used with '" + Named(given[earlier]) +
             "'";
    }
  }
  return {};
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  static const std::vector<option> long_options = LongOptions();
  CommandLine line;
  std::vector<int> given;  // each option once, in the order first given
  opterr = 0;              // the messages are usermaint's own
  optind = 0;              // a fresh scan, also when called more than once (tests)
  for (;;) {
    int before = optind;
    int code = getopt_long(argc, argv, kShortOptions, long_options.data(), nullptr);
    if (code == -1) break;
    // A long option given a value it does not take ("--version=x") is refused as unknown;
    // some getopt_long forms report it as a missing argument.
    if (code == ':') {
      if (std::string refused = RefusedOption(argv, before, optind);
          refused.find('=') == std::string::npos) {
        line.error = UsageError("option '" + refused + "' requires an argument");
        return line;
      }
    }
    int id = code == ':' ? -1 : IdOf(code);
    if (id < 0) {
      line.error = UsageError("unrecognised option '" + RefusedOption(argv, before, optind) + "'");
      return line;
    }
    bool again = std::find(given.begin(), given.end(), id) != given.end();
    // A second value would silently replace the first.
    if (again && kOptions[id].has_arg == required_argument) {
      line.error = UsageError("option '" + Named(id) + "' given twice");
      return line;
    }
    if (!again) given.push_back(id);
    if (std::string error = Take(line.options, id, optarg); !error.empty()) {
      line.error = UsageError(error);
      return line;
    }
  }
  // getopt_long has moved every plain word, and all after "--", to the end.
  if (optind < argc) {
    line.error = UsageError("extra operand '" + EscapedText(argv[optind]) + "'");
    return line;
  }
  if (std::string error = Uncombined(given); !error.empty()) line.error = UsageError(error);
  return line;
}

std::string_view UsageText() {
  return "Usage: usermaint [OPTION]...\n"
         "In the board's directory, reads \"config.dat\", purges idle users and NEWUSER\n"
         "placeholders, demotes users whose raised level has run out and brings every\n"
         "conference user file in line with the main one; logs purges to \"maint.log\".\n"
         "\n"
         "  -C, --directory=DIR   work in the board directory DIR, as if started there\n"
         "  -n, --dry-run         do the whole run on the real files, change nothing\n"
         "  -l, --list            after the screen, list every changed record and why\n"
         "      --json            print one JSON document in place of the final screen\n"
         "      --max-blank=PERCENT  stop before the conference pass if it would blank\n"
         "                        more than PERCENT% of a conference file's named records\n"
         "      --undo-log FILE   journal each change to FILE: its old and new bytes\n"
         "      --undo FILE       give back the newest run journalled in FILE\n"
         "      --metrics=FILE    write the figures of the run to FILE for monitoring\n"
         "      --check           check config.dat and the paths it names; change nothing\n"
         "      --wait[=SECONDS]  wait for the run holding the board, at most SECONDS\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the version and exit\n"
         "\n"
         "Plain words, and options that do not combine (see usermaint(8)), are refused.\n"
#ifdef _WIN32
         "On Windows a run keeps its own identity; the board's lock is \".usermaint.lock\".\n"
#else
         "Run as root, usermaint takes the identity of the board's owner first.\n"
#endif
         "\n"
         "Exit status: 0 normal run; 1 config.dat missing or corrupted; 2 a run-time\n"
         "error; 3 another run holds the board; 64 bad command line; 128+N signal N.\n";
}

std::string_view VersionText() {
  return "usermaint " USERMAINT_VERSION
         "\n"
         "Copyright (C) 2026 the usermaint developers.\n"
         "License MIT: the terms are in the LICENSE file installed with the documentation.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace usermaint
