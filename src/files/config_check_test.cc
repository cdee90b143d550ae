/*
 * Runs the configuration check on small boards held in a fake file system and compares its report
 * with the expected lines, verdict, error number and warning count. A case starts from one working
 * two-conference board, and its change function alters the settings, the files or both before
 * config.dat is written from the result. The main test builds that board twice, checks one copy
 * and then compares the two, so a file created or changed by the check shows up as a difference.
 * Two smaller tests cover a missing config.dat, where the full report is compared, and the
 * escaping of quoted texts.
 */
#include "files/config_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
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

// Splits on line feeds with getline, so a line feed at the very end gives no extra empty line and
// an empty text gives no lines at all. A last line without a line feed is still returned.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A board of two conferences; each case changes it, then the check runs on it.
struct Case {
  std::string name;
  // Receives the settings and the file system together, because some cases change only one of them
  // and others need both to agree, as when a path is set to a directory that must also be made.
  std::function<void(BoardConfig&, FakeFileSystem&)> change;
  CheckVerdict verdict;
  int error_number;
  // Order is not compared and lines beyond these are allowed, so a case names only the ones its
  // change is about.
  std::vector<std::string> lines;  // each must be among the check's lines
  // Compared exactly. An unexpected warning therefore fails the case even though its text is not
  // looked for in lines.
  int warnings;
};

// Only the conference settings are given here; the others keep the defaults of BoardConfig. The
// first case shows what those come to in the report: 30 idle days, levels 100 and 10, switch "T",
// 30 level days, expired level 5 and users.dat.
BoardConfig TwoConferences() {
  BoardConfig config;
  config.conference_count = 2;
  config.conferences = {"conf1.dat", "conf2.dat"};
  return config;
}

// Must give the same result on each call for the same case, since the test compares a checked
// board with a second one built here. The default files are two records in users.dat, one in
// conf1.dat and an empty conf2.dat; maint.log is left missing.
void Build(FakeFileSystem& fs, const Case& c) {
  BoardConfig config = TwoConferences();
  fs.Put("users.dat", Record("ANN", 20, "01-01-91") + Record("BOB", 20, "01-01-91"));
  fs.Put("conf1.dat", Record("ANN", 1, ""));
  fs.Put("conf2.dat", "");
  // Has to come after the default files, so that a case can replace them, and before config.dat is
  // made, so that changed settings reach its text.
  c.change(config, fs);
  // A case that has put its own raw config.dat keeps it. In such a case the settings in config are
  // not used at all.
  if (!fs.Exists("config.dat")) fs.Put("config.dat", config.Text());
}

// Built once, on the first call, and shared from then on by reference.
const std::vector<Case>& Cases() {
  auto none = [](BoardConfig&, FakeFileSystem&) {};
  static const std::vector<Case> cases = {
      {"a clean board",
       none,
       CheckVerdict::kClean,
       0,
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
        "ConferenceFile 2 \"conf2.dat\": 0 records (0 bytes), can be read and written",
        "check: no warnings; a run would start cleanly"},
       0},
      {"config.dat of one item",
       [](BoardConfig&, FakeFileSystem& fs) { fs.Put("config.dat", "x"); },
       CheckVerdict::kConfigMessage,
       0,
       {"config.dat ends before item 2 (MaxIdleDays)"},
       0},
      {"config.dat of seven items",
       [](BoardConfig&, FakeFileSystem& fs) {
         // Seven items are present, so the report must still explain items 1 to 7 before it names
         // item 8 as the one the file ends before. The first item is 0, yet the missing user file
         // path alone is enough for the corrupted configuration message.
         fs.Put("config.dat", Lines({"0", "30", "100", "10", "T", "30", "5"}));
       },
       CheckVerdict::kConfigMessage,
       0,
       {"ExpiredLevel     5: a raised level that has run out becomes 5",
        "config.dat ends before item 8 (UserFile)",
        "check: no warnings; a run would end at its start, changing nothing, with the message "
        "\"Your configuration file is corrupted,  Please run the\""},
       0},
      {"a number out of range",
       [](BoardConfig&, FakeFileSystem& fs) {
         // 99999 does not fit the 16-bit integer that item 2 is read into, whose highest value is
         // 32767. The result is a run-time error, not the configuration message, although eight
         // items are present.
         fs.Put("config.dat", Lines({"0", "99999", "100", "10", "T", "30", "5", "users.dat"}));
       },
       CheckVerdict::kRunError,
       6,
       {"config.dat item 2 (MaxIdleDays): error 6 (Overflow)",
        "check: no warnings; a run would stop at its start with error 6 (Overflow), file "
        "\"config.dat\""},
       0},
      {"every setting that is likely a mistake",
       [](BoardConfig& config, FakeFileSystem&) {
         // Five settings give five warnings, and the verdict stays clean because none of them
         // stops a run. Two sit on or just past a boundary: an expired level of 100 equals the
         // upper level and already counts as not below it, and 0 idle days is the highest value
         // below 1.
         config.conference_count = -1;
         config.max_idle_days = 0;
         config.lower_level = 120;
         config.expired_level = 100;
         config.log_switch = "t";
       },
       CheckVerdict::kClean,
       0,
       {"ConferenceCount  -1: no conference file is read",
        "LogSwitch        \"t\": not exactly \"T\": nothing is logged and maint.log is not opened",
        "warning: MaxIdleDays 0 is below 1: every user whose last call was before today is "
        "purged",
        "warning: LowerLevel 120 is above UpperLevel 100: only NEWUSER placeholders and users "
        "just demoted can be purged",
        "warning: ExpiredLevel 100 is not below UpperLevel 100: a demoted user goes through the "
        "level expiry again on every run",
        "warning: LogSwitch \"t\" is not exactly \"T\": nothing is logged",
        "warning: ConferenceCount -1 is negative: no conference file is read",
        "check: 5 warnings; a run would start cleanly"},
       5},
      {"a quoted switch with blanks, a negative MaxIdleDays",
       [](BoardConfig& config, FakeFileSystem&) {
         // The inner quotes go into config.dat, so the blanks around T survive the reading.
         // Without them the reader would drop the blanks and the switch would be a plain "T".
         config.log_switch = "\" T \"";
         config.max_idle_days = -3;
       },
       CheckVerdict::kClean,
       0,
       {"LogSwitch        \" T \": not exactly \"T\": nothing is logged and maint.log is not "
        "opened",
        "warning: LogSwitch \" T \" is not exactly \"T\": nothing is logged",
        "warning: MaxIdleDays -3 is below 1: even a user who called today is purged"},
       2},
      {"more conferences than paths",
       [](BoardConfig& config, FakeFileSystem&) { config.conference_count = 3; },
       CheckVerdict::kConfigMessage,
       0,
       {"ConferenceFile 2 \"conf2.dat\": conference user file 2",
        "warning: ConferenceCount 3 is more than the 2 paths config.dat holds",
        "check: 1 warning; a run would end after the purge and conference files 1 to 2 with the "
        "message \"Your configuration file is corrupted,  Please run the\""},
       1},
      {"a conference file in a missing directory",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // The conference count stays 2, so only the second path is bad. The refusal is set up in
         // the fake file system, and the check has to report error 76 without leaving a file
         // behind.
         config.conferences[1] = "nodir/c.dat";
         fs.RefuseCreate("nodir/c.dat", kPathNotFound);
       },
       CheckVerdict::kRunError,
       76,
       {"ConferenceFile 2 \"nodir/c.dat\": error 76 (Path not found), it cannot be created",
        "check: no warnings; a run would stop with error 76 (Path not found), file "
        "\"nodir/c.dat\""},
       0},
      {"a read-only conference file, then a directory",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Both paths end in error 75, so the file name in the verdict tells which one was met
         // first: conf1.dat, ahead of the directory. The report still has a line for the second
         // path after the first failure.
         fs.SetAccess("conf1.dat", true, false);
         config.conferences[1] = "adir";
         fs.MakeDirectory("adir");
       },
       CheckVerdict::kRunError,
       75,
       {"ConferenceFile 1 \"conf1.dat\": 1 record (128 bytes), cannot be written: error 75 "
        "(Path/File access error) at the first change",
        "ConferenceFile 2 \"adir\": not a regular file: error 75 (Path/File access error)",
        "check: no warnings; a run would stop with error 75 (Path/File access error), file "
        "\"conf1.dat\""},
       0},
      {"the first failure in the run's order decides",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Two failures with different numbers: the empty user path gives 52 and the log directory
         // gives 75. The log is opened before the main user file, so 75 and maint.log must be in
         // the verdict.
         config.user_file = "";
         fs.MakeDirectory("maint.log");
       },
       CheckVerdict::kRunError,
       75,
       {"Log \"maint.log\": not a regular file: error 75 (Path/File access error)",
        "UserFile \"\": error 52 (Bad file name or number)",
        "check: no warnings; a run would stop with error 75 (Path/File access error), file "
        "\"maint.log\""},
       0},
      {"paths to one file",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Sharing a file is a warning, not an error. The later path is reported against the
         // earlier one: file 1 reaches users.dat through a link, file 3 repeats file 2, and file 4
         // is the log itself, which gives three warnings.
         config.conference_count = 4;
         config.conferences = {"link.dat", "conf1.dat", "conf1.dat", "maint.log"};
         fs.Link("link.dat", "users.dat");
       },
       CheckVerdict::kClean,
       0,
       {"warning: ConferenceFile 1 \"link.dat\" is the same file as UserFile \"users.dat\"",
        "warning: ConferenceFile 3 \"conf1.dat\" is the same file as ConferenceFile 2 "
        "\"conf1.dat\"",
        "warning: ConferenceFile 4 \"maint.log\" is maint.log: the log's lines are written into "
        "the user file"},
       3},
      {"two paths to one file yet to be made, and config.dat as a user file",
       [](BoardConfig& config, FakeFileSystem& fs) {
         // Neither new.dat nor the link to it leads to an existing file, so the two must be
         // recognized as one file before there is anything to open. The expected count is 3 while
         // two warnings are listed, as the list need not be complete.
         config.user_file = "new.dat";
         config.conferences = {"link.dat", "config.dat"};
         fs.Link("link.dat", "new.dat");
       },
       CheckVerdict::kClean,
       0,
       {"UserFile \"new.dat\": missing; the run creates it empty",
        "ConferenceFile 1 \"link.dat\": missing; the run creates it empty",
        "warning: ConferenceFile 1 \"link.dat\" is the same file as UserFile \"new.dat\"",
        "warning: ConferenceFile 2 \"config.dat\" is config.dat: the run changes its "
        "configuration as a user file"},
       3},
      {"partial last records",
       [](BoardConfig&, FakeFileSystem& fs) {
         // With records of 128 bytes, 300 bytes are 2 records and 44 bytes over, while 3 * 128 +
         // 100 = 484 bytes are 3 records and 100 over. The short rest is expected to be left out
         // of the count and the long one to count as record 4, so both outcomes are covered.
         fs.Put("users.dat", std::string(300, ' '));
         fs.Put("conf1.dat", std::string(3 * 128 + 100, ' '));
       },
       CheckVerdict::kClean,
       0,
       {"UserFile \"users.dat\": 2 records (300 bytes), can be read and written",
        "warning: UserFile \"users.dat\" is not a whole number of records: the last 44 bytes are "
        "not counted as a record and never read or written",
        "warning: ConferenceFile 1 \"conf1.dat\" is not a whole number of records: the last 100 "
        "bytes count as record 4, read with zero bytes after them; a change to it makes the "
        "file whole"},
       2},
      {"texts with bytes that are not printable",
       [](BoardConfig& config, FakeFileSystem&) {
         // Holds an escape byte, a backslash, a byte that is not valid UTF-8 where it stands, and
         // a comma.
         config.user_file = "us\x1b[2J\\\xe9,x.dat";
         // Needed for the comma in the path: in an unquoted text it would end the item, and the
         // rest would be read as the next one.
         config.quote_paths = true;
       },
       CheckVerdict::kClean,
       0,
       {"UserFile         \"us\\x1B[2J\\\\\\xE9,x.dat\": the main user file"},
       0},
  };
  return cases;
}

TEST(ConfigCheckTest, EachCaseGivesItsLinesAndVerdictAndChangesNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    Build(fs, c);
    // The same board, never handed to the check, kept as the picture of how the files must look
    // afterwards.
    FakeFileSystem pristine;
    Build(pristine, c);
    // Installed after Build, so only the check runs under it. Returning 0 lets the operation go on
    // without an injected error, and a write or sync is recorded as a test failure.
    fs.fault = [](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite || op == FakeOp::kSync) ADD_FAILURE() << "changed " << path;
      return 0;
    };
    ConfigCheck check = CheckConfiguration(fs);
    EXPECT_EQ(check.verdict, c.verdict) << check.text;
    EXPECT_EQ(check.error_number, c.error_number);
    EXPECT_EQ(check.warnings, c.warnings) << check.text;
    std::vector<std::string> lines = LinesOf(check.text);
    // The whole report is printed when a line is missing, since a changed wording is easiest to
    // find by looking at what came instead.
    for (const std::string& line : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << "missing line: " << line << "\n"
          << check.text;
    // Catches a file that was created but never written, which the write and sync hook alone would
    // let through. Existence is asserted first because contents are compared only where both
    // boards have the file; a mismatch there ends the whole test, including the cases still to
    // come.
    for (const char* path : {"config.dat", "users.dat", "conf1.dat", "conf2.dat", "maint.log",
                             "new.dat", "nodir/c.dat"}) {
      ASSERT_EQ(fs.Exists(path), pristine.Exists(path)) << path;
      if (fs.Exists(path)) {
        EXPECT_EQ(fs.Get(path), pristine.Get(path)) << path;
      }
    }
  }
}

// No file is put at all, so the report has just two lines and no item lines. The message differs
// from the one for a config.dat that is too short, though the verdict is the same.
TEST(ConfigCheckTest, AMissingConfigurationIsTheRunsMessage) {
  FakeFileSystem fs;
  ConfigCheck check = CheckConfiguration(fs);
  EXPECT_EQ(check.verdict, CheckVerdict::kConfigMessage);
  EXPECT_EQ(LinesOf(check.text),
            (std::vector<std::string>{
                "config.dat: missing",
                "check: no warnings; a run would end at its start, changing nothing, with the "
                "message \"No configuration file found.  Please run the TALDORIN\""}));
  // Looking for the configuration must not bring an empty one into being.
  EXPECT_FALSE(fs.Exists("config.dat"));
}

// The long sample is given with its length of 9 because it holds a zero byte, at which a plain C
// string would end. Its 0x80 and 0xFF are escaped as stray bytes, while the pair 0xC3 0xA9 at the
// end is valid UTF-8 and passes unchanged.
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
