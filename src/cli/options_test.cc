#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace usermaint {
namespace {

// Takes the words by value because argv needs writable strings that live through the call. The
// pointers are collected only after the program name is inserted, since the insert moves the
// strings. The closing null is not counted: {"-n"} gives argc 2 and three pointers.
CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "usermaint");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

std::string Refusal(const std::string& first_line) {
  return "usermaint: " + first_line + "\nTry 'usermaint --help' for more information.\n";
}

TEST(CommandLine, ReadsEveryOptionInBothForms) {
  Options o =
      Parse({"-n", "--list", "--wait", "--undo-log=j1", "-C", "/bbs", "--max-blank=50"}).options;
  EXPECT_TRUE(o.dry_run && o.list && o.wait);
  EXPECT_EQ(o.undo_log, "j1");
  EXPECT_EQ(o.directory, "/bbs");
  EXPECT_EQ(o.max_blank, 50);
  Options undo = Parse({"--undo", "j2", "--directory=/bbs", "-nl"}).options;
  EXPECT_TRUE(undo.dry_run && undo.list);
  EXPECT_EQ(undo.undo, "j2");
  EXPECT_EQ(undo.directory, "/bbs");
  Options check = Parse({"--check", "--json", "-C/x"}).options;
  EXPECT_TRUE(check.check && check.json);
  EXPECT_EQ(check.directory, "/x");
  EXPECT_TRUE(Parse({"-h"}).options.help);
  EXPECT_TRUE(Parse({"--version"}).options.version);
  Options plain = Parse({}).options;
  EXPECT_FALSE(plain.directory || plain.max_blank || plain.dry_run);
}

TEST(CommandLine, MaxBlankTakesAWholeNumberFrom0To100) {
  for (const char* good : {"0", "1", "50", "100", "007"})
    EXPECT_EQ(Parse({std::string("--max-blank=") + good}).error, "") << good;
  // Zero must come back as a given value, distinct from the nullopt of an option not given: it is
  // a limit, not the absence of one.
  EXPECT_EQ(Parse({"--max-blank", "0"}).options.max_blank, 0);
  EXPECT_EQ(Parse({"--max-blank=100"}).options.max_blank, 100);
  // Several of these would pass a looser number reader: strtol skips the blank in " 5" and stops
  // quietly at the % of "50%", and "1e2" is 100 to a floating-point reader. 101 is the first value
  // above the range.
  for (const char* bad : {"101", "-1", "", "50%", " 5", "5 ", "0x10", "1e2", "2.5", "1000"}) {
    EXPECT_EQ(Parse({std::string("--max-blank=") + bad}).error,
              Refusal(std::string("invalid argument '") + bad +
                      "' for '--max-blank': a whole number from 0 to 100 is needed"))
        << bad;
  }
}

// An empty file name would read as the option not given: a plain run in place of an undo,
// or a run without its journal.
TEST(CommandLine, AnEmptyFileNameIsRefused) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--undo="}, {"--undo", ""}, {"--undo-log="}, {"--undo-log", ""}}) {
    // The message names the option alone: "--undo=" is cut at the equals sign, while "--undo" has
    // none, so find gives npos and substr keeps the whole word.
    std::string option = args[0].substr(0, args[0].find('='));
    EXPECT_EQ(Parse(args).error,
              Refusal("invalid argument '' for '" + option + "': a file name is needed"))
        << args[0];
  }
}

TEST(CommandLine, EveryPlainWordIsRefusedAlsoAfterDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // With several plain words the first is named, even when an option stands between them. Control
  // bytes are spelled out, ESC as \x1B and a line feed as \n, so that a word echoed to a terminal
  // cannot act on it or break the message's line.
  const Case cases[] = {
      {{"dry-run"}, "extra operand 'dry-run'"},
      {{"-n", "/other/board"}, "extra operand '/other/board'"},
      {{"--", "--dry-run"}, "extra operand '--dry-run'"},
      {{"-n", "--", "-l"}, "extra operand '-l'"},
      {{"first", "-n", "second"}, "extra operand 'first'"},
      {{"-"}, "extra operand '-'"},
      {{""}, "extra operand ''"},
      // The option's value is its own, the next word is not: --wait takes its seconds only
      // after an equals sign.
      {{"--wait", "30"}, "extra operand '30'"},
      {{"bad\x1b[31m\n"}, "extra operand 'bad\\x1B[31m\\n'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args).error, Refusal(c.first_line)) << c.args[0];
  EXPECT_EQ(Parse({"--undo-log", "dry-run"}).error, "");  // an option's value
}

TEST(CommandLine, WaitTakesSecondsOnlyAfterAnEqualsSign) {
  Options plain = Parse({"--wait"}).options;
  EXPECT_TRUE(plain.wait);
  EXPECT_EQ(plain.wait_seconds, std::nullopt);
  Options timed = Parse({"--wait=30"}).options;
  EXPECT_TRUE(timed.wait);
  EXPECT_EQ(timed.wait_seconds, 30u);
  EXPECT_EQ(Parse({"--wait=0"}).options.wait_seconds, 0u);
  // The sign in "+5" and the blank in " 5" are refused although strtoul takes both; 99999999999 is
  // above 4294967295, the most a 32-bit unsigned holds.
  for (const char* bad : {"--wait=", "--wait=x", "--wait=-1", "--wait=+5", "--wait=1.5",
                          "--wait= 5", "--wait=99999999999"}) {
    std::string seconds = std::string(bad).substr(7);
    EXPECT_EQ(Parse({bad}).error, Refusal("invalid argument '" + seconds +
                                          "' for '--wait': a whole number of seconds is needed"))
        << bad;
  }
}

TEST(CommandLine, RefusesNearMissesNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // An unknown long option is quoted as typed, but from a cluster of short ones only the bad
  // letter is named: -nX gives -X. An option that takes a value may be given once, even if the
  // value is the same or the spelling differs: -C and then --directory counts as twice.
  const Case cases[] = {
      {{"--dryrun"}, "unrecognised option '--dryrun'"},
      {{"-x"}, "unrecognised option '-x'"},
      {{"--version=x"}, "unrecognised option '--version=x'"},
      {{"--list=3"}, "unrecognised option '--list=3'"},
      {{"-nX"}, "unrecognised option '-X'"},
      {{"-Xn"}, "unrecognised option '-X'"},
      {{"--json", "-Xn"}, "unrecognised option '-X'"},
      {{"-n", "--bogus", "-l"}, "unrecognised option '--bogus'"},
      {{"--undo-log"}, "option '--undo-log' requires an argument"},
      {{"-C"}, "option '-C' requires an argument"},
      {{"--d"}, "unrecognised option '--d'"},  // --dry-run or --directory
      {{"--\x1b]0;x\a"}, "unrecognised option '--\\x1B]0;x\\x07'"},
      {{"--undo-log=a", "--undo-log=b"}, "option '--undo-log' given twice"},
      {{"-C", "a", "--directory=b"}, "option '--directory' given twice"},
      {{"--max-blank=5", "--max-blank=5"}, "option '--max-blank' given twice"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args).error, Refusal(c.first_line)) << c.args[0];
  EXPECT_EQ(Parse({"-n", "-n", "--list", "-l"}).error, "");  // a switch given twice is one
}

// Each option as a command line gives it, with a value where it takes one.
const std::vector<std::vector<std::string>> kEveryOption = {
    {"--help"},
    {"--version"},
    {"--dry-run"},
    {"--list"},
    {"--json"},
    {"--check"},
    {"--wait"},
    {"--undo-log", "j"},
    {"--undo", "j"},
    {"--directory", "d"},
    {"--max-blank", "50"},
};

bool Combine(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> args = a;
  args.insert(args.end(), b.begin(), b.end());
  return Parse(args).error.empty();
}

// Compares each ordered pair of different options with its reverse, 110 pairs from 11 options,
// without saying which combine; the table in the next test does that. Each option is first tried
// alone, so that a refusal in a pair is due to the pair.
TEST(CommandLine, OptionsCombineBothWaysRoundOrNeither) {
  for (const auto& a : kEveryOption) {
    EXPECT_TRUE(Combine(a, {})) << a[0];
    for (const auto& b : kEveryOption) {
      if (a == b) continue;
      EXPECT_EQ(Combine(a, b), Combine(b, a)) << a[0] << " " << b[0];
    }
  }
}

TEST(CommandLine, RefusesCombinationsNamingBothOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // empty: they combine
  };
  const Case cases[] = {
      {{"--undo", "x", "--undo-log", "y"}, "option '--undo-log' cannot be used with '--undo'"},
      {{"--undo-log", "y", "--undo", "x"}, "option '--undo' cannot be used with '--undo-log'"},
      {{"--check", "-n"}, "option '--dry-run' cannot be used with '--check'"},
      {{"--check", "--list"}, "option '--list' cannot be used with '--check'"},
      {{"--check", "--max-blank=5"}, "option '--max-blank' cannot be used with '--check'"},
      {{"--check", "--undo=j"}, "option '--undo' cannot be used with '--check'"},
      {{"--undo=j", "--json"}, "option '--json' cannot be used with '--undo'"},
      {{"--undo=j", "--max-blank=5"}, "option '--max-blank' cannot be used with '--undo'"},
      {{"-h", "-n"}, "option '--dry-run' cannot be used with '--help'"},
      {{"-C", "/bbs", "--version"}, "option '--version' cannot be used with '--directory'"},
      {{"-h", "-V"}, "option '--version' cannot be used with '--help'"},
      // Named by the first pair met in the order given.
      {{"-n", "--check", "--undo=j"}, "option '--check' cannot be used with '--dry-run'"},
      {{"--check", "--json", "-C", "d", "--wait"}, ""},
      {{"--check", "--undo-log=j", "--json"}, ""},
      {{"-n", "-l", "--wait", "--undo-log=j", "--max-blank=0", "-C", "d"}, ""},
      {{"-n", "--json", "-l", "--wait", "--undo-log=j", "--max-blank=100", "-C", "d"}, ""},
      {{"--undo=j", "-n", "-l", "--wait", "-C", "d"}, ""},
  };
  for (const Case& c : cases) {
    std::string error = Parse(c.args).error;
    EXPECT_EQ(error, c.first_line.empty() ? "" : Refusal(c.first_line)) << c.args[0];
  }
}

}  // namespace
}  // namespace usermaint
