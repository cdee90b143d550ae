/*
 * Runs the configuration check on boards held in an in-memory file system and compares what it
 * reports with what is expected. Most of the work is table-driven: a case alters a sound
 * two-conference board, Build lays its files down, and one test loops over the table comparing
 * error numbers, finding ids and shown lines. That loop also builds a second, untouched copy of
 * each board, to prove that the check writes and creates nothing. The smaller tests after it cover
 * fields the table does not compare, such as a finding's details, the item an error is met at and
 * the conference paths read, and the quoting of texts.
 */
#include "check/config_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::BoardConfig;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::Lines;
using testing::Record;

// The check's lines, each finding as a line of its own after them.
std::vector<std::string> LinesOf(const ConfigCheck& check) {
  std::vector<std::string> lines = check.lines;
  // The prefix keeps a finding apart from the check's own lines, so a case expecting "warning:
  // ..." cannot be satisfied by an ordinary line with the same words, and a stop cannot pass for a
  // warning.
  for (const Finding& finding : check.findings)
    lines.push_back((finding.status == FindingStatus::kWarning ? "warning: " : "stop: ") +
                    finding.text);
  return lines;
}

// A board of two conferences; each case changes it, then the check runs on it.
struct Case {
  std::string name;
  // Runs after the standard files are in place, so it can replace them. It is called twice per
  // case, on two separate boards, and must do the same both times, or the comparison with the
  // untouched copy fails.
  std::function<void(BoardConfig&, FakeFileSystem&)> change;
  int config_error;                   // the error config.dat's items meet
  // Compared whole, so its length also fixes how many paths were looked at. The log comes first,
  // and only when LogSwitch is exactly "T": the clean board gives four entries (log, main file,
  // two conference files), a board with "t" and a count of -1 gives one.
  std::vector<int> path_errors;       // the error each path meets, in the run's order
  // Only presence is tested, in no particular order; other lines may appear without failing the
  // case. Findings are matched here too, with their "warning: " or "stop: " prefix.
  std::vector<std::string> lines;     // each must be among the check's lines
  // Compared whole and in order with the ids of all findings, whatever their status, so an
  // unexpected finding fails the case as surely as a missing one.
  std::vector<std::string> warnings;  // the ids of the warnings, in order
};

// The items not set here keep BoardConfig's defaults, which the "a clean board" case spells out
// through the lines it expects: 30 idle days, levels 100 and 10, "T", and so on. Changing a
// default there changes what many cases expect.
BoardConfig TwoConferences() {
  BoardConfig config;
  config.conference_count = 2;
  config.conferences = {"conf1.dat", "conf2.dat"};
  return config;
}

// The order matters: the standard files go in first so that the case can overwrite them, and
// config.dat comes last so that it carries the case's edits to the config.
void Build(FakeFileSystem& fs, const Case& c) {
  BoardConfig config = TwoConferences();
  fs.Put("users.dat", Record("ANN", 20, "01-01-91") + Record("BOB", 20, "01-01-91"));
  fs.Put("conf1.dat", Record("ANN", 1, ""));
  // Present but empty, which the check must show as "0 records (0 bytes)" and not as missing.
  fs.Put("conf2.dat", "");
  c.change(config, fs);
  // A case that puts its own config.dat keeps it byte for byte; edits it makes to the config
  // object then count only if it wrote them out itself.
  if (!fs.Exists("config.dat")) fs.Put("config.dat", config.Text());
}

// The table is built on the first call and lives until the program ends, so the reference returned
// stays valid.
const std::vector<Case>& Cases() {
  auto none = [](BoardConfig&, FakeFileSystem&) {};
  static const std::vector<Case> cases = {
      {"a clean board",
       none,
       0,
       {0, 0, 0, 0},
       {"ConferenceCount  2: conference files 1 to 2 are brought in line with the main user file",
        "MaxIdleDays      30: a user idle for more than 30 days is purged",
        "UpperLevel       100: from level 100 up the level expiry runs, and a user stays unless "
        "demoted",
        "LowerLevel       10: below level 10 (and below 100) a user always stays",
        "LogSwitch        \"T\": each purge is logged to maint.log",
        "LevelDays        30: a raised level lasts 30 days from the level date in the record",
        "ExpiredLevel     5: a raised level that has run out becomes 5",
        "UserFile         \"users.dat\": the main user file",
        "ConferenceFile 1 \"conf1.dat\": conference user file 1",
        "ConferenceFile 2 \"conf2.dat\": conference user file 2",
        "Log \"maint.log\": missing; the run creates it empty",
        "UserFile \"users.dat\": 2 records (256 bytes), can be read and written",
        "ConferenceFile 1 \"conf1.dat\": 1 record (128 bytes), can be read and written",
        "ConferenceFile 2 \"conf2.dat\": 0 records (0 bytes), can be read and written"},
       {}},
      {"config.dat of one item",
       [](BoardConfig&, FakeFileSystem& fs) { fs.Put("config.dat", "x"); },
       kInputPastEnd,
       {},
       {"config.dat ends before item 2 (MaxIdleDays)"},
       {"text-for-number"}},
      {"config.dat of seven items",
       [](BoardConfig&, FakeFileSystem& fs) {
         // Seven items, the last being ExpiredLevel: the items that were read are still shown, but
         // without item 8 no path is looked at, hence the empty list of path errors.
         fs.Put("config.dat", Lines({"0", "30", "100", "10", "T", "30", "5"}));
       },
       kInputPastEnd,
       {},
       {"ExpiredLevel     5: a raised level that has run out becomes 5",
        "config.dat ends before item 8 (UserFile)"},
       {}},
      {"a number out of range",
       [](BoardConfig&, FakeFileSystem& fs) {
         fs.Put("config.dat", Lines({"0", "99999", "100", "10", "T", "30", "5", "users.dat"}));
       },
       kOverflow,
       {},
       {"config.dat item 2 (MaxIdleDays): error 6 (Overflow)"},
       {}},
      {"every setting that is likely a mistake",
       [](BoardConfig& config, FakeFileSystem&) {
         // The expected ids do not follow the items' order in config.dat: the finding on
         // ConferenceCount, item 1, comes last. ExpiredLevel equals UpperLevel here, 100 and 100,
         // to pin the boundary: equal already draws the warning.
         config.conference_count = -1;
         config.max_idle_days = 0;
         config.lower_level = 120;
         config.expired_level = 100;
         config.log_switch = "t";
       },
       0,
       {0},
       {"ConferenceCount  -1: no conference file is read",
        "LogSwitch        \"t\": not exactly \"T\": nothing is logged and maint.log is not opened",
        "warning: MaxIdleDays 0 is below 1: every user whose last call was before today is "
        "purged",
        "warning: LowerLevel 120 is above UpperLevel 100: only NEWUSER placeholders and users "
        "just demoted can be purged",
        "warning: ExpiredLevel 100 is not below UpperLevel 100: a demoted user goes through the "
        "level expiry again on every run",
        "warning: LogSwitch \"t\" is not exactly \"T\": nothing is logged",
        "warning: ConferenceCount -1 is negative: no conference file is read"},
       {"max-idle-below-1", "lower-above-upper", "expired-not-below-upper", "log-switch-not-t",
        "negative-count"}},
      {"a quoted switch with blanks, a negative MaxIdleDays",
       [](BoardConfig& config, FakeFileSystem&) {
         // The inner quotes go into config.dat and keep the blanks, so the switch is a T between
         // two blanks and the log drops out, leaving three paths. MaxIdleDays of -3 has a
         // different text from 0, since below zero even today's callers are purged.
         config.log_switch = "\" T \"";
         config.max_idle_days = -3;
       },
       0,
       {0, 0, 0},
       {"LogSwitch        \" T \": not exactly \"T\": nothing is logged and maint.log is not "
        "opened",
        "warning: LogSwitch \" T \" is not exactly \"T\": nothing is logged",
        "warning: MaxIdleDays -3 is below 1: even a user who called today is purged"},
       {"max-idle-below-1", "log-switch-not-t"}},
      {"more conferences than paths",
       [](BoardConfig& config, FakeFileSystem&) { config.conference_count = 3; },
       0,
       {0, 0, 0, 0},
       {"ConferenceFile 2 \"conf2.dat\": conference user file 2"},
       {}},
      {"a conference file in a missing directory",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Index 1 is ConferenceFile 2, as the paths are numbered from 1. The refusal makes
         // creation fail with error 76, which the check must foresee without trying to create the
         // file.
         config.conferences[1] = "nodir/c.dat";
         fs.RefuseCreate("nodir/c.dat", kPathNotFound);
       },
       0,
       {0, 0, 0, kPathNotFound},
       {"ConferenceFile 2 \"nodir/c.dat\": error 76 (Path not found), it cannot be created"},
       {}},
      {"a read-only conference file, then a directory",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Both paths give error 75, so the numbers alone cannot tell them apart. The expected
         // lines do: the read-only file fails at its first change, the directory because it is not
         // a regular file.
         fs.SetAccess("conf1.dat", true, false);
         config.conferences[1] = "adir";
         fs.MakeDirectory("adir");
       },
       0,
       {0, 0, kPathFileAccessError, kPathFileAccessError},
       {"ConferenceFile 1 \"conf1.dat\": 1 record (128 bytes), cannot be written: error 75 "
        "(Path/File access error) at the first change",
        "ConferenceFile 2 \"adir\": not a regular file: error 75 (Path/File access error)"},
       {}},
      {"an empty main user file path, a directory as the log",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Both of the first two paths fail, yet the conference files after them are still looked
         // at: one bad path must not hide the state of the others.
         config.user_file = "";
         fs.MakeDirectory("maint.log");
       },
       0,
       {kPathFileAccessError, kBadFileNameOrNumber, 0, 0},
       {"Log \"maint.log\": not a regular file: error 75 (Path/File access error)",
        "UserFile \"\": error 52 (Bad file name or number)"},
       {}},
      {"paths to one file",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Each repeated file is reported against an earlier path: link.dat leads to users.dat, so
         // a comparison of names would miss it, and conference 3 repeats conference 2. The fourth
         // is the log itself, which has a text of its own.
         config.conference_count = 4;
         config.conferences = {"link.dat", "conf1.dat", "conf1.dat", "maint.log"};
         fs.Link("link.dat", "users.dat");
       },
       0,
       {0, 0, 0, 0, 0, 0},
       {"warning: ConferenceFile 1 \"link.dat\" is the same file as UserFile \"users.dat\"",
        "warning: ConferenceFile 3 \"conf1.dat\" is the same file as ConferenceFile 2 "
        "\"conf1.dat\"",
        "warning: ConferenceFile 4 \"maint.log\" is maint.log: the log's lines are written into "
        "the user file"},
       {"same-file", "same-file", "same-file"}},
      {"two paths to one file yet to be made, and config.dat as a user file",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Neither new.dat nor link.dat exists yet, so being the same file has to be seen before
         // there is a file to compare. config.dat is also reported as a partial record, since its
         // text is no whole number of 128-byte records.
         config.user_file = "new.dat";
         config.conferences = {"link.dat", "config.dat"};
         fs.Link("link.dat", "new.dat");
       },
       0,
       {0, 0, 0, 0},
       {"UserFile \"new.dat\": missing; the run creates it empty",
        "ConferenceFile 1 \"link.dat\": missing; the run creates it empty",
        "warning: UserFile \"new.dat\" is missing: the run creates it empty and purges no one; "
        "is the UserFile item of config.dat the board's main user file?",
        "warning: ConferenceFile 1 \"link.dat\" is the same file as UserFile \"new.dat\"",
        "warning: ConferenceFile 2 \"config.dat\" is config.dat: the run changes its "
        "configuration as a user file"},
       {"main-file-missing", "same-file", "partial-record", "same-file"}},
      {"partial last records",
       [](BoardConfig&, FakeFileSystem& fs) {
         // 300 bytes are 2 whole records of 128 and 44 left over, which the main file's count
         // ignores.
         fs.Put("users.dat", std::string(300, ' '));
         // 484 bytes are 3 whole records and 100 left over. Unlike in the main file, the remainder
         // counts, as record 4.
         fs.Put("conf1.dat", std::string(3 * 128 + 100, ' '));
       },
       0,
       {0, 0, 0, 0},
       {"UserFile \"users.dat\": 2 records (300 bytes), can be read and written",
        "warning: UserFile \"users.dat\" is not a whole number of records: the last 44 bytes are "
        "not counted as a record and never read or written",
        "warning: ConferenceFile 1 \"conf1.dat\" is not a whole number of records: the last 100 "
        "bytes count as record 4, read with zero bytes after them; a change to it makes the "
        "file whole"},
       {"partial-record", "partial-record"}},
      {"texts with bytes that are not printable",
       [](BoardConfig& config, FakeFileSystem&) {
         // Holds an escape byte, a backslash and a lone E9, which is not valid UTF-8 before a
         // comma; each must come out escaped. The comma is why the path has to be quoted in
         // config.dat.
         config.user_file = "us\x1b[2J\\\xe9,x.dat";
         config.quote_paths = true;
       },
       0,
       {0, 0, 0, 0},
       {"UserFile         \"us\\x1B[2J\\\\\\xE9,x.dat\": the main user file"},
       {"main-file-missing"}},
      // The mistakes people make in config.dat's bytes.
      {"line feeds without carriage returns",
       [](BoardConfig&, FakeFileSystem& fs) {
         // With no carriage return to end the first item, the digits of the first lines run
         // together: 2, 30, 100 and 10 make 23010010, too large for an integer item, hence the
         // overflow at item 1.
         fs.Put("config.dat", "2\n30\n100\n10\nT\n30\n5\nusers.dat\nconf1.dat\nconf2.dat\n");
       },
       kOverflow,
       {},
       {"config.dat item 1 (ConferenceCount): error 6 (Overflow)",
        "warning: config.dat ends 10 lines with a line feed alone, which ends no item, so the "
        "reader takes other items than its lines; save config.dat with CR LF line ends"},
       {"line-feeds-alone"}},
      {"line feeds alone on some lines",
       [](BoardConfig&, FakeFileSystem& fs) {
         fs.Put("config.dat", "0\r\n30\n100\r\n10\r\nT\r\n30\r\n5\r\nusers.dat\nconf1.dat\r\n");
       },
       kInputPastEnd,
       {},
       {"MaxIdleDays      30100: a user idle for more than 30,100 days is purged",
        "config.dat ends before item 8 (UserFile)",
        "warning: item 7 (ExpiredLevel) holds \"users.dat\\nconf1.dat\", a text where a "
        "number is expected: it reads as 0; an item above it may be missing, or split by a "
        "blank or a comma"},
       {"line-feeds-alone", "text-for-number", "text-for-number", "text-for-number"}},
      {"a UTF-8 byte-order mark",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // The count of 2 is lost behind the mark and reads as 0, so only the log and the main
         // file are looked at.
         fs.Put("config.dat", "\xEF\xBB\xBF" + config.Text());
       },
       0,
       {0, 0},
       {"ConferenceCount  0: no conference file is read",
        "warning: config.dat begins with a UTF-8 byte-order mark (bytes EF BB BF), which the "
        "reader takes as part of item 1 (ConferenceCount), which then holds no number and "
        "reads as 0: no conference file is brought in line; save config.dat as plain text, "
        "without the mark"},
       {"byte-order-mark"}},
      {"UTF-16",
       [](BoardConfig& config, FakeFileSystem& fs) {
         std::string wide = "\xFF\xFE";
         // The two-character string is needed: a zero byte appended as a plain literal would end
         // the literal and add nothing.
         for (char c : config.Text()) wide += std::string{c, '\0'};
         fs.Put("config.dat", wide);
       },
       0,
       {0, 0},
       {"ConferenceCount  0: no conference file is read"},
       {"byte-order-mark"}},
      {"an integer item without a number, a word after a number",
       [](BoardConfig&, FakeFileSystem& fs) {
         // "days" becomes item 4 and pushes the rest down: LogSwitch gets "10", LevelDays "T",
         // ExpiredLevel "30" and UserFile "5". The one path looked at is thus a missing file named
         // "5", which explains the last warning.
         fs.Put("config.dat",
                Lines({"0", "ninety", "100 days", "10", "T", "30", "5", "users.dat"}));
       },
       0,
       {0},
       {"warning: item 2 (MaxIdleDays) holds \"ninety\", a text where a number is expected: it "
        "reads as 0; an item above it may be missing, or split by a blank or a comma",
        "warning: item 3 (UpperLevel) \"100\" is followed on its line by \"days\", which the "
        "reader takes as item 4 (LowerLevel): every item after it moves by one"},
       {"split-item", "text-for-number", "text-for-number", "text-for-number", "text-for-number",
        "text-for-number", "max-idle-below-1", "main-file-missing"}},
      {"an empty line where a number is expected",
       [](BoardConfig&, FakeFileSystem& fs) {
         // The empty line still counts as an item, so nothing after it moves: only MaxIdleDays is
         // affected, and as 0 it draws its own warning too.
         fs.Put("config.dat", Lines({"0", "", "100", "10", "T", "30", "5", "users.dat"}));
       },
       0,
       {0, 0},
       {"warning: item 2 (MaxIdleDays) holds no number (\"\"): it reads as 0"},
       {"no-number", "max-idle-below-1"}},
      {"unquoted paths with blanks and tabs kept, quoted ones meant",
       [](BoardConfig&, FakeFileSystem& fs) {
         // The second path ends in blank, tab, blank: the last blank is dropped, but the tab and
         // the blank before it stay. The quoted path keeps its blank without a warning, as quotes
         // show it is meant.
         fs.Put("config.dat", Lines({"2", "30", "100", "10", "T", "30", "5", "users.dat\t",
                                     "conf1.dat \t ", "\"conf2.dat \""}));
       },
       0,
       {0, 0, 0, 0},
       {"warning: UserFile \"users.dat\\t\" ends in blanks or tabs that the run keeps as "
        "part of the path, so it opens (or creates) a file of that name; remove them, or put "
        "the path in double quotes if they are meant",
        "ConferenceFile 1 \"conf1.dat \\t\": conference user file 1"},
       {"blanks-after-path", "blanks-after-path", "main-file-missing"}},
  };
  return cases;
}

TEST(ConfigCheckTest, EachCaseGivesItsLinesAndFindingsAndChangesNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    Build(fs, c);
    FakeFileSystem pristine;
    Build(pristine, c);
    // Set only after Build, whose own writes must not count. Returning 0 injects no error, so the
    // check carries on and every forbidden write is reported.
    fs.fault = [](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite || op == FakeOp::kSync) ADD_FAILURE() << "changed " << path;
      return 0;
    };
    ConfigCheck check = CheckConfiguration(fs);
    std::vector<std::string> lines = LinesOf(check);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    EXPECT_EQ(check.config_error, c.config_error) << text;
    std::vector<int> path_errors;
    for (const PathCheck& path : check.paths) path_errors.push_back(path.error);
    EXPECT_EQ(path_errors, c.path_errors) << text;
    std::vector<std::string> warnings;
    for (const Finding& finding : check.findings) warnings.push_back(finding.id);
    EXPECT_EQ(warnings, c.warnings) << text;
    for (const std::string& line : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << "missing line: " << line << "\n"
          << text;
    // Catches what the hook may not see, such as a file created empty. Existence is asserted first
    // so that no missing file's contents are fetched.
    for (const char* path : {"config.dat", "users.dat", "conf1.dat", "conf2.dat", "maint.log",
                             "new.dat", "nodir/c.dat"}) {
      ASSERT_EQ(fs.Exists(path), pristine.Exists(path)) << path;
      if (fs.Exists(path)) {
        EXPECT_EQ(fs.Get(path), pristine.Get(path)) << path;
      }
    }
  }
}

TEST(ConfigCheckTest, TheItemsALineFeedJoinsAreShownWithTheirLines) {
  FakeFileSystem fs;
  fs.Put("config.dat", "0\r\n30\r\n100\r\n10\r\nT\r\n30\r\n5\nusers.dat\r\n");
  ConfigCheck check = CheckConfiguration(fs);
  ASSERT_FALSE(check.findings.empty());
  EXPECT_EQ(check.findings[0].id, "line-feeds-alone");
  // The details are compared whole and in order, as the user would paste them. The raw string
  // keeps the backslashes that awk must receive, and the second command writes into the existing
  // config.dat, so its owner and mode stay.
  EXPECT_EQ(check.findings[0].details,
            (std::vector<std::string>{
                "item 7 (ExpiredLevel) takes lines 7 to 8: \"5\\nusers.dat\"",
                R"(fix: awk '{sub(/\r$/,"");printf "%s\r\n",$0}' config.dat >config.new)",
                "then: cat config.new >config.dat && rm config.new"}));
  EXPECT_EQ(check.config_error, kInputPastEnd);
  EXPECT_EQ(check.config_error_item, 8);
}

// The error is the one a run would meet, 53, and looking for the file must not create it.
TEST(ConfigCheckTest, AMissingConfigurationIsTheRunsError) {
  FakeFileSystem fs;
  ConfigCheck check = CheckConfiguration(fs);
  EXPECT_EQ(check.config_error, kFileNotFound);
  EXPECT_EQ(check.lines, (std::vector<std::string>{"config.dat: missing"}));
  EXPECT_TRUE(check.findings.empty());
  EXPECT_FALSE(fs.Exists("config.dat"));
}

TEST(ConfigCheckTest, TooFewPathsAreTold) {
  FakeFileSystem fs;
  BoardConfig config = TwoConferences();
  // One more than the two paths present. Running out of paths leaves path_read_error at 0, so the
  // shortfall shows only as conference_paths being shorter than conference_count.
  config.conference_count = 3;
  fs.Put("config.dat", config.Text());
  ConfigCheck check = CheckConfiguration(fs);
  EXPECT_EQ(check.config.conference_count, 3);
  EXPECT_EQ(check.path_read_error, 0) << "the paths end: no error reading them";
  EXPECT_EQ(check.conference_paths, (std::vector<std::string>{"conf1.dat", "conf2.dat"}));
}

TEST(ConfigCheckTest, TextsAreQuotedWithEscapes) {
  EXPECT_EQ(QuotedText("T"), "\"T\"");
  EXPECT_EQ(QuotedText(""), "\"\"");
  EXPECT_EQ(QuotedText(" T "), "\" T \"");
  // Escaped as every line meant for people shows a path; valid UTF-8 stays.
  EXPECT_EQ(QuotedText(std::string("a\0\x1b\x7f\x80\xff\\\xc3\xa9", 9)),
            "\"a\\x00\\x1B\\x7F\\x80\\xFF\\\\\xc3\xa9\"");
}

}  // namespace
}  // namespace usermaint
