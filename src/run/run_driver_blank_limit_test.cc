// The blank limit (--max-blank) as whole runs show it: every conference file weighed before
// the conference pass writes anything, and a run that would blank too many stopped there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/dry_run_files.h"
#include "context/change_group.h"
#include "run/run_driver.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"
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

const ClockReading kToday{1991, 3, 14, 23, 5, 10, 0};

// A user the purge leaves alone (below LowerLevel 10).
std::string User(const std::string& name) { return Record(name, 5, "03-01-91 10:00"); }
// A conference record of `name`, with fields its main record does not hold.
std::string Member(const std::string& name) { return Record(name, 1, "01-01-85 00:00"); }

std::string Members(const std::string& prefix, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += Member(prefix + std::to_string(i));
  return bytes;
}

std::string Users(const std::string& prefix, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += User(prefix + std::to_string(i));
  return bytes;
}

const std::string kEmptySlot = Member(std::string(31, ' '));
const std::string kDeletedUser = Member(" deleted user");

struct Outcome {
  RunOutcome run;
  std::map<std::string, std::string> files;
  std::vector<std::string> written;  // the paths of the writes, in order
};

// A placeholder the purge takes, leaving a blank record in the main user file.
const std::string kPurged = Record("NEWUSER", 0, "03-13-91 22:10");

// A run with the limit, on "users.dat" holding `main` and the conference files given, in
// their order.
Outcome RunWithLimit(std::optional<int> percent, const std::string& main,
                     const std::vector<std::pair<std::string, std::string>>& conferences) {
  FakeBoard board(kToday);
  board.max_blank = percent;
  board.fs.Put("users.dat", main);
  BoardConfig config{.conference_count = static_cast<int>(conferences.size())};
  for (const auto& [path, bytes] : conferences) {
    config.conferences.push_back(path);
    if (!bytes.empty()) board.fs.Put(path, bytes);
  }
  Outcome outcome;
  board.fs.fault = [&outcome](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite) outcome.written.push_back(path);
    return 0;
  };
  outcome.run = board.Run(config);
  for (const std::string& path : config.conferences)
    outcome.files[path] = board.fs.Exists(path) ? board.fs.Get(path) : "(missing)";
  outcome.files["users.dat"] = board.fs.Get("users.dat");
  outcome.files["maint.log"] = board.fs.Get("maint.log");
  return outcome;
}

TEST(BlankLimit, TheEdgesOfThePercentage) {
  struct Case {
    const char* label;
    int percent;
    std::string conference;  // searched in a main user file of K0..K9
    bool stops;
    bool purge = true;  // the purge leaves a blank record in the main user file
  };
  const Case cases[] = {
      {"exactly the percentage", 50, Users("K", 5) + Members("GONE", 5), false},
      {"one record more", 50, Users("K", 4) + Members("GONE", 6), true},
      {"a third at 33", 33, Users("K", 2) + Members("GONE", 1), true},
      {"a third at 34", 34, Users("K", 2) + Members("GONE", 1), false},
      {"0, none to blank", 0, Users("K", 10), false},
      {"0, one to blank", 0, Users("K", 9) + Members("GONE", 1), true},
      {"100, all to blank", 100, Members("GONE", 10), false},
      {"no named records", 0, kEmptySlot + kDeletedUser + BlankBytes() + kEmptySlot, false},
      // A blank record holds no user: it is neither one to blank nor one to keep.
      {"blank records count for nothing", 0, BlankBytes() + BlankBytes() + Users("K", 1), false},
      {"blank records count for nothing, none in the main user file", 0,
       BlankBytes() + BlankBytes() + Users("K", 1), false, false},
      {"blank records dilute nothing", 50, BlankBytes() + Users("K", 1) + Members("GONE", 2), true},
      {"empty slots dilute nothing", 50, kEmptySlot + kEmptySlot + Users("K", 1) + Members("G", 2),
       true},
      {"an empty file", 0, "", false},
  };
  // The figures of each stop, as the line on standard error gives them.
  const std::map<std::string, std::string> figures = {
      {"one record more", "6 of 10 named records (60%, rounded down), the limit is 50%"},
      {"a third at 33", "1 of 3 named records (33%, rounded down), the limit is 33%"},
      {"0, one to blank", "1 of 10 named records (10%, rounded down), the limit is 0%"},
      {"blank records dilute nothing",
       "2 of 3 named records (66%, rounded down), the limit is 50%"},
      {"empty slots dilute nothing", "2 of 3 named records (66%, rounded down), the limit is 50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome outcome = RunWithLimit(c.percent, (c.purge ? kPurged : "") + Users("K", 10),
                                   {{"conf.dat", c.conference}});
    if (c.stops) {
      EXPECT_EQ(outcome.run.exit_status, 2);
      EXPECT_EQ(outcome.run.error_number, 90);
      EXPECT_EQ(outcome.run.error_line,
                "usermaint: run stopped by error 90: Too many records to blank (file conf.dat): "
                "would blank " +
                    figures.at(c.label));
      EXPECT_EQ(outcome.files["conf.dat"], c.conference);
      EXPECT_EQ(std::count(outcome.written.begin(), outcome.written.end(), "conf.dat"), 0);
    } else {
      EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.error_line;
      EXPECT_EQ(outcome.run.error_number, 0);
    }
  }
}

TEST(BlankLimit, AStopChangesNoConferenceFileAndKeepsThePurge) {
  const std::string within = Users("K", 3) + Members("GONE", 1);
  const std::string over = Users("K", 1) + Members("GONE", 3);
  FakeBoard board(kToday);
  board.max_blank = 50;
  board.fs.Put("users.dat", kPurged + Users("K", 10));
  board.fs.Put("a.dat", within);
  board.fs.Put("b.dat", over);
  RunOutcome outcome = board.Run(
      BoardConfig{.conference_count = 3, .conferences = {"a.dat", "b.dat", "missing.dat"}});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.error_file, "b.dat");
  EXPECT_EQ(outcome.conference_files, (std::vector<std::string>{"a.dat", "b.dat", "missing.dat"}));
  // The first file was within the limit, yet nothing of it changed: the pass never began.
  EXPECT_EQ(board.fs.Get("a.dat"), within);
  EXPECT_EQ(board.fs.Get("b.dat"), over);
  EXPECT_FALSE(board.fs.Exists("missing.dat"));
  EXPECT_EQ(board.fs.Get("users.dat"), BlankBytes() + Users("K", 10));
  EXPECT_EQ(board.fs.Get("maint.log"),
            LogHeader("23:05:10", "03-14-1991") +
                Lines({"   1:  NEWUSER                          0   03-13-91 22:10", " ",
                       "End of maintainance run,    1: inactive users deleted", "",
                       "Run stopped by error 90: Too many records to blank", "File: b.dat"}));
  board.ExpectScreen(
      {{5, "    Run stopped by error 90: Too many records to blank"}, {6, "    File: b.dat"}});
}

TEST(BlankLimit, WithinTheLimitTheRunIsTheRunWithoutIt) {
  const std::vector<std::pair<std::string, std::string>> conferences = {
      {"a.dat", Users("K", 3) + Members("GONE", 1) + kDeletedUser},
      {"missing.dat", ""},
      {"b.dat", Members("K", 4) + kEmptySlot + Members("GONE", 4)},
  };
  Outcome with = RunWithLimit(50, kPurged + Users("K", 10), conferences);
  Outcome without = RunWithLimit(std::nullopt, kPurged + Users("K", 10), conferences);
  EXPECT_EQ(with.run.exit_status, 0);
  EXPECT_EQ(with.files, without.files);
  EXPECT_EQ(with.written, without.written);
  EXPECT_NE(with.files["b.dat"], conferences[2].second);  // the pass did its work
}

// A conference file of `groups` whole groups of records (see ChangeGroup), the members K0..K9
// over and over, with "GONE" (a user who is not in the main user file) at record `gone` when
// it is not 0.
std::string GroupsOfMembers(int groups, int64_t gone = 0) {
  std::string bytes;
  const int64_t n = groups * ChangeGroup::kGroupRecords;
  for (int64_t r = 1; r <= n; ++r)
    bytes += Member(r == gone ? "GONE" : "K" + std::to_string(r % 10));
  return bytes;
}

// How many of the records [first, last] of a user file's bytes (numbered from 1) are blank.
int64_t BlanksAmong(const std::string& bytes, int64_t first, int64_t last) {
  int64_t blanks = 0;
  for (int64_t r = first; r <= last; ++r)
    blanks += bytes.compare(static_cast<size_t>((r - 1) * 128), 128, BlankBytes()) == 0;
  return blanks;
}

// Whether the records from `first` on are the same in both files' bytes.
bool SameFrom(const std::string& a, const std::string& b, int64_t first) {
  const size_t at = static_cast<size_t>((first - 1) * 128);
  return a.size() == b.size() && a.compare(at, std::string::npos, b, at) == 0;
}

// The main user file cut to its first record once the pass has made its first write to a
// conference file (a save that failed half-way): the second look at the next group with a
// blank finds the main user file holding fewer records than when it was indexed, and stops
// the run there, naming it. What the first group wrote stays; nothing after it is written.
TEST(BlankLimit, AMainUserFileCutDuringThePassStopsTheRunAtTheSecondLook) {
  const int64_t g = ChangeGroup::kGroupRecords;
  const std::string conference = GroupsOfMembers(3, g + 1);
  FakeBoard board(kToday);
  board.max_blank = 50;
  board.fs.Put("users.dat", Users("K", 10));
  board.fs.Put("conf.dat", conference);
  bool cut = false;
  board.fs.fault = [&](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite && path == "conf.dat" && !cut) {
      cut = true;
      board.fs.Put("users.dat", User("K0"));
    }
    return 0;
  };
  RunOutcome outcome = board.Run(BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.error_line,
            "usermaint: run stopped by error 90: Too many records to blank (file users.dat): "
            "users.dat holds 1 record, fewer than the 10 it held when the run read it: cut "
            "short, it blanks no one while the limit is 50%");
  const std::string now = board.fs.Get("conf.dat");
  EXPECT_EQ(BlanksAmong(now, 1, 3 * g), 0);
  // The first group was brought in line with the main user file as it was indexed; the rest
  // is as it was.
  EXPECT_EQ(now.substr(0, 128), Record("K1", 5, "01-01-85 00:00"));
  EXPECT_EQ(now.substr(static_cast<size_t>((g - 1) * 128), 128),
            Record("K" + std::to_string(g % 10), 5, "01-01-85 00:00"));
  EXPECT_TRUE(SameFrom(now, conference, g + 1));
  EXPECT_EQ(board.Row(5), Padded("    Run stopped by error 90: Too many records to blank"));
  EXPECT_EQ(board.Row(6), Padded("    File: users.dat"));
}

// The limit holds through the pass. The main user file keeps its length but loses the users
// K5..K9 once the pass has made its first write to the conference file (their records
// reused for others): the second look at the second group's one blank reads it again, and
// the third group, decided on it, blanks every member of theirs. Weighed at the start, the
// file is within every limit from 1 on; the blanks so far and the third group's then meet
// the limit there, before its writes.
TEST(BlankLimit, HoldsBeforeEveryGroupsWrites) {
  const int64_t g = ChangeGroup::kGroupRecords;
  const std::string conference = GroupsOfMembers(3, g + 1);
  const std::string renewed = Users("K", 5) + Users("OTHER", 5);
  int64_t third_group_blanks = 0;  // the members K5..K9 of records 2g+1 .. 3g
  for (int64_t r = 2 * g + 1; r <= 3 * g; ++r) third_group_blanks += r % 10 >= 5;
  const int64_t named = 3 * g;
  struct Case {
    int percent;
    int64_t stop_before;  // the first record of the group the run stops before; 0: none
  };
  const Case cases[] = {
      {0, 1},  // weighed at the start: the one member gone is too many
      {1, 2 * g + 1},
      {static_cast<int>((1 + third_group_blanks) * 100 / named), 2 * g + 1},
      {static_cast<int>((1 + third_group_blanks) * 100 / named) + 1, 0},
      {100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    FakeBoard board(kToday);
    board.max_blank = c.percent;
    board.fs.Put("users.dat", Users("K", 10));
    board.fs.Put("conf.dat", conference);
    bool renewed_once = false;
    board.fs.fault = [&](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite && path == "conf.dat" && !renewed_once) {
        renewed_once = true;
        board.fs.Put("users.dat", renewed);
      }
      return 0;
    };
    RunOutcome outcome = board.Run(BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}});
    const std::string now = board.fs.Get("conf.dat");
    if (c.stop_before == 0) {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.error_line;
      EXPECT_EQ(BlanksAmong(now, 1, 3 * g), 1 + third_group_blanks);
      continue;
    }
    EXPECT_EQ(outcome.exit_status, 2);
    // Weighed at the start, one member gone; at the third group, the blank of the second
    // group and the third group's.
    ASSERT_EQ(1 + third_group_blanks, 2050);
    EXPECT_EQ(
        outcome.error_line,
        "usermaint: run stopped by error 90: Too many records to blank (file conf.dat): " +
            std::string(c.stop_before == 1 ? "would blank 1 of 12,288 named records (0%"
                                           : "would blank 2,050 of 12,288 named records (16%") +
            ", rounded down), the limit is " + std::to_string(c.percent) + "%");
    // Everything before the group is made, the blank of the second group included; nothing
    // from it on.
    EXPECT_EQ(BlanksAmong(now, 1, c.stop_before - 1), c.stop_before > g ? 1 : 0);
    EXPECT_TRUE(SameFrom(now, conference, c.stop_before));
  }
}

// A main user file without records would blank every named conference record: the limit,
// weighed before the pass begins, is what stops such a run, unless it allows everything;
// then the pass's own stop for a main user file without records (53) does.
TEST(BlankLimit, ComesBeforeTheStopForAMainUserFileWithoutRecords) {
  for (int percent : {0, 50, 99, 100}) {
    SCOPED_TRACE(percent);
    FakeBoard board(kToday);
    board.max_blank = percent;
    board.fs.Put("conf.dat", Members("GONE", 4));
    RunOutcome outcome = board.Run(BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}});
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.error_number, percent == 100 ? 53 : 90);
    EXPECT_EQ(board.fs.Get("conf.dat"), Members("GONE", 4));
  }
}

// Every path is read before the first conference file is written: a config.dat that lacks
// one ends the run with the corrupted-configuration message before any conference changes.
TEST(BlankLimit, AMissingPathIsFoundBeforeAnyConferenceChanges) {
  FakeBoard board(kToday);
  board.max_blank = 50;
  board.fs.Put("users.dat", Users("K", 2));
  board.fs.Put("a.dat", Members("K", 2));
  board.fs.Put("config.dat", BoardConfig{.conference_count = 2, .conferences = {"a.dat"}}.Text());
  RunOutcome outcome = board.Run();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(board.fs.Get("a.dat"), Members("K", 2));
  EXPECT_EQ(board.Row(5), Padded("    Your configuration file is corrupted,  Please run the"));
}

// A dry run with the limit stops where the real run stops, and changes nothing.
TEST(BlankLimit, ADryRunStopsWhereTheRealRunStops) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    testing::FakeFileSystem disk;
    disk.Put("users.dat", kPurged + Users("K", 1));
    disk.Put("conf.dat", Users("K", 1) + Members("GONE", 2));
    disk.Put("config.dat", BoardConfig{.conference_count = 1, .conferences = {"conf.dat"}}.Text());
    DryRunFileSystem overlay(disk);
    testing::FixedClock clock(kToday);
    testing::NoStopSignal stop;
    RunContext ctx(Env{dry ? static_cast<FileSystem*>(&overlay) : &disk, &clock, &stop});
    ctx.max_blank = 50;
    RunOutcome outcome = RunDriver(ctx);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.error_line,
              "usermaint: run stopped by error 90: Too many records to blank (file conf.dat): "
              "would blank 2 of 3 named records (66%, rounded down), the limit is 50%");
    EXPECT_EQ(ctx.screen.Row(5), Padded("    Run stopped by error 90: Too many records to blank"));
    EXPECT_EQ(disk.Get("conf.dat"), Users("K", 1) + Members("GONE", 2));
    EXPECT_EQ(disk.Exists("maint.log"), !dry);
    EXPECT_EQ(disk.Get("users.dat").substr(0, 128) == BlankBytes(), !dry);
  }
}

}  // namespace
}  // namespace usermaint
