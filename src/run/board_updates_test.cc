// The board keeps working while a run goes on: a record it rewrites after the run has read
// that record's block ahead, but before the run's turn at it, must not be written over with
// the bytes of the block. Each case makes the board's write land right after the block read
// that holds the record, so that only a record read again just before its write keeps it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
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
using testing::MoreFields;
using testing::Padded;
using testing::Record;

// 15 April 1991, day 105 of the year.
const ClockReading kToday{1991, 4, 15, 10, 0, 0, 0};
const std::string kLogHeader = LogHeader("10:00:00", "04-15-1991");
const std::string kRunOut = "\x16\x6F";  // 15 March 1991: run out after 30 days
const std::string kFresh = "\x16\x8F";   // 15 April 1991
const std::string kLongAgo = "01-02-90 10:00";
const std::string kCalledToday = "04-15-91 09:00";

// What the board writes: record `record` (1-based) of `path` becomes `bytes`.
struct BoardWrite {
  std::string path;
  int64_t record;
  std::string bytes;
};

// A run during which the board writes each record of `writes` right after the run's
// `after_read`-th read of that record's file (the read of the block that holds it): at the
// next operation of the run, whichever it is.
class BusyBoard : public FakeBoard {
 public:
  BusyBoard() : FakeBoard(kToday) {}

  RunOutcome Run(const BoardConfig& config, std::vector<BoardWrite> writes, int after_read = 1) {
    auto due = std::make_shared<std::vector<BoardWrite>>();
    auto land = [this, due] {
      for (const BoardWrite& w : *due) {
        std::string bytes = fs.Get(w.path);
        bytes.replace(static_cast<size_t>(w.record - 1) * 128, 128, w.bytes);
        fs.Put(w.path, bytes);
      }
      due->clear();
    };
    fs.fault = [this, writes, after_read, land, due, reads = std::map<std::string, int>()](
                   FakeOp op, const std::string& path) mutable {
      land();
      if (op == FakeOp::kWrite) written.push_back(path);
      if (op != FakeOp::kRead || ++reads[path] != after_read) return 0;
      for (const BoardWrite& w : writes)
        if (w.path == path) due->push_back(w);
      return 0;
    };
    return FakeBoard::Run(config);
  }

  std::string RecordOf(const std::string& path, int64_t record) const {
    return fs.Get(path).substr(static_cast<size_t>(record - 1) * 128, 128);
  }

  std::vector<std::string> written;  // the path of every write, in order
};

std::string Entry(int number, const std::string& record, int16_t level) {
  std::string n = std::to_string(number);
  std::string level_text = (level < 0 ? "-" : " ") + std::to_string(level < 0 ? -level : level);
  return std::string(4 - n.size(), ' ') + n + ":  " + record.substr(0, 31) + " " + level_text +
         "   " + record.substr(105, 14);
}

std::string Trailer(int deleted) {
  std::string n = std::to_string(deleted);
  return Lines({" ",
                "End of maintainance run, " + std::string(4 - n.size(), ' ') + n +
                    ": inactive users deleted",
                ""});
}

TEST(BoardUpdates, AUserWhoLogsOnDuringThePurgeIsKeptAndNotLogged) {
  const std::string idle = Record("IDLE ONE", 20, kLongAgo);
  const std::string logs_on = Record("LOGS ON", 20, kLongAgo);
  const std::string logged_on = Record("LOGS ON", 20, kCalledToday, "  ", {"on line now"});
  BusyBoard board;
  board.fs.Put("users.dat", idle + logs_on + idle);
  ASSERT_EQ(board.Run(BoardConfig{}, {{"users.dat", 2, logged_on}}).exit_status, 0);
  EXPECT_EQ(board.RecordOf("users.dat", 2), logged_on);
  EXPECT_EQ(board.fs.Get("users.dat"), BlankBytes() + logged_on + BlankBytes());
  EXPECT_EQ(board.fs.Get("maint.log"),
            kLogHeader + Lines({Entry(1, idle, 20), Entry(2, idle, 20)}) + Trailer(2));
}

TEST(BoardUpdates, APurgeIsDecidedAndLoggedOnTheRecordAsItStandsJustBeforeTheWrite) {
  // Still idle after the board's write, which changed the level: the log shows the new level.
  const std::string before = Record("IDLE TWO", 20, kLongAgo);
  const std::string changed = Record("IDLE TWO", 42, kLongAgo);
  BusyBoard board;
  board.fs.Put("users.dat", Record("STAYS", 20, kCalledToday) + before);
  ASSERT_EQ(board.Run(BoardConfig{}, {{"users.dat", 2, changed}}).exit_status, 0);
  EXPECT_EQ(board.RecordOf("users.dat", 2), BlankBytes());
  EXPECT_EQ(board.fs.Get("maint.log"), kLogHeader + Lines({Entry(1, changed, 42)}) + Trailer(1));
}

TEST(BoardUpdates, ALogonToAnExpiredUserIsKeptByTheDemotion) {
  const std::string expired = Record("EXPIRED", 150, kLongAgo, kRunOut);
  const std::string logged_on = Record("EXPIRED", 150, kCalledToday, kRunOut, {"on line now"});
  const std::string renewed = Record("RENEWED", 150, kLongAgo, kFresh);
  BusyBoard board;
  board.fs.Put("users.dat", Record("STAYS", 20, kCalledToday) + expired +
                                Record("RENEWED", 150, kLongAgo, kRunOut));
  ASSERT_EQ(board.Run(BoardConfig{}, {{"users.dat", 2, logged_on}, {"users.dat", 3, renewed}})
                .exit_status,
            0);
  // Demoted from the bytes the board wrote, and active, so not purged.
  EXPECT_EQ(board.RecordOf("users.dat", 2), testing::WithLevel(logged_on, 5));
  // A level the board renewed has not run out: neither demoted nor written.
  EXPECT_EQ(board.RecordOf("users.dat", 3), renewed);
  EXPECT_EQ(board.fs.Get("maint.log"), kLogHeader + Lines({"No users were deleted", " "}));
}

// Conference records: a match takes bytes 32-48 and 59-60 and 63-86 from the main record.
std::string Synced(std::string conference, const std::string& main) {
  for (auto [offset, width] : {std::pair<size_t, size_t>{31, 15}, {46, 2}, {58, 2}, {62, 24}})
    conference.replace(offset, width, main.substr(offset, width));
  return conference;
}

BoardConfig ConferenceBoard() {
  BoardConfig config;
  config.conference_count = 1;
  config.conferences = {"conf.dat"};
  config.log_switch = "F";
  return config;
}

TEST(BoardUpdates, AConferenceRecordKeepsItsOwnFieldsTheBoardWroteDuringThePass) {
  const std::string alice = Record("ALICE", 30, kCalledToday, "\x16\x01", {"alice", "room 1"});
  const std::string bob = Record("BOB", 40, kCalledToday, "\x16\x02", {"bob", "room 2"});
  const std::string alice_c = Record("ALICE", 99, "01-01-91 00:00", "  ", {"old", "old"});
  const std::string bob_c = Record("BOB", 99, "01-01-91 00:00", "  ", {"old", "old"});
  // The board notes a call in the conference: its own last-call field and kept bytes.
  std::string bob_called = bob_c;
  bob_called.replace(105, 14, "04-15-91 09:59");
  bob_called.replace(89, 4, "MARK");
  BusyBoard board;
  board.fs.Put("users.dat", alice + bob);
  board.fs.Put("conf.dat", alice_c + bob_c);
  ASSERT_EQ(board.Run(ConferenceBoard(), {{"conf.dat", 2, bob_called}}).exit_status, 0);
  EXPECT_EQ(board.fs.Get("conf.dat"), Synced(alice_c, alice) + Synced(bob_called, bob));
}

TEST(BoardUpdates, AConferenceRecordTheBoardRenamedIsDecidedOnItsNewName) {
  const std::string alice = Record("ALICE", 30, kCalledToday, "\x16\x01", {"alice", "room 1"});
  const std::string bob = Record("BOB", 40, kCalledToday, "\x16\x02", {"bob", "room 2"});
  const std::string old_c = Record("OLD NAME", 99, "01-01-91 00:00", "  ", {"old", "old"});
  const std::string to_bob = Record("BOB", 99, "01-01-91 00:00", "  ", {"new", "new"});
  const std::string to_empty = Record("", 99, "01-01-91 00:00", "  ", {"gone", "gone"});
  BusyBoard board;
  board.fs.Put("users.dat", alice + bob);
  board.fs.Put("conf.dat", old_c + old_c + old_c);
  ASSERT_EQ(board.Run(ConferenceBoard(), {{"conf.dat", 1, to_bob}, {"conf.dat", 2, to_empty}})
                .exit_status,
            0);
  EXPECT_EQ(board.fs.Get("conf.dat"), Synced(to_bob, bob) + to_empty + BlankBytes());
}

TEST(BoardUpdates, AMainRecordTheBoardChangesDuringThePassIsKeptAndReachesTheNextRun) {
  const std::string carol = Record("CAROL", 30, kCalledToday, "\x16\x01", {"carol 1", "one"});
  const std::string carol_again = Record("CAROL", 31, kCalledToday, "\x16\x03", {"carol 2", "two"});
  const std::string dave = Record("DAVE", 40, kCalledToday, "\x16\x02", {"dave", "room 2"});
  const std::string renamed = Record("CAROLINE", 30, kCalledToday, "\x16\x01", {"carol 1", "one"});
  const std::string carol_c = Record("CAROL", 99, "01-01-91 00:00", "  ", {"old", "old"});
  const std::string dave_c = Record("DAVE", 99, "01-01-91 00:00", "  ", {"old", "old"});
  BusyBoard board;
  board.fs.Put("users.dat", carol + dave + carol_again);
  board.fs.Put("conf.dat", dave_c + carol_c + dave_c);
  // The purge reads the main user file once, the first search of the conference pass again:
  // right after that, the board renames record 1 and blanks DAVE's record.
  ASSERT_EQ(
      board.Run(ConferenceBoard(), {{"users.dat", 1, renamed}, {"users.dat", 2, BlankBytes()}}, 2)
          .exit_status,
      0);
  // The pass takes the fields as the first search found them, and leaves the main user file
  // as the board made it.
  EXPECT_EQ(board.fs.Get("users.dat"), renamed + BlankBytes() + carol_again);
  EXPECT_EQ(board.fs.Get("conf.dat"),
            Synced(dave_c, dave) + Synced(carol_c, carol) + Synced(dave_c, dave));
  // The next run finds DAVE gone and CAROL first at record 3.
  ASSERT_EQ(board.Run(ConferenceBoard(), {}).exit_status, 0);
  EXPECT_EQ(board.fs.Get("users.dat"), renamed + BlankBytes() + carol_again);
  EXPECT_EQ(board.fs.Get("conf.dat"), BlankBytes() + Synced(carol_c, carol_again) + BlankBytes());
}

}  // namespace
}  // namespace usermaint
