/*
 * Runs the purge over whole boards of 128-byte user records and checks the bytes left in the user
 * file, the log and the screen. WholeRun adds to FakeBoard a copy of the screen taken when the
 * user file is first closed, because the run clears it afterwards. RunTable joins a list of
 * records into one board and derives each record's expected bytes and log line from its stated
 * outcome. The other tests cover what a table cannot show: a clock that passes midnight, a partial
 * last record, long paths on the screen, and more records than 16 bits can count.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/run_driver.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BlankBytes;
using testing::BoardConfig;
using testing::FakeBoard;
using testing::FakeOp;
using testing::Lines;
using testing::LogHeader;
using testing::Padded;
using testing::WithLevel;

// Field05 holds letters, so that a purge or a demotion that wrote more than
// it should shows.
std::string Record(const std::string& name, int16_t level, const std::string& last_on,
                   const std::string& level_date = "  ") {
  return testing::Record(name, level, last_on, level_date, {.field05 = "klmnopqrstuvwxyzabcdefgh"});
}

// 15 April 1991, day 105 of the year.
const ClockReading kToday{1991, 4, 15, 10, 0, 0, 0};
const std::string kLogHeader = LogHeader("10:00:00", "04-15-1991");

// Level dates: 15 March 1991 has run out after 30 days on 15 April; 15 April has not.
const std::string kRunOut = "\x16\x6F";
// Both dates are packed with years since 1980 from bit 9, the month from bit 5 and the day in the
// low five bits, high byte first. 0x168F is 11, 4 and 15, thus 15 April 1991; 0x166F has month 3.
const std::string kFresh = "\x16\x8F";
// Built by count, because a literal of zero bytes would end at the first one.
const std::string kNoMonth = std::string(2, '\0');
// Last calls.
const std::string kCalledToday = "04-15-91 09:00";
const std::string kLongAgo = "01-02-90 10:00";  // 468 days
// 16 March is day 75 of the year and 105 - 75 = 30, the last idle count that the default settings
// let stay.
const std::string kIdle30 = "03-16-91 10:00";
// Day 74, so 31 days idle and one too many.
const std::string kIdle31 = "03-15-91 10:00";
// Day 121, which makes the idle count 105 - 121 = -16.
const std::string kLaterThisYear = "05-01-91 10:00";

class WholeRun : public FakeBoard {
 public:
  WholeRun() : FakeBoard(kToday) {}

  // The user file is given in quotes.
  RunOutcome Run(const BoardConfig& settings,
                 std::function<void(FakeOp, const std::string&)> also = nullptr) {
    // The screen as the scan leaves it, just before it is cleared: when the user file is
    // closed.
    user_file = settings.user_file;
    // The hook runs the test's own callback first, so that a test can act just before an
    // operation, and returns 0 so that no operation fails.
    fs.fault = [this, also](FakeOp op, const std::string& path) {
      if (also) also(op, path);
      // Only the first close counts; a later one would replace the copy with a screen that has
      // moved on.
      if (op == FakeOp::kClose && path == user_file && !end_of_scan) {
        end_of_scan.emplace();
        // Screen rows are numbered from 1 and the array from 0. The text is copied, since the
        // screen goes on changing after this.
        for (int row = 1; row <= 25; ++row) (*end_of_scan)[row - 1] = ctx->screen.Row(row);
      }
      return 0;
    };
    // The caller's settings stay as they are. The path for the comparison in the hook was taken
    // from them without quotes, the form in which the file system gets it.
    BoardConfig quoted = settings;
    quoted.quote_paths = true;
    return FakeBoard::Run(quoted);
  }

  std::string user_file;
  // Empty until the user file has been closed, so tests assert that it is set before they read it.
  std::optional<std::array<std::string, 25>> end_of_scan;
};

// Demotion followed by a purge is an outcome of its own: the record ends up as blank as after a
// plain purge, but its log line shows the expired level.
enum class Outcome { kKept, kPurged, kDemoted, kDemotedAndPurged };

struct RecordCase {
  const char* what;
  std::string record;
  Outcome outcome;
};

// Runs the records as one board and checks each record's bytes and the log's entry lines.
void RunTable(const BoardConfig& settings, const std::vector<RecordCase>& cases) {
  WholeRun run;
  std::string board;
  for (const RecordCase& c : cases) board += c.record;
  run.fs.Put("users.dat", board);
  // A failed assertion leaves only this function; the test that called it goes on.
  ASSERT_EQ(run.Run(settings).exit_status, 0);

  const std::string& after = run.fs.Get("users.dat");
  // The purge overwrites records in place, so the size must not change, and the slices below can
  // rely on it.
  ASSERT_EQ(after.size(), board.size());
  std::vector<std::string> entries;
  for (size_t i = 0; i < cases.size(); ++i) {
    const RecordCase& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string expected = c.record;
    // The level is a signed 16-bit number at offset 46, low byte first: 200 is C8 00 and -5 is FB
    // FF. The casts to unsigned char keep a low byte of 0x80 or more from spreading its sign into
    // the high byte.
    int16_t level = static_cast<int16_t>(static_cast<unsigned char>(c.record[46]) |
                                         static_cast<unsigned char>(c.record[47]) << 8);
    if (c.outcome == Outcome::kDemoted || c.outcome == Outcome::kDemotedAndPurged) {
      // A demotion changes the level alone; the other bytes are still expected as they were given.
      expected = WithLevel(expected, static_cast<int16_t>(settings.expired_level));
      level = static_cast<int16_t>(settings.expired_level);
    }
    if (c.outcome == Outcome::kPurged || c.outcome == Outcome::kDemotedAndPurged) {
      // Replaces the demoted form as well, since a purge blanks the record whatever was written
      // before.
      expected = BlankBytes();
      // Entries are numbered by purge and not by record, so records that stay leave no gap.
      std::string number = std::to_string(entries.size() + 1);
      // Right-aligns the number in four columns, so 12 becomes two blanks and 12. This needs a
      // table of fewer than 10000 purges.
      std::string label = std::string(4 - number.size(), ' ') + number + ":";
      std::string level_text = (level < 0 ? "-" : " ") + std::to_string(level < 0 ? -level : level);
      // The line takes the 31-byte name from the start of the record and the 14 bytes of the last
      // call from offset 105, and the level as it stands after any demotion.
      entries.push_back(label + "  " + c.record.substr(0, 31) + " " + level_text + "   " +
                        c.record.substr(105, 14));
    }
    EXPECT_EQ(after.substr(i * 128, 128), expected);
  }
  std::string trailer;
  if (entries.empty()) {
    trailer = Lines({"No users were deleted", " "});
  } else {
    std::string number = std::to_string(entries.size());
    trailer = Lines({" ",
                     "End of maintainance run, " + std::string(4 - number.size(), ' ') + number +
                         ": inactive users deleted",
                     ""});
  }
  // The whole log is compared, so an entry for a record that should stay fails here even if its
  // bytes are right.
  EXPECT_EQ(run.fs.Get("maint.log"), kLogHeader + Lines(entries) + trailer);
}

// The cases show the order of the rules. A name beginning with NEWUSER goes at once, whatever its
// level or dates. Next a raised level either stays or, once run out, is lowered. Then come the
// lower limit, the blank name and the idle days.
TEST(PurgeScan, EachRuleInItsOrder) {
  const std::string blank_name(31, ' ');
  // The cases rest on the default settings: levels from 100 up are raised, levels below 10 are
  // left alone, and more than 30 idle days lead to a purge.
  RunTable(
      BoardConfig{},
      {
          {"NEWUSER below LowerLevel", Record("NEWUSER", 5, kCalledToday), Outcome::kPurged},
          {"NEWUSER at a run-out raised level: no expiry",
           Record("NEWUSER#2", 200, kCalledToday, kRunOut), Outcome::kPurged},
          {"NEWUSER with a level date of no month", Record("NEWUSERX", 150, kLongAgo, kNoMonth),
           Outcome::kPurged},
          {"a leading blank is no NEWUSER", Record(" NEWUSER", 20, kCalledToday), Outcome::kKept},
          {"lower case is no NEWUSER", Record("newuser", 20, kCalledToday), Outcome::kKept},
          {"six letters are no NEWUSER", Record("NEWUSE", 20, kCalledToday), Outcome::kKept},
          {"NEWUSER further in", Record("A NEWUSER", 20, kCalledToday), Outcome::kKept},
          {"raised level not run out stays however idle",
           Record("HIGH FRESH IDLE", 150, kLongAgo, kFresh), Outcome::kKept},
          {"at UpperLevel, not run out", Record("AT UPPER", 100, kLongAgo, kFresh), Outcome::kKept},
          {"level date of no month stays however idle",
           Record("HIGH NO MONTH", 150, kLongAgo, kNoMonth), Outcome::kKept},
          {"run out and idle: demoted below LowerLevel, then purged",
           Record("HIGH RUN OUT IDLE", 150, kLongAgo, kRunOut), Outcome::kDemotedAndPurged},
          {"run out and active: demoted, stays",
           Record("HIGH RUN OUT ACTIVE", 150, kCalledToday, kRunOut), Outcome::kDemoted},
          {"below LowerLevel stays however idle", Record("LOW IDLE", 9, kLongAgo), Outcome::kKept},
          {"at LowerLevel and idle", Record("AT LOWER IDLE", 10, kLongAgo), Outcome::kPurged},
          {"31 blanks are never purged", Record(blank_name, 50, kLongAgo), Outcome::kKept},
          {"31 blanks can be demoted", Record(blank_name, 150, kLongAgo, kRunOut),
           Outcome::kDemoted},
          {"idle MaxIdleDays stays", Record("IDLE THIRTY", 50, kIdle30), Outcome::kKept},
          {"idle one day more", Record("IDLE THIRTY-ONE", 50, kIdle31), Outcome::kPurged},
          {"negative idle", Record("LATER THIS YEAR", 50, kLaterThisYear), Outcome::kKept},
          {"blanked by an earlier run", BlankBytes(), Outcome::kKept},
          {"unknown month", Record("UNKNOWN MONTH", 50, "13-01-90 10:00"), Outcome::kKept},
          {"last call in a later year", Record("FUTURE YEAR", 50, "01-01-92 10:00"),
           Outcome::kKept},
          {"previous year", Record("SAMPLE CALLER", 50, "12-31-90 10:00"), Outcome::kPurged},
      });
}

// Level 50 is raised, being at least 10, and also below the lower limit of 100. While its date is
// fresh it stays; once run out it is demoted and goes on to the idle test without being held back
// by LowerLevel. Level 5 is not raised, so its run-out date has no effect and the lower limit
// keeps it.
TEST(PurgeScan, WhenUpperLevelIsNotAboveLowerLevelTheExpiryDecides) {
  BoardConfig settings;
  settings.upper_level = 10;
  settings.lower_level = 100;
  RunTable(settings, {
                         {"in both ranges, not run out", Record("BOTH FRESH", 50, kLongAgo, kFresh),
                          Outcome::kKept},
                         {"in both ranges, run out", Record("BOTH RUN OUT", 50, kLongAgo, kRunOut),
                          Outcome::kDemotedAndPurged},
                         {"below both", Record("BELOW BOTH", 5, kLongAgo, kRunOut), Outcome::kKept},
                     });
}

// The idle count must be greater than the limit, so with a limit of 0 the counts -16 and 0 stay
// and yesterday's 1 is purged.
TEST(PurgeScan, NegativeIdleStaysWithMaxIdleDaysZero) {
  BoardConfig settings;
  settings.max_idle_days = 0;
  RunTable(settings, {
                         {"later this year", Record("LATER", 50, kLaterThisYear), Outcome::kKept},
                         {"today", Record("TODAY", 50, kCalledToday), Outcome::kKept},
                         {"yesterday", Record("YESTERDAY", 50, "04-14-91 23:59"), Outcome::kPurged},
                     });
}

TEST(PurgeScan, TodayIsTakenOnceForTheWholeScan) {
  WholeRun run;
  run.fs.Put("users.dat", Record("NEWUSER", 0, kCalledToday) + Record("IDLE THIRTY", 50, kIdle30));
  BoardConfig settings;
  // Without a log, the user file's writes are the ones left to mark how far the scan has come.
  settings.log_switch = "F";
  // Midnight passes while the scan is at record 1: record 2 would be 31 days idle now.
  int writes = 0;
  // The first write to the user file moves the clock on to 16 April. Record 2 stays only if its
  // idle days are still counted from the 15th.
  auto midnight = [&](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite && path == "users.dat" && ++writes == 1)
      run.clock.Set(ClockReading{1991, 4, 16, 0, 0, 1, 0});
  };
  ASSERT_EQ(run.Run(settings, midnight).exit_status, 0);
  EXPECT_EQ(run.fs.Get("users.dat"), BlankBytes() + Record("IDLE THIRTY", 50, kIdle30));
}

TEST(PurgeScan, LogSwitchLowerCaseTPurgesWithoutALog) {
  WholeRun run;
  run.fs.Put("users.dat", Record("NEWUSER", 5, kCalledToday) + Record("STAYS", 50, kCalledToday));
  BoardConfig settings;
  settings.log_switch = "t";
  ASSERT_EQ(run.Run(settings).exit_status, 0);
  EXPECT_FALSE(run.fs.Exists("maint.log"));
  EXPECT_EQ(run.fs.Get("users.dat"), BlankBytes() + Record("STAYS", 50, kCalledToday));
  ASSERT_TRUE(run.end_of_scan);
  // Row 12 from column 10. The line appears without a log too, and the record that stays does not
  // wipe it out.
  EXPECT_EQ((*run.end_of_scan)[11].substr(9, 18), "Deleting NEWUSER  ");
}

// The expected counts fit the file size divided by 128 and rounded, with halves going to the even
// number: 228 bytes give 1.78 and count as 2, 192 give 1.5 and count as 2, but 320 give 2.5 and
// also count as 2, so the last 64 bytes are left alone.
TEST(PurgeScan, APartialLastRecordIsJudgedWithZeroFillAndGrowsTheFileWhenPurged) {
  const std::string whole = Record("STAYS", 50, kCalledToday);
  const std::string placeholder = Record("NEWUSER", 0, kCalledToday);
  // The first 100 bytes hold the name and the level but not the last call at offset 105. NEWUSER
  // goes by its name all the same, while SHORT has only zero bytes for a date and stays, although
  // the full record would be purged as idle.
  const struct {
    const char* what;
    std::string board;
    std::string after;
  } cases[] = {
      {"100 bytes counted and purged", whole + placeholder.substr(0, 100), whole + BlankBytes()},
      {"64 bytes after one record are counted", whole + placeholder.substr(0, 64),
       whole + BlankBytes()},
      {"64 bytes after two records are not", whole + whole + placeholder.substr(0, 64),
       whole + whole + placeholder.substr(0, 64)},
      {"a partial record that stays is not written",
       whole + Record("SHORT", 50, kLongAgo).substr(0, 100),
       whole + Record("SHORT", 50, kLongAgo).substr(0, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    run.fs.Put("users.dat", c.board);
    ASSERT_EQ(run.Run(BoardConfig{}).exit_status, 0);
    // A purged partial record is written back at its full 128 bytes, which is how the file grows.
    EXPECT_EQ(run.fs.Get("users.dat"), c.after);
  }
}

TEST(PurgeScan, AMissingUserFileIsCreatedEmptyAndNothingIsShown) {
  WholeRun run;
  ASSERT_EQ(run.Run(BoardConfig{}).exit_status, 0);
  EXPECT_EQ(run.fs.Get("users.dat"), "");
  ASSERT_TRUE(run.end_of_scan);
  // Rows 1 and 2 hold the title lines, so the check starts below them.
  for (int row = 3; row <= 25; ++row) EXPECT_EQ((*run.end_of_scan)[row - 1], std::string(80, ' '));
}

// The expected screen: texts placed at a row and column, running on into the next row
// past column 80.
class Grid {
 public:
  Grid() { rows_.fill(std::string(80, ' ')); }
  // Later text overwrites earlier text. The wrap is tested before a character is placed, so text
  // that ends in column 80 does not touch the next row. The caller must keep the text within 25
  // rows.
  void Put(int row, int column, const std::string& text) {
    for (char c : text) {
      if (column > 80) {
        ++row;
        column = 1;
      }
      rows_[row - 1][column - 1] = c;
      ++column;
    }
  }
  const std::string& Row(int row) const { return rows_[row - 1]; }

 private:
  std::array<std::string, 25> rows_;
};

TEST(PurgeScan, ProgressAndDeletingLinesStandAtTheirColumnsAndMoveDownForLongPaths) {
  // The user file path lengths at which the lines still fit, and one more.
  for (size_t length : {9, 20, 21, 32, 33, 45}) {
    SCOPED_TRACE(length);
    // Four of the characters are the extension, so the path has exactly the wanted length.
    std::string path = std::string(length - 4, 'p') + ".dat";
    BoardConfig settings;
    settings.user_file = path;
    WholeRun run;
    run.fs.Put(path, Record("NEWUSER", 0, kCalledToday) + Record("CAROL", 50, kLongAgo) +
                         Record("STAYS", 50, kCalledToday));
    ASSERT_EQ(run.Run(settings).exit_status, 0);
    ASSERT_TRUE(run.end_of_scan);

    Grid expected;
    expected.Put(1, 1, std::string(kTitleLine));
    expected.Put(2, 1, std::string(kVersionLine));
    // The label takes 39 columns plus the path. From column 10 there are 71 columns up to the
    // edge, so a path of 32 just fits and one of 33 moves the label to row 11, column 1.
    const std::string label = "Scanning record       of       in file " + path;
    // The fixed part takes 51 columns, so 20 is the longest path that fits from column 10. CAROL
    // is the last user purged, and her padded name covers that of NEWUSER, shown before.
    const std::string deleting = "Deleting " + Padded("CAROL", 31) + " from file " + path;
    if (length <= 32) {
      expected.Put(10, 10, label);
    } else {
      expected.Put(11, 1, label);
    }
    // The numbers stay in row 10 even when the label has moved down. They are placed after the
    // label because they fill its blanks when both share the row.
    expected.Put(10, 25, " 3 ");
    expected.Put(10, 34, " 3 ");
    if (length <= 20) {
      expected.Put(12, 10, deleting);
    } else {
      expected.Put(13, 1, deleting);
    }
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ((*run.end_of_scan)[row - 1], expected.Row(row)) << "row " << row;

    // The scan's screen is cleared when it ends.
    EXPECT_EQ(run.Row(1).substr(0, kTitleLine.size()), kTitleLine);
    // Nothing of the scan may be left here, including the rows that the longest paths ran on into.
    for (int row = 3; row <= 21; ++row) EXPECT_EQ(run.Row(row), std::string(80, ' '));
  }
}

// 40000 is beyond 32767, the largest signed 16-bit number, so a narrow counter would show in the
// screen, the records or the log labels.
TEST(PurgeScan, CountsRecordsInThirtyTwoBits) {
  constexpr int kRecords = 40000;
  std::string board;
  board.reserve(kRecords * 128);
  for (int i = 1; i <= kRecords; ++i)
    board += Record("NEWUSER" + std::to_string(i), 0, kCalledToday);
  WholeRun run;
  run.fs.Put("users.dat", std::move(board));
  ASSERT_EQ(run.Run(BoardConfig{}).exit_status, 0);

  ASSERT_TRUE(run.end_of_scan);
  const std::string& row10 = (*run.end_of_scan)[9];
  // Columns 24 to 41 of row 10: five digits and a blank on either side fill the seven-column gaps
  // of the label exactly.
  EXPECT_EQ(row10.substr(23, 18), "d 40000 of 40000 i");
  EXPECT_EQ((*run.end_of_scan)[11].substr(9, 24), "Deleting NEWUSER40000   ");

  const std::string& after = run.fs.Get("users.dat");
  // The size comes from the constant, since the board string was moved into the file system.
  ASSERT_EQ(after.size(), size_t{kRecords} * 128);
  EXPECT_EQ(after.substr(0, 128), BlankBytes());
  // Index 32767 is the first record whose number no longer fits in 16 signed bits.
  EXPECT_EQ(after.substr(32767 * 128, 128), BlankBytes()) << "record 32768";
  EXPECT_EQ(after.substr(after.size() - 128), BlankBytes());

  const std::string& log = run.fs.Get("maint.log");
  // A number too wide for the four columns keeps one blank in front and pushes the rest of the
  // line to the right.
  EXPECT_NE(log.find("\r\n 32767:  NEWUSER32767 "), std::string::npos);
  EXPECT_NE(log.find("\r\n 32768:  NEWUSER32768 "), std::string::npos);
  EXPECT_NE(log.find("\r\n 40000:  NEWUSER40000 "), std::string::npos);
  const std::string tail =
      Lines({" ", "End of maintainance run,  40000: inactive users deleted", ""});
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

}  // namespace
}  // namespace usermaint
