// The board keeps working while a run goes on: a record it rewrites after the run has read
// that record's block, and so after the run decided on it, must not be written over with the
// bytes of the block. Each case makes the board's write land right after the block read that
// holds the record, so that only a record read again just before its write keeps it: it is
// then left as the board made it, and the run says so.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/change_list.h"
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

// What the board writes: record `record` (1-based) of `path` becomes `bytes`, once the run
// has read `path` (or the file `after_reading_of` names) so often.
struct BoardWrite {
  std::string path;
  int64_t record;
  std::string bytes;
  std::string after_reading_of = {};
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
        size_t at = static_cast<size_t>(w.record - 1) * 128;
        if (bytes.size() < at + 128) bytes.resize(at + 128, '\0');
        bytes.replace(at, 128, w.bytes);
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
        if ((w.after_reading_of.empty() ? w.path : w.after_reading_of) == path) due->push_back(w);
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

// The change list of the run, as --list shows it.
std::vector<std::string> ListLines(const ChangeList& list, const BoardConfig& config) {
  RunConfig run_config;
  run_config.user_file = config.user_file;
  run_config.max_idle_days = config.max_idle_days;
  run_config.level_days = config.level_days;
  std::vector<std::string> lines;
  list.ForEach([&](const ChangeList::Entry& entry) {
    lines.push_back(ChangeLine(list, entry, run_config));
  });
  lines.push_back(SummaryLine(list.counts()));
  return lines;
}

TEST(BoardUpdates, AUserWhoLogsOnAfterThePurgeDecidedIsLeftAsTheBoardMadeIt) {
  const std::string idle = Record("IDLE ONE", 20, kLongAgo);
  const std::string logs_on = Record("LOGS ON", 20, kLongAgo);
  const std::string logged_on = Record("LOGS ON", 20, kCalledToday, "  ", {"on line now"});
  BusyBoard board;
  ChangeList list(board.fs);
  board.watchers = {&list};
  board.fs.Put("users.dat", idle + logs_on + idle);
  ASSERT_EQ(board.Run(BoardConfig{}, {{"users.dat", 2, logged_on}}).exit_status, 0);
  EXPECT_EQ(board.fs.Get("users.dat"), BlankBytes() + logged_on + BlankBytes());
  // The purge was decided and logged before the board's write: its line stays.
  EXPECT_EQ(board.fs.Get("maint.log"),
            kLogHeader + Lines({Entry(1, idle, 20), Entry(2, logs_on, 20), Entry(3, idle, 20)}) +
                Trailer(3));
  EXPECT_EQ(ListLines(list, BoardConfig{}),
            (std::vector<std::string>{
                "users.dat #1 \"IDLE ONE\": purged (idle 468 days, more than MaxIdleDays 30)",
                "users.dat #2 \"LOGS ON\": not purged (idle 468 days, more than MaxIdleDays 30; "
                "left as the board changed it)",
                "users.dat #3 \"IDLE ONE\": purged (idle 468 days, more than MaxIdleDays 30)",
                "purged 2, demoted 0, conference records updated 0 and blanked 0, in 1 file; 1 "
                "record left as the board changed it"}));
}

TEST(BoardUpdates, AnyChangeTheBoardMakesAfterTheDecisionIsKept) {
  // Still idle after the board's write, which changed the level: kept all the same.
  const std::string before = Record("IDLE TWO", 20, kLongAgo);
  const std::string changed = Record("IDLE TWO", 42, kLongAgo);
  BusyBoard board;
  board.fs.Put("users.dat", Record("STAYS", 20, kCalledToday) + before);
  ASSERT_EQ(board.Run(BoardConfig{}, {{"users.dat", 2, changed}}).exit_status, 0);
  EXPECT_EQ(board.RecordOf("users.dat", 2), changed);
  EXPECT_EQ(board.fs.Get("maint.log"), kLogHeader + Lines({Entry(1, before, 20)}) + Trailer(1));
}

TEST(BoardUpdates, ALogonToAnExpiredUserKeepsTheLevelAndTheRecord) {
  const std::string expired = Record("EXPIRED", 150, kLongAgo, kRunOut);
  const std::string logged_on = Record("EXPIRED", 150, kCalledToday, kRunOut, {"on line now"});
  const std::string run_out = Record("RENEWED", 150, kLongAgo, kRunOut);
  const std::string renewed = Record("RENEWED", 150, kLongAgo, kFresh);
  BusyBoard board;
  ChangeList list(board.fs);
  board.watchers = {&list};
  board.fs.Put("users.dat", Record("STAYS", 20, kCalledToday) + expired + run_out);
  ASSERT_EQ(board.Run(BoardConfig{}, {{"users.dat", 2, logged_on}, {"users.dat", 3, renewed}})
                .exit_status,
            0);
  // Neither the demotion nor the purge decided on the records as read is made.
  EXPECT_EQ(board.RecordOf("users.dat", 2), logged_on);
  EXPECT_EQ(board.RecordOf("users.dat", 3), renewed);
  EXPECT_EQ(board.fs.Get("maint.log"), kLogHeader +
                                           Lines({Entry(1, testing::WithLevel(expired, 5), 5),
                                                  Entry(2, testing::WithLevel(run_out, 5), 5)}) +
                                           Trailer(2));
  EXPECT_EQ(list.counts().changed(), 0);
  EXPECT_EQ(list.counts().left_as_board_changed, 4);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(ListLines(list, BoardConfig{})[0],
            "users.dat #2 \"EXPIRED\": not demoted, level 150 -> 5 (raised 03-15-1991, LevelDays "
            "30 ran out; left as the board changed it)");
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
  // As the board wrote it; the next run brings it in line.
  EXPECT_EQ(board.fs.Get("conf.dat"), Synced(alice_c, alice) + bob_called);
  ASSERT_EQ(board.Run(ConferenceBoard(), {}).exit_status, 0);
  EXPECT_EQ(board.fs.Get("conf.dat"), Synced(alice_c, alice) + Synced(bob_called, bob));
}

TEST(BoardUpdates, AConferenceRecordTheBoardRenamedIsNeitherUpdatedNorBlanked) {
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
  EXPECT_EQ(board.fs.Get("conf.dat"), to_bob + to_empty + BlankBytes());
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

// Users sign up after the conference pass has read the main user file for its searches, one
// in a slot the purge blanked, one in a new record at the end, and join a conference: their
// names are looked for in the main user file as it is now, and found.
TEST(BoardUpdates, AUserWhoSignsUpDuringTheConferencePassIsNeverBlanked) {
  const std::string alice = Record("ALICE", 30, kCalledToday, "\x16\x01", {"alice", "room 1"});
  const std::string idle = Record("IDLE", 30, kLongAgo);
  const std::string newbie = Record("NEWBIE", 10, kCalledToday, "\x16\x03", {"new", "room 3"});
  const std::string newcomer = Record("NEWCOMER", 11, kCalledToday, "\x16\x04", {"new2", "r 4"});
  const std::string alice_c = Record("ALICE", 99, "01-01-91 00:00", "  ", {"old", "old"});
  const std::string newbie_c = Record("NEWBIE", 99, "04-15-91 09:59", "  ", {"joined", "j"});
  const std::string newcomer_c = Record("NEWCOMER", 99, "04-15-91 09:59", "  ", {"joined", "j"});
  const std::string gone_c = Record("GONE", 99, "01-01-91 00:00", "  ", {"old", "old"});
  BoardConfig config = ConferenceBoard();
  config.conference_count = 2;
  config.conferences = {"a.dat", "b.dat"};
  BusyBoard board;
  board.fs.Put("users.dat", alice + idle);
  board.fs.Put("a.dat", alice_c);
  board.fs.Put("b.dat", alice_c + gone_c);
  // The purge reads the main user file as a block, then IDLE's record again before it blanks
  // it; the first search of a.dat reads it a third time: right after that, the two sign up
  // and join b.dat, in the slot of the user gone and at its end.
  RunOutcome outcome = board.Run(config,
                                 {{"users.dat", 2, newbie},
                                  {"users.dat", 3, newcomer, "users.dat"},
                                  {"b.dat", 2, newbie_c, "users.dat"},
                                  {"b.dat", 3, newcomer_c, "users.dat"}},
                                 3);
  ASSERT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(board.fs.Get("users.dat"), alice + newbie + newcomer)
      << "the purge blanked IDLE's record, the board reused it";
  EXPECT_EQ(board.fs.Get("a.dat"), Synced(alice_c, alice));
  EXPECT_EQ(board.fs.Get("b.dat"),
            Synced(alice_c, alice) + Synced(newbie_c, newbie) + Synced(newcomer_c, newcomer));
}

// Without a change of the main user file, a name it does not hold is blanked on the index
// read once: the main user file is read by the purge and by the first search, no more.
TEST(BoardUpdates, AGoneUserIsBlankedWithoutReadingTheMainUserFileAgain) {
  const std::string alice = Record("ALICE", 30, kCalledToday, "\x16\x01", {"alice", "room 1"});
  const std::string alice_c = Record("ALICE", 99, "01-01-91 00:00", "  ", {"old", "old"});
  const std::string gone_c = Record("GONE", 99, "01-01-91 00:00", "  ", {"old", "old"});
  BoardConfig config = ConferenceBoard();
  config.conference_count = 2;
  config.conferences = {"a.dat", "b.dat"};
  testing::FakeBoard board(kToday);
  board.fs.Put("users.dat", alice);
  board.fs.Put("a.dat", gone_c + alice_c + gone_c);
  board.fs.Put("b.dat", gone_c);
  int main_opens = 0;
  board.fs.fault = [&main_opens](FakeOp op, const std::string& path) {
    main_opens += op == FakeOp::kOpen && path == "users.dat";
    return 0;
  };
  ASSERT_EQ(board.Run(config).exit_status, 0);
  EXPECT_EQ(board.fs.Get("a.dat"), BlankBytes() + Synced(alice_c, alice) + BlankBytes());
  EXPECT_EQ(board.fs.Get("b.dat"), BlankBytes());
  EXPECT_EQ(main_opens, 2);
}

}  // namespace
}  // namespace usermaint
