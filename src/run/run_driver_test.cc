#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "run/exit_status.h"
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
using testing::Record;

const std::string kLogHeader = LogHeader("10:00:00", "04-15-1991");

class RunDriverTest : public ::testing::Test, public FakeBoard {
 protected:
  RunDriverTest() : FakeBoard(ClockReading{1991, 4, 15, 10, 0, 0, 0}) {}  // day 105

  RunOutcome Run() {
    fs.fault = [this](FakeOp op, const std::string& path) {
      if (op == FakeOp::kOpen) opened.push_back(path);
      return on_operation ? on_operation(op, path) : 0;
    };
    return FakeBoard::Run();
  }

  std::vector<std::string> opened;
  std::function<int(FakeOp, const std::string&)> on_operation;
};

TEST_F(RunDriverTest, ANormalRunShowsTheBannerAgainAndTheFarewell) {
  fs.Put("config.dat", BoardConfig{}.Text());
  fs.Put("users.dat", Record("NEWUSER", 0, "04-15-91 09:00") + Record("STAYS", 50, "04-15-91"));
  RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.error_line, "");
  ExpectScreen({{1, std::string(kTitleLine)},
                {2, std::string(kVersionLine)},
                {22, "Thank you for using this program"}});
  ExpectCursor(23, 1);
  EXPECT_EQ(kVersionLine.substr(0, 21), "          Version 1.1");
  EXPECT_LT(kTitleLine.size(), 80u);
  EXPECT_LT(kVersionLine.size(), 80u);
  EXPECT_EQ(fs.Get("users.dat"), BlankBytes() + Record("STAYS", 50, "04-15-91"));
}

TEST_F(RunDriverTest, TheConferencePassStartsBelowTheSecondBannerAndAnEmptyRow) {
  fs.Put("config.dat", BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}}.Text());
  fs.Put("users.dat", Record("NEWUSER", 0, "04-15-91"));
  std::vector<std::string> rows;
  int cursor_row = 0, cursor_column = 0;
  on_operation = [&](FakeOp op, const std::string& path) {
    if (op == FakeOp::kOpen && path == "conf.dat") {
      for (int row = 1; row <= 25; ++row) rows.push_back(Row(row));
      cursor_row = ctx->screen.CursorRow();
      cursor_column = ctx->screen.CursorColumn();
    }
    return 0;
  };
  EXPECT_EQ(Run().exit_status, 0);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], Padded(std::string(kTitleLine)));
  EXPECT_EQ(rows[1], Padded(std::string(kVersionLine)));
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(rows[row - 1], Padded("")) << "row " << row;
  EXPECT_EQ(cursor_row, 4);
  EXPECT_EQ(cursor_column, 1);
}

TEST_F(RunDriverTest, NoConfigurationFile) {
  RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 1);
  ExpectScreen({{5, "    No configuration file found.  Please run the TALDORIN"},
                {6, "    program to create a configuration file."}});
  ExpectCursor(23, 1);  // after the blank written at row 22, column 1
  EXPECT_EQ(opened, std::vector<std::string>{"config.dat"});
  EXPECT_FALSE(fs.Exists("maint.log"));
  EXPECT_FALSE(fs.Exists("users.dat"));
}

TEST_F(RunDriverTest, AConfigurationOfFewerThanEightItemsIsCorrupted) {
  for (const std::string& config :
       {Lines({"0", "30", "100", "10", "T", "30", "5"}), std::string(), std::string("0,30\x1A,100"),
        Lines({"0", "30", "100", "10", "T", "30", "5"}) + "\x1Ausers.dat\r\n"}) {
    SCOPED_TRACE(config);
    opened.clear();
    fs.Put("config.dat", config);
    RunOutcome outcome = Run();
    EXPECT_EQ(outcome.exit_status, 1);
    ExpectScreen({{5, "    Your configuration file is corrupted,  Please run the"},
                  {6, "    TALDORIN program to create a new configuration file"}});
    ExpectCursor(22, 1);
    EXPECT_EQ(opened, std::vector<std::string>{"config.dat"});
    EXPECT_FALSE(fs.Exists("maint.log"));
  }
}

TEST_F(RunDriverTest, AnOutOfRangeNumberStopsTheRunBeforeAnyUserFileIsOpened) {
  fs.Put("config.dat", Lines({"0", "99999", "100", "10", "T", "30", "5", "users.dat"}));
  RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 2);
  ExpectScreen({{5, "    Run stopped by error 6: Overflow"}, {6, "    File: config.dat"}});
  ExpectCursor(22, 1);
  EXPECT_EQ(outcome.error_line,
            "usermaint: run stopped by error 6: Overflow (file config.dat): config.dat item 2 "
            "(MaxIdleDays), line 2, holds \"99999\" (see usermaint --check)");
  EXPECT_EQ(opened, std::vector<std::string>{"config.dat"});
}

TEST_F(RunDriverTest, ConferenceCountZeroReadsNoPath) {
  const std::string conference = Record("GONE", 50, "04-15-91");
  fs.Put("config.dat", BoardConfig{.conferences = {"conf.dat"}}.Text());
  fs.Put("conf.dat", conference);
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(fs.Get("conf.dat"), conference);
  EXPECT_EQ(opened, (std::vector<std::string>{"config.dat", "maint.log", "users.dat"}));
}

// A file the run wrote to is flushed before it is closed; one it only read holds nothing of the
// run's to flush and is just closed.
TEST_F(RunDriverTest, EveryFileOfTheRunIsClosedAndEveryFileItWroteFlushedFirst) {
  fs.Put("config.dat", BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}}.Text());
  fs.Put("users.dat", Record("NEWUSER", 0, "04-15-91") + Record("STAYS", 50, "04-15-91"));
  fs.Put("conf.dat", Record("STAYS", 1, "04-15-91"));  // takes the main record's level
  std::map<std::string, std::vector<std::string>> ops;
  on_operation = [&ops](FakeOp op, const std::string& path) {
    if (op == FakeOp::kOpen) ops[path].push_back("open");
    if (op == FakeOp::kSync) ops[path].push_back("sync");
    if (op == FakeOp::kClose) ops[path].push_back("close");
    return 0;
  };
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(ops["config.dat"], (std::vector<std::string>{"open", "close"}));
  // The log is flushed once more after the purge, before the main user file is.
  EXPECT_EQ(ops["maint.log"], (std::vector<std::string>{"open", "sync", "sync", "close"}));
  EXPECT_EQ(ops["conf.dat"], (std::vector<std::string>{"open", "sync", "close"}));
  // The main user file: written by the purge (the placeholder blanked), then only read, for
  // the index and, through the index's handle, for the main record read again before the
  // conference record changes.
  EXPECT_EQ(ops["users.dat"], (std::vector<std::string>{"open", "sync", "close", "open", "close"}));
}

// A failing write to the log: the stop lines still go to the log after what it holds.
TEST_F(RunDriverTest, AFaultInTheLogAppendsTheStopLinesWherePossible) {
  const std::string board = Record("NEWUSER", 0, "04-15-91") + Record("STAYS", 50, "04-15-91");
  const struct {
    const char* what;
    FakeOp op;
    int nth;  // the failing operation on maint.log, counted from 1
    std::string log;
    std::string users;
  } cases[] = {
      {"the first entry line", FakeOp::kWrite, 5,
       kLogHeader + Lines({"Run stopped by error 61: Disk full", "File: maint.log"}), board},
      {"the second header line", FakeOp::kWrite, 2,
       Lines({"Maintainance run as of 10:00:00 on 04-15-1991", "Run stopped by error 61: Disk full",
              "File: maint.log"}),
       board},
      // The line is in the log; the record it tells of is not blanked before it is on disk.
      {"the flush before the purge is written", FakeOp::kSync, 1,
       kLogHeader + Lines({"   1:  " + Padded("NEWUSER", 31) + "  0   04-15-91      ",
                           "Run stopped by error 61: Disk full", "File: maint.log"}),
       board},
      {"the flush at the end of the run", FakeOp::kSync, 2,
       kLogHeader + Lines({"   1:  " + Padded("NEWUSER", 31) + "  0   04-15-91      ", " ",
                           "End of maintainance run,    1: inactive users deleted", "",
                           "Run stopped by error 61: Disk full", "File: maint.log"}),
       BlankBytes() + Record("STAYS", 50, "04-15-91")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs.Put("config.dat", BoardConfig{}.Text());
    fs.Put("users.dat", board);
    fs.Put("maint.log", "");
    int seen = 0;
    on_operation = [&](FakeOp op, const std::string& path) {
      return op == c.op && path == "maint.log" && ++seen == c.nth ? 61 : 0;
    };
    RunOutcome outcome = Run();
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(fs.Get("maint.log"), c.log);
    EXPECT_EQ(fs.Get("users.dat"), c.users);
    ExpectScreen({{5, "    Run stopped by error 61: Disk full"}, {6, "    File: maint.log"}});
    ExpectCursor(22, 1);
    EXPECT_EQ(outcome.error_line, "usermaint: run stopped by error 61: Disk full (file maint.log)");
  }
}

TEST_F(RunDriverTest, ALogThatCannotBeOpenedStopsTheRunBeforeThePurge) {
  fs.Put("config.dat", BoardConfig{}.Text());
  const std::string board = Record("NEWUSER", 0, "04-15-91");
  fs.Put("users.dat", board);
  on_operation = [](FakeOp op, const std::string& path) {
    return op == FakeOp::kOpen && path == "maint.log" ? 75 : 0;
  };
  EXPECT_EQ(Run().exit_status, 2);
  ExpectScreen(
      {{5, "    Run stopped by error 75: Path/File access error"}, {6, "    File: maint.log"}});
  EXPECT_EQ(fs.Get("users.dat"), board);
  EXPECT_EQ(opened, (std::vector<std::string>{"config.dat", "maint.log"}));
}

TEST_F(RunDriverTest, AUserFileFaultIsLoggedWithTheUserFile) {
  fs.Put("config.dat", BoardConfig{}.Text());
  const std::string board = Record("NEWUSER", 0, "04-15-91");
  fs.Put("users.dat", board);
  on_operation = [](FakeOp op, const std::string& path) {
    return op == FakeOp::kRead && path == "users.dat" ? 57 : 0;
  };
  EXPECT_EQ(Run().exit_status, 2);
  EXPECT_EQ(fs.Get("maint.log"),
            kLogHeader + Lines({"Run stopped by error 57: Device I/O error", "File: users.dat"}));
  EXPECT_EQ(fs.Get("users.dat"), board);
}

// A read that fails in the middle of a group (its second block of 64 KiB): the purges the
// group decided before it are neither logged nor made, as nothing more is done after a
// failing file operation.
TEST_F(RunDriverTest, AReadFailureInTheMiddleOfAGroupMakesNothingOfIt) {
  fs.Put("config.dat", BoardConfig{}.Text());
  std::string board;
  for (int i = 1; i <= 600; ++i) board += Record("NEWUSER" + std::to_string(i), 0, "04-15-91");
  fs.Put("users.dat", board);
  int reads = 0;
  on_operation = [&reads](FakeOp op, const std::string& path) {
    return op == FakeOp::kRead && path == "users.dat" && ++reads == 2 ? 57 : 0;
  };
  EXPECT_EQ(Run().exit_status, 2);
  EXPECT_EQ(fs.Get("maint.log"),
            kLogHeader + Lines({"Run stopped by error 57: Device I/O error", "File: users.dat"}));
  EXPECT_EQ(fs.Get("users.dat"), board);
}

// A failed allocation anywhere stops the run as an error does: error 7, on the screen, in the
// log and on standard error, with no file of its own to name; records done before it stay.
TEST_F(RunDriverTest, AFailedAllocationStopsTheRunWithError7) {
  fs.Put("config.dat", BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}}.Text());
  fs.Put("users.dat", Record("NEWUSER", 0, "04-15-91") + Record("STAYS", 50, "04-15-91"));
  const std::string conference = Record("STAYS", 1, "04-15-91");
  fs.Put("conf.dat", conference);
  on_operation = [](FakeOp op, const std::string& path) -> int {
    if (op == FakeOp::kRead && path == "conf.dat") throw std::bad_alloc();
    return 0;
  };
  RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.error_number, 7);
  EXPECT_EQ(outcome.error_line, "usermaint: run stopped by error 7: Out of memory (file )");
  ExpectScreen({{5, "    Run stopped by error 7: Out of memory"}, {6, "    File:"}});
  const std::string& log = fs.Get("maint.log");
  const std::string stop_lines = Lines({"Run stopped by error 7: Out of memory", "File: "});
  EXPECT_EQ(log.substr(log.size() - stop_lines.size()), stop_lines);
  EXPECT_EQ(fs.Get("users.dat"), BlankBytes() + Record("STAYS", 50, "04-15-91"));
  EXPECT_EQ(fs.Get("conf.dat"), conference);
}

// A user file saved whole during the run (a copy renamed over it) no longer holds what the
// run wrote: the run stops before it closes the file, naming it, instead of reporting work
// that is not in place.
TEST_F(RunDriverTest, AUserFileReplacedDuringTheRunStopsTheRunNamingIt) {
  const std::string saved = Record("SAVED BY THE BOARD", 50, "04-15-91");
  for (const char* replaced : {"users.dat", "conf.dat"}) {
    SCOPED_TRACE(replaced);
    fs.Put("config.dat", BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}}.Text());
    fs.Put("users.dat", Record("NEWUSER", 0, "04-15-91") + Record("STAYS", 50, "04-15-91"));
    fs.Put("conf.dat", Record("GONE", 1, "04-15-91"));
    fs.Put("maint.log", "");
    bool done = false;
    on_operation = [&](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite && path == replaced && !done) {
        done = true;
        fs.Replace(path, saved);  // the board saves the file whole, just before the write
      }
      return 0;
    };
    RunOutcome outcome = Run();
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.error_line, std::string("usermaint: run stopped by error 75: Path/File "
                                              "access error (file ") +
                                      replaced + ")");
    ExpectScreen({{5, "    Run stopped by error 75: Path/File access error"},
                  {6, std::string("    File: ") + replaced}});
    EXPECT_EQ(fs.Get(replaced), saved);
    const std::string& log = fs.Get("maint.log");
    EXPECT_NE(log.find(Lines({"Run stopped by error 75: Path/File access error",
                              std::string("File: ") + replaced})),
              std::string::npos);
  }
}

TEST_F(RunDriverTest, AUserFileInPlaceToTheEndIsClosedAsUsual) {
  // Written in place by another program, or reached by another path: the same file.
  fs.Put("config.dat", BoardConfig{.conference_count = 1, .conferences = {"link.dat"}}.Text());
  fs.Put("users.dat", Record("NEWUSER", 0, "04-15-91") + Record("STAYS", 50, "04-15-91"));
  fs.Put("conf.dat", Record("GONE", 1, "04-15-91"));
  fs.Link("link.dat", "conf.dat");
  on_operation = [&](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite && path == "users.dat")
      fs.Put("users.dat", fs.Get("users.dat"));  // rewritten in place, the same file
    return 0;
  };
  EXPECT_EQ(Run().exit_status, 0);
}

// Errors raised by the bytes of a record name the user file they came from.
TEST_F(RunDriverTest, ErrorsFromRecordDataNameTheUserFile) {
  const struct {
    const char* what;
    std::string record;
    std::string message;
  } cases[] = {
      {"a last-call day that does not read", Record("BAD DAY", 50, "04-.%-91 10:00"),
       "Run stopped by error 13: Type mismatch"},
      {"a level date 90 years back",
       Record("OLD LEVEL", 200, "04-15-91", std::string("\x00\xC1", 2)),
       "Run stopped by error 6: Overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs.Put("config.dat", BoardConfig{}.Text());
    fs.Put("maint.log", "");
    clock.Set(
        ClockReading{c.message.find("6:") != std::string::npos ? 2070 : 1991, 4, 15, 10, 0, 0, 0});
    const std::string board =
        Record("NEWUSER", 0, "04-15-91") + c.record + Record("NEWUSER", 0, "");
    fs.Put("users.dat", board);
    EXPECT_EQ(Run().exit_status, 2);
    ExpectScreen({{5, "    " + c.message}, {6, "    File: users.dat"}});
    // Record 1 is done, record 3 untouched.
    EXPECT_EQ(fs.Get("users.dat"), BlankBytes() + board.substr(128));
    const std::string& log = fs.Get("maint.log");
    EXPECT_EQ(log.substr(log.size() - (c.message.size() + 19)),
              Lines({c.message, "File: users.dat"}));
  }
}

TEST_F(RunDriverTest, AStopSignalEndsThePurgeBetweenRecords) {
  fs.Put("config.dat", BoardConfig{}.Text());
  std::string board;
  for (int i = 1; i <= 4; ++i) board += Record("NEWUSER" + std::to_string(i), 0, "04-15-91");
  fs.Put("users.dat", board);
  // Arrives before record 3: records 1 and 2, decided, are made before the run stops.
  stop.arrives_at_check = 3;
  stop.arriving = 15;
  RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 128 + 15);
  EXPECT_EQ(fs.Get("users.dat"), BlankBytes() + BlankBytes() + board.substr(256));
  // The records read before the stop, as --metrics tells them.
  ASSERT_EQ(outcome.records_read.size(), 1u);
  EXPECT_EQ(outcome.records_read[0].path, "users.dat");
  EXPECT_EQ(outcome.records_read[0].records, 2);
  EXPECT_EQ(fs.Get("maint.log"),
            kLogHeader + Lines({"   1:  " + Padded("NEWUSER1", 31) + "  0   04-15-91      ",
                                "   2:  " + Padded("NEWUSER2", 31) + "  0   04-15-91      "}));
}

TEST_F(RunDriverTest, AStopSignalEndsTheConferencePassBetweenRecords) {
  fs.Put("config.dat",
         BoardConfig{.conference_count = 1, .log_switch = "F", .conferences = {"conf.dat"}}.Text());
  fs.Put("users.dat", Record("STAYS", 50, "04-15-91"));
  const std::string conference =
      Record("GONE1", 1, "") + Record("GONE2", 2, "") + Record("GONE3", 3, "");
  fs.Put("conf.dat", conference);
  stop.arrives_at_check = 3;  // the purge's one record, then conference records 1 and 2
  stop.arriving = 2;
  RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 128 + 2);
  EXPECT_EQ(fs.Get("conf.dat"), BlankBytes() + conference.substr(128));
  ASSERT_EQ(outcome.records_read.size(), 2u);
  EXPECT_EQ(outcome.records_read[0].path, "users.dat");
  EXPECT_EQ(outcome.records_read[0].records, 1);
  EXPECT_EQ(outcome.records_read[1].path, "conf.dat");
  EXPECT_EQ(outcome.records_read[1].records, 1);
}

// What the run finds out comes back in its outcome, however it ends: the configuration once
// its eight items are read, and each conference path as it is read.
TEST(RunDriverOutcome, HoldsTheConfigurationAndThePathsReadHoweverTheRunEnds) {
  const std::string three =
      BoardConfig{.conference_count = 3, .conferences = {"a.dat", "b.dat", "c.dat"}}.Text();
  const struct {
    const char* what;
    std::string config;  // empty: no config.dat
    std::function<void(FakeBoard&)> also;
    int exit_status;
    bool config_read;
    std::vector<std::string> paths;
  } cases[] = {
      {"a normal run", three, nullptr, 0, true, {"a.dat", "b.dat", "c.dat"}},
      {"no config.dat", "", nullptr, 1, false, {}},
      {"fewer than eight items",
       Lines({"3", "30", "100", "10", "T", "30", "5"}),
       nullptr,
       1,
       false,
       {}},
      {"an error in the purge",
       three,
       [](FakeBoard& board) {
         board.fs.fault = [](FakeOp op, const std::string& path) {
           return op == FakeOp::kRead && path == "users.dat" ? 57 : 0;
         };
       },
       2,
       true,
       {}},
      {"an error opening the second conference",
       three,
       [](FakeBoard& board) { board.fs.RefuseCreate("b.dat", 76); },
       2,
       true,
       {"a.dat", "b.dat"}},
      {"a stop signal in the first conference",
       three,
       [](FakeBoard& board) {
         board.fs.fault = [&board](FakeOp op, const std::string& path) {
           if (op == FakeOp::kOpen && path == "a.dat") board.stop.pending = 15;
           return 0;
         };
       },
       128 + 15,
       true,
       {"a.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBoard board(ClockReading{1991, 4, 15, 10, 0, 0, 0});
    if (!c.config.empty()) board.fs.Put("config.dat", c.config);
    board.fs.Put("users.dat", Record("STAYS", 50, "04-15-91"));
    board.fs.Put("a.dat", Record("STAYS", 1, ""));
    board.fs.Put("c.dat", Record("GONE", 1, ""));
    if (c.also) c.also(board);
    RunOutcome outcome = board.Run();
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    ASSERT_EQ(outcome.config.has_value(), c.config_read);
    if (c.config_read) {
      EXPECT_EQ(outcome.config->conference_count, 3);
      EXPECT_EQ(outcome.config->user_file, "users.dat");
    }
    EXPECT_EQ(outcome.conference_files, c.paths);
  }
}

// A run that entered the board through its lock reads its configuration from the file the
// lock was taken on, and from no other put in its place since (or since there was none).
TEST(RunDriverLock, AConfigurationPutInPlaceOfTheLockedOneIsRefused) {
  testing::FakeFileSystem fs;
  testing::FixedClock clock(ClockReading{1991, 4, 15, 10, 0, 0, 0});
  testing::NoStopSignal stop;
  fs.Put("config.dat", BoardConfig{}.Text());
  const std::string board = Record("NEWUSER", 0, "04-15-91");
  fs.Put("users.dat", board);
  const FileIdentity locked = fs.Open("config.dat", OpenMode::kReadOnly)->Identity();
  const FileIdentity other{locked.device, locked.inode + 100};
  const struct {
    const char* what;
    std::optional<FileIdentity> file;
    int exit_status;
  } cases[] = {
      {"the same file", locked, 0},
      {"another file in its place", other, 2},
      {"one that appeared after the lock found none", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs.Put("users.dat", board);
    std::vector<std::string> opened;
    fs.fault = [&opened](FakeOp op, const std::string& path) {
      if (op == FakeOp::kOpen) opened.push_back(path);
      return 0;
    };
    RunContext ctx(Env{&fs, &clock, &stop});
    ctx.locked_config = RunContext::LockedConfig{c.file};
    RunOutcome outcome = RunDriver(ctx);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    if (c.exit_status == 0) continue;
    EXPECT_EQ(outcome.error_line,
              "usermaint: run stopped by error 70: Permission denied (file config.dat)");
    EXPECT_EQ(opened, std::vector<std::string>{"config.dat"});
    EXPECT_EQ(fs.Get("users.dat"), board);
  }
}

// A run started just before midnight of 31 December takes the date once: its level checks
// all count to 31 December, however far into the new year the clock runs meanwhile.
TEST(RunDriverClock, ARunIntoTheNewYearDemotesNobodyWhoseLevelIsValid) {
  const ClockReading start{2025, 12, 31, 23, 59, 59, 40};
  {
    // The clock of this test does cross into the new year within the run's readings.
    testing::RunningClock probe(start, 1);
    ClockReading reading{};
    for (int i = 0; i < 100; ++i) reading = probe.Now();
    ASSERT_EQ(reading.year, 2026);
    ASSERT_EQ(reading.hour, 0);
  }
  testing::FakeFileSystem fs;
  testing::RunningClock clock(start, 1);  // a hundredth of a second more at each reading
  testing::NoStopSignal stop;
  // Raised on 1 December 2025, valid for 60 days: 30 days old on 31 December.
  const std::string valid = "\x5B\x81";
  // Raised on 1 October 2025: 91 days old, expired.
  const std::string expired = "\x5B\x41";
  std::string users;
  for (int i = 1; i <= 300; ++i)
    users += Record("RAISED " + std::to_string(i), 200, "12-30-25 10:00", valid);
  users += Record("RUN OUT", 200, "12-30-25 10:00", expired);
  fs.Put("users.dat", users);
  fs.Put("config.dat", BoardConfig{.level_days = 60}.Text());
  RunContext ctx(Env{&fs, &clock, &stop});
  RunOutcome outcome = RunDriver(ctx);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(fs.Get("users.dat"), users.substr(0, users.size() - 128) +
                                     testing::WithLevel(users.substr(users.size() - 128), 5));
  // The log header tells of the same one reading.
  EXPECT_EQ(fs.Get("maint.log"),
            LogHeader("23:59:59", "12-31-2025") + Lines({"No users were deleted", " "}));
}

TEST_F(RunDriverTest, AStopSignalBeforeTheFirstRecordChangesNothing) {
  fs.Put("config.dat", BoardConfig{}.Text());
  const std::string board = Record("NEWUSER", 0, "04-15-91");
  fs.Put("users.dat", board);
  stop.pending = 1;
  EXPECT_EQ(Run().exit_status, 129);
  EXPECT_EQ(fs.Get("users.dat"), board);
  EXPECT_EQ(fs.Get("maint.log"), kLogHeader);
}

// "config.dat" named as the main user file: the purge blanks the record that holds the
// conference path, far past the first block the reader has read. The path still reads as
// the file stood when it was loaded.
TEST_F(RunDriverTest, AConfigurationThatIsAlsoTheUserFileIsReadAsItWasLoaded) {
  std::string config = Lines({"1", "365", "32767", "32767", "F", "30", "20", "config.dat"});
  config.resize(515 * 128, ' ');
  config += "NEWUSER.DAT\r\n";
  config.resize(516 * 128, ' ');
  fs.Put("config.dat", config);
  RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, kExitNormal);
  EXPECT_TRUE(fs.Exists("NEWUSER.DAT"));
  EXPECT_EQ(fs.Get("config.dat").substr(515 * 128, 128), BlankBytes());
}

// A record that already holds the bytes a run would write is left as it is.
TEST_F(RunDriverTest, ARunAgainOnABoardItBroughtInLineWritesNoRecord) {
  // The expired level is UpperLevel itself, so a demoted user is demoted again every run.
  BoardConfig config{.conference_count = 1, .expired_level = 100, .conferences = {"conf.dat"}};
  const std::string run_out = "\x16\x6F";  // 15 March 1991
  fs.Put("config.dat", config.Text());
  fs.Put("users.dat", Record("NEWUSER", 0, "04-15-91 09:00") +
                          Record("IDLE", 50, "01-02-90 10:00") +
                          Record("EXPIRED", 150, "04-15-91 09:00", run_out, {"exp", "room"}) +
                          Record("STAYS", 50, "04-15-91 09:00", "  ", {"stays", "x"}) +
                          Record("", 150, "01-02-90 10:00", run_out));
  fs.Put("conf.dat", Record("STAYS", 1, "") + Record("IDLE", 1, "") + Record("EXPIRED", 1, "") +
                         Record("NEWUSER", 1, "") + Record("STAYS", 1, "").substr(0, 100));
  std::vector<std::string> writes;
  on_operation = [&writes](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite && path != "maint.log") writes.push_back(path);
    return 0;
  };
  ASSERT_EQ(Run().exit_status, 0);
  // Records 1 to 3 of users.dat (two purges, a demotion) in one write, record 5 (a demotion)
  // in another; conference records 1 to 4 in one, the partial last record by itself.
  ASSERT_EQ(writes.size(), 2u + 2u);
  const std::string users = fs.Get("users.dat");
  const std::string conference = fs.Get("conf.dat");
  const std::string log = fs.Get("maint.log");
  EXPECT_EQ(conference.size(), 5u * 128) << "the partial last record was written whole";

  writes.clear();
  ASSERT_EQ(Run().exit_status, 0);
  EXPECT_EQ(writes, std::vector<std::string>{});
  EXPECT_EQ(fs.Get("users.dat"), users);
  EXPECT_EQ(fs.Get("conf.dat"), conference);
  EXPECT_EQ(fs.Get("maint.log"), log + kLogHeader + Lines({"No users were deleted", " "}));
}

TEST_F(RunDriverTest, APartialLastRecordIsWrittenWholeEvenWhenItsBytesWouldNotChange) {
  // The conference record's first 100 bytes already hold what the match would copy; the
  // write still lengthens the file by the 28 bytes it lacks, as zero bytes.
  const std::string stays = Record("STAYS", 50, "04-15-91 09:00", "  ", {"stays", "x"});
  fs.Put("config.dat", BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}}.Text());
  fs.Put("users.dat", stays);
  fs.Put("conf.dat", stays.substr(0, 100));
  ASSERT_EQ(Run().exit_status, 0);
  EXPECT_EQ(fs.Get("conf.dat"), stays.substr(0, 100) + std::string(28, '\0'));
}

}  // namespace
}  // namespace usermaint
