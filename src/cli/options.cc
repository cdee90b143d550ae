#include "cli/options.h"

#include <getopt.h>

namespace usermaint {

namespace {

enum LongOnly : int {
  kJson = 256,
  kCheck,
  kWait,
  kUndoLog,
  kUndo,
};

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
    {"dry-run", no_argument, nullptr, 'n'},      {"list", no_argument, nullptr, 'l'},
    {"json", no_argument, nullptr, kJson},       {"check", no_argument, nullptr, kCheck},
    {"wait", no_argument, nullptr, kWait},       {"undo-log", required_argument, nullptr, kUndoLog},
    {"undo", required_argument, nullptr, kUndo}, {nullptr, 0, nullptr, 0},
};

// Arguments are permuted, so options after a plain argument still count; the leading ':'
// makes a missing argument come back as ':' rather than '?'.
constexpr const char* kShortOptions = ":hVnl";

constexpr std::string_view kTryHelp = "Try 'usermaint --help' for more information.\n";

// The option getopt_long has just refused: the whole argument for a long option (also one
// given a value it does not take), the one letter for a short one. A long option is always
// consumed whole, so it is the argument just passed; a short one inside a group leaves the
// scan on its argument.
std::string RefusedOption(char** argv, int optind_before, int optind_after) {
  if (optind_after > optind_before) {
    std::string_view arg = argv[optind_after - 1];
    if (arg.substr(0, 2) == "--") return std::string(arg);
  }
  return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  Options& options = line.options;
  opterr = 0;  // the messages are usermaint's own
  optind = 0;  // a fresh scan, also when called more than once (tests)
  for (;;) {
    int before = optind;
    int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case 'n':
        options.dry_run = true;
        break;
      case 'l':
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
        break;
      case kUndoLog:
        options.undo_log = optarg;
        break;
      case kUndo:
        options.undo = optarg;
        break;
      case ':':
        // A long option given a value it does not take ("--version=x") is refused as
        // unknown; some getopt_long forms report it as a missing argument.
        if (std::string refused = RefusedOption(argv, before, optind);
            refused.find('=') == std::string::npos) {
          line.error = "usermaint: option '" + refused + "' requires an argument\n" +
                       std::string(kTryHelp);
          return line;
        }
        [[fallthrough]];
      default:
        line.error = "usermaint: unrecognised option '" + RefusedOption(argv, before, optind) +
                     "'\n" + std::string(kTryHelp);
        return line;
    }
  }
  return line;
}

std::string_view UsageText() {
  return "Usage: usermaint [OPTION]...\n"
         "In the board's directory, reads \"config.dat\", purges idle users and NEWUSER\n"
         "placeholders from the main user file, demotes users whose raised level has run\n"
         "out and brings every conference user file in line with the main one, in place;\n"
         "with the log switch on, each purge is appended to \"maint.log\".\n"
         "\n"
         "  -n, --dry-run      do the whole run on the real files, change nothing on disk\n"
         "  -l, --list         after the screen, list every changed record and why\n"
         "      --json         print one JSON document (settings, changes, outcome) in\n"
         "                     place of the final screen\n"
         "      --check        check config.dat and every path it names; change nothing\n"
         "      --wait         wait for another run on this board to end, not exit 3\n"
         "      --undo-log FILE\n"
         "                     journal each change to FILE: a record's old and new bytes\n"
         "      --undo FILE    give back the changes journalled in FILE, newest first\n"
         "  -h, --help         show this help and exit\n"
         "  -V, --version      show the version and exit\n"
         "\n"
#ifdef _WIN32
         "On Windows the board's owner is not looked at: a run keeps the identity it\n"
         "was started with. The board is locked through its file \".usermaint.lock\".\n"
#else
         "Run as root on a board whose config.dat belongs to another user, usermaint\n"
         "takes that user's identity before it opens any other file.\n"
#endif
         "\n"
         "Exit status: 0 normal run; 1 config.dat missing or corrupted; 2 a run-time\n"
         "error stopped the run; 3 another run holds the board; 64 bad command line;\n"
         "128+N stopped by signal N.\n";
}

std::string_view VersionText() {
  return "usermaint 1.1\n"
         "Copyright (C) 2026 the usermaint developers.\n"
         "License MIT: the terms are in the LICENSE file installed with the documentation.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace usermaint
