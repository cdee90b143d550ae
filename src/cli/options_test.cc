#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace usermaint {
namespace {

CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "usermaint");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLine, ReadsEveryOptionInBothForms) {
  Options o = Parse({"-n", "--list", "--json", "--check", "--wait", "--undo-log=j1", "--undo", "j2",
                     "-h", "--version"})
                  .options;
  EXPECT_TRUE(o.dry_run && o.list && o.json && o.check && o.wait && o.help && o.version);
  EXPECT_EQ(o.undo_log, "j1");
  EXPECT_EQ(o.undo, "j2");
  Options grouped = Parse({"-nl", "-V"}).options;
  EXPECT_TRUE(grouped.dry_run && grouped.list && grouped.version);
}

TEST(CommandLine, PlainArgumentsAreIgnoredAndDoubleDashEndsTheOptions) {
  CommandLine line = Parse({"nightly", "-n", "--", "--dryrun", "-x"});
  EXPECT_EQ(line.error, "");
  EXPECT_TRUE(line.options.dry_run);
  EXPECT_FALSE(Parse({"board"}).options.dry_run);
}

TEST(CommandLine, RefusesNearMissesNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--dryrun"}, "usermaint: unrecognised option '--dryrun'"},
      {{"-x"}, "usermaint: unrecognised option '-x'"},
      {{"--version=x"}, "usermaint: unrecognised option '--version=x'"},
      {{"--list=3"}, "usermaint: unrecognised option '--list=3'"},
      {{"-nX"}, "usermaint: unrecognised option '-X'"},
      {{"-Xn"}, "usermaint: unrecognised option '-X'"},
      {{"--json", "-Xn"}, "usermaint: unrecognised option '-X'"},
      {{"-n", "--bogus", "-l"}, "usermaint: unrecognised option '--bogus'"},
      {{"--undo-log"}, "usermaint: option '--undo-log' requires an argument"},
  };
  for (const Case& c : cases) {
    CommandLine line = Parse(c.args);
    EXPECT_EQ(line.error, c.first_line + "\nTry 'usermaint --help' for more information.\n")
        << c.args[0];
  }
}

}  // namespace
}  // namespace usermaint
