/*
 * Checks the text the driver writes to maint.log and the moment at which it writes it. Most tests
 * put user records into a FakeBoard set to one fixed time, run it with Settings and compare the
 * log byte for byte. The midnight test wires up its own context because it needs a clock that
 * moves. The last two tests use the fault hook of the fake file system, one to make a write fail
 * and one to record the order of writes and syncs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_driver.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BoardConfig;
using testing::FakeBoard;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::Lines;
using testing::LogHeader;
using testing::NoStopSignal;
using testing::Padded;
using testing::Record;

// The runs here purge after 90 idle days and from level 0 up.
struct Settings : BoardConfig {
  Settings() {
    // Counted back from 1991-03-14, a last call on 11-02-90 is 132 days old and gets purged, while
    // one on 03-01-91 is 13 days old and stays.
    max_idle_days = 90;
    lower_level = 0;
  }
};

const ClockReading kWorkedExampleTime{1991, 3, 14, 23, 5, 10, 0};

// The text form of kWorkedExampleTime; the two have to change together.
const std::string kHeader = LogHeader("23:05:10", "03-14-1991");

TEST(MaintLogRun, WorkedExampleByteForByte) {
  FakeBoard run(kWorkedExampleTime);
  // NEWUSER called only a day before the run and is purged all the same, so the idle limit does
  // not protect that name. SAMPLE CALLER goes for its 132 idle days.
  run.fs.Put("users.dat", Record("NEWUSER", 0, "03-13-91 22:10") +
                              Record("SAMPLE CALLER", 10, "11-02-90 19:45"));
  RunOutcome outcome = run.Run(Settings{});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(run.fs.Get("maint.log"),
            Lines({
                "Maintainance run as of 23:05:10 on 03-14-1991",
                " ",
                "       Users Name                      Sec  Last date on",
                " ",
                "   1:  NEWUSER                          0   03-13-91 22:10",
                "   2:  SAMPLE CALLER                    10   11-02-90 19:45",
                " ",
                "End of maintainance run,    2: inactive users deleted",
                "",
            }));
}

// A clock at the last half second of 1991 that has passed midnight by its next reading.
class MidnightClock : public Clock {
 public:
  ClockReading Now() override {
    // The post-increment gives the old-year reading to the first call alone; every later call is
    // already in 1992.
    return readings_++ == 0 ? ClockReading{1991, 12, 31, 23, 59, 59, 99}
                            : ClockReading{1992, 1, 1, 0, 0, 0, 10};
  }
  uint64_t MonotonicMillis() override { return 0; }

 private:
  int readings_ = 0;
};

TEST(MaintLogRun, TheHeaderTakesOneClockReadingForTheTimeAndTheDate) {
  FakeFileSystem fs;
  MidnightClock clock;
  NoStopSignal stop;
  fs.Put("config.dat", Settings{}.Text());
  RunContext ctx(Env{&fs, &clock, &stop});
  EXPECT_EQ(RunDriver(ctx).exit_status, 0);
  const std::string& log = fs.Get("maint.log");
  // The last field of the reading, 99, rounds 23:59:59 up to 24:00:00 without carrying into the
  // date. A second reading for the date would have given 01-01-1992 here.
  EXPECT_EQ(log.substr(0, log.find("\r\n")), "Maintainance run as of 24:00:00 on 12-31-1991");
}

TEST(MaintLogRun, ARunWithoutPurgesSaysSo) {
  FakeBoard run(kWorkedExampleTime);
  run.fs.Put("users.dat", Record("SAMPLE CALLER", 10, "03-01-91 19:45"));
  run.Run(Settings{});
  EXPECT_EQ(run.fs.Get("maint.log"), kHeader + Lines({"No users were deleted", " "}));
}

TEST(MaintLogRun, ARunOnAMissingUserFileSaysNoUsersWereDeleted) {
  FakeBoard run(kWorkedExampleTime);
  run.Run(Settings{});
  EXPECT_EQ(run.fs.Get("maint.log"), kHeader + Lines({"No users were deleted", " "}));
}

TEST(MaintLogRun, EntryLinesShowTheLevelAsTheRecordHoldsItBeforeBlanking) {
  FakeBoard run(kWorkedExampleTime);
  Settings settings;
  // Settings starts the purge at level 0, which would leave out the records at -5, so the lower
  // bound is moved below them.
  settings.lower_level = -10;
  settings.expired_level = -5;
  // DEMOTED starts at 250, but its level date has passed, so it first drops to the expired level
  // -5 and is then purged at that level. Its log line therefore shows -5 and not 250.
  run.fs.Put("users.dat", Record("MINUS FIVE", -5, "01-02-90 10:00") +
                              Record("DEMOTED", 250, "01-02-90 10:00", "\x16\x20") +  // 1991-01-00
                              Record("THREE DIGITS", 99, "01-02-90 10:00") +
                              Record("NEWUSER AT 300", 300, "03-14-91 10:00"));
  run.Run(settings);
  auto name = [](const std::string& n) { return Padded(n, 31); };
  // The level is not padded to a fixed width. A minus sign takes the place of the second blank, so
  // the digits start in the same column for -5, 99 and 300, and the date moves right with each
  // further digit.
  EXPECT_EQ(run.fs.Get("maint.log"),
            kHeader + Lines({
                          "   1:  " + name("MINUS FIVE") + " -5   01-02-90 10:00",
                          "   2:  " + name("DEMOTED") + " -5   01-02-90 10:00",
                          "   3:  " + name("THREE DIGITS") + "  99   01-02-90 10:00",
                          "   4:  " + name("NEWUSER AT 300") + "  300   03-14-91 10:00",
                          " ",
                          "End of maintainance run,    4: inactive users deleted",
                          "",
                      }));
}

TEST(MaintLogRun, TwelvePurgesEndWithTheLabelOfEntryTwelve) {
  FakeBoard run(kWorkedExampleTime);
  std::string board;
  for (int i = 1; i <= 12; ++i) board += Record("NEWUSER" + std::to_string(i), 0, "03-14-91");
  run.fs.Put("users.dat", board);
  run.Run(Settings{});
  const std::string log = run.fs.Get("maint.log");
  // The line break before and the blank after pin the whole label and name. The number is
  // right-aligned in four columns, so entry 10 loses one leading blank, and the 12 of the closing
  // line is set the same way.
  EXPECT_NE(log.find("\r\n   9:  NEWUSER9 "), std::string::npos);
  EXPECT_NE(log.find("\r\n  10:  NEWUSER10 "), std::string::npos);
  const std::string tail =
      Lines({" ", "End of maintainance run,   12: inactive users deleted", ""});
  // Without this check a log shorter than the tail would make the unsigned subtraction below wrap,
  // and substr would throw.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST(MaintLogRun, ANewBlockReplacesAnEndOfFileMark) {
  FakeBoard run(kWorkedExampleTime);
  std::string earlier =
      Lines({"Maintainance run as of 10:00:00 on 03-13-1991", " ", "No users were deleted", " "});
  run.fs.Put("maint.log", earlier + "\x1A");
  run.fs.Put("users.dat", Record("SAMPLE CALLER", 10, "03-01-91 19:45"));
  run.Run(Settings{});
  // The new header begins exactly where the 0x1A stood. Had the mark stayed, a reader that stops
  // at it would never reach the new block.
  EXPECT_EQ(run.fs.Get("maint.log"), earlier + kHeader + Lines({"No users were deleted", " "}));
}

TEST(MaintLogRun, LogSwitchOtherThanTCreatesNoLog) {
  for (const char* log_switch : {"t", "F", "TT", "T "}) {
    SCOPED_TRACE(log_switch);
    // A new board for each switch value, so no file from an earlier pass can affect the check for
    // a missing log.
    FakeBoard run(kWorkedExampleTime);
    run.fs.Put("users.dat", Record("NEWUSER", 0, "03-13-91 22:10"));
    Settings settings;
    // Quoted, so that a trailing blank stays part of the item.
    settings.log_switch = std::string("\"") + log_switch + "\"";
    EXPECT_EQ(run.Run(settings).exit_status, 0);
    EXPECT_FALSE(run.fs.Exists("maint.log"));
    // A purged name becomes one zero byte and 30 blanks, 31 bytes in all. The zero is built by
    // count, because the literal "\0" would convert to an empty string.
    EXPECT_EQ(run.fs.Get("users.dat").substr(0, 31), std::string(1, '\0') + std::string(30, ' '))
        << "the purge happens all the same";
  }
}

// The first user record's write fails: the lines of every purge decided with it are in the
// log already, on disk before any record is blanked.
TEST(MaintLogRun, TheLinesAreWrittenBeforeTheRecordsAreBlanked) {
  FakeBoard run(kWorkedExampleTime);
  const std::string board =
      Record("NEWUSER", 0, "03-13-91 22:10") + Record("SAMPLE CALLER", 10, "11-02-90 19:45");
  run.fs.Put("users.dat", board);
  // Only writes to users.dat fail, with error 61; the log stays writable, so the run can still
  // record why it stopped.
  run.fs.fault = [](FakeOp op, const std::string& path) {
    return op == FakeOp::kWrite && path == "users.dat" ? 61 : 0;
  };
  RunOutcome outcome = run.Run(Settings{});
  EXPECT_EQ(outcome.exit_status, 2);
  // The error lines stand where the closing count would be. The log now names two purges that
  // never reached users.dat, the price of writing the lines first.
  EXPECT_EQ(run.fs.Get("maint.log"),
            kHeader + Lines({
                          "   1:  NEWUSER                          0   03-13-91 22:10",
                          "   2:  SAMPLE CALLER                    10   11-02-90 19:45",
                          "Run stopped by error 61: Disk full",
                          "File: users.dat",
                      }));
  EXPECT_EQ(run.fs.Get("users.dat"), board);
}

// The order of all writes of a run: the log lines of a block of records reach the disk
// before any of its records is written (the demotion before the blanking of the same
// record), and the closing lines come after the last record.
TEST(MaintLogRun, WritesComeInTheOrderThatSurvivesAKill) {
  FakeBoard run(kWorkedExampleTime);
  // STAYS produces no log line and no write. It separates record 1 from records 3 and 4, so the
  // blankings cannot all go out as one stretch.
  run.fs.Put("users.dat", Record("NEWUSER", 0, "03-13-91 22:10") +
                              Record("STAYS", 10, "03-13-91 22:10") +
                              Record("DEMOTED THEN PURGED", 200, "01-01-90 10:00", "\x16\x20") +
                              Record("SAMPLE CALLER", 10, "11-02-90 19:45"));
  std::vector<std::string> writes;
  // Returns 0 throughout, so the hook only notes each operation as it comes and the run proceeds
  // undisturbed.
  run.fs.fault = [&writes](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite) writes.push_back(path);
    if (op == FakeOp::kSync) writes.push_back("sync " + path);
    return 0;
  };
  EXPECT_EQ(run.Run(Settings{}).exit_status, 0);
  const std::string log = "maint.log", users = "users.dat";
  // Each log line is one write: four for the header, three for the purges and three to close.
  // Record 3 is written twice, first with its lowered level and then blanked together with its
  // neighbour, record 4. Moving the first sync below a users entry would mean that a kill could
  // leave a blanked record with no line on disk.
  EXPECT_EQ(writes, (std::vector<std::string>{log, log, log, log,  // header
                                              log, log, log,  // the lines of records 1, 3 and 4
                                              "sync maint.log",
                                              users,  // record 1 blanked
                                              users,  // record 3 demoted
                                              users,  // record 3 blanked and record 4: one write
                                              "sync users.dat",  // the end of the purge
                                              log, log, log, "sync maint.log"}));
}

}  // namespace
}  // namespace usermaint
