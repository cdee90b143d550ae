// The command line: GNU-style options, read with getopt_long. Every argument is an option or
// an option's value: a plain word (also one after "--") is refused, as is a combination of
// options that usermaint(8)'s table does not list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace usermaint {

struct Options {
  bool help = false;                     // -h, --help
  bool version = false;                  // -V, --version
  bool dry_run = false;                  // -n, --dry-run: change nothing on disk
  bool list = false;                     // -l, --list: one line per changed record after the screen
  bool json = false;                     // --json: one JSON document in place of the screen dump
  bool check = false;                    // --check: check config.dat and its paths, change nothing
  bool wait = false;                     // --wait: wait for the board lock instead of giving up
  std::optional<unsigned> wait_seconds;  // --wait=SECONDS: but give up after SECONDS
  std::string undo_log;                  // --undo-log FILE: journal every change to FILE
  std::string undo;                      // --undo FILE: give back the changes journalled in FILE
  std::optional<std::string> directory;  // -C DIR, --directory=DIR: the board's directory
  std::optional<int> max_blank;          // --max-blank=PERCENT, 0 to 100
  std::string metrics;                   // --metrics=FILE: the run's figures, at its end
};

struct CommandLine {
  Options options;
  // Empty when the command line is good; otherwise the lines for standard error, after
  // which the program exits with status 64 touching nothing.
  std::string error;
};

CommandLine ParseCommandLine(int argc, char** argv);

// The --help text: every option, one screen.
std::string_view UsageText();
// The --version text: the version, the copyright and the licence, in the GNU form.
std::string_view VersionText();

}  // namespace usermaint
