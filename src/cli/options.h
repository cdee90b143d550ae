// The command line: GNU-style options, read with getopt_long. Arguments that do not begin
// with '-' are ignored, so a scheduled job that passes one keeps working.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace usermaint {

struct Options {
  bool help = false;     // -h, --help
  bool version = false;  // -V, --version
  bool dry_run = false;  // -n, --dry-run: change nothing on disk
  bool list = false;     // -l, --list: one line per changed record after the screen
  bool json = false;     // --json: one JSON document in place of the screen dump
  bool check = false;    // --check: check config.dat and its paths, change nothing
  bool wait = false;     // --wait: wait for the board lock instead of giving up
  std::string undo_log;  // --undo-log FILE: journal every change to FILE
  std::string undo;      // --undo FILE: give back the changes journalled in FILE
};

struct CommandLine {
  Options options;
  // Empty when the command line is good; otherwise the lines for standard error, after
  // which the program exits with kExitUsage touching nothing.
  std::string error;
};

CommandLine ParseCommandLine(int argc, char** argv);

// The --help text: every option, one screen.
std::string_view UsageText();
// The --version text: the version, the copyright and the licence, in the GNU form.
std::string_view VersionText();

}  // namespace usermaint
