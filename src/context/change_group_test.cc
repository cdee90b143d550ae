#include "context/change_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "files/undo_journal.h"
#include "testing/fake_env.h"
#include "testing/record_bytes.h"

namespace usermaint {
namespace {

using testing::FakeFileSystem;
using testing::FakeOp;
using testing::FixedClock;
using testing::NoStopSignal;

UserRecord Filled(char c) {
  UserRecord record;
  record.bytes.fill(static_cast<unsigned char>(c));
  return record;
}

// One record as the file holds it: 128 bytes of one letter, so record k starts at byte 128 * (k -
// 1).
std::string Text(char c) { return std::string(128, c); }

// Tells, in order, what it was told and of which record.
class Recorder : public ChangeWatcher {
 public:
  explicit Recorder(std::vector<std::string>& events) : events_(events) {}
  void BeforeWrite(RecordFile&, const RecordChange& change) override {
    events_.push_back("before " + std::to_string(change.record));
  }
  void BeforeGroupWrites(RecordFile&) override { events_.push_back("writes begin"); }
  void AfterWrite(RecordFile&, const RecordChange& change) override {
    events_.push_back("written " + std::to_string(change.record));
  }
  void NotApplied(RecordFile&, const RecordChange& change) override {
    events_.push_back("not applied " + std::to_string(change.record));
  }

 private:
  std::vector<std::string>& events_;
};

class ChangeGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.Put("users.dat", Text('a') + Text('b') + Text('c'));
    // A result of 0 lets the operation go on; a non-zero one, such as the 61 used further down,
    // makes it fail. The event is noted before on_operation runs, so a write that is made to fail
    // is still listed.
    fs.fault = [this](FakeOp op, const std::string& path) -> int {
      if (op == FakeOp::kWrite) events.push_back("write " + path);
      if (op == FakeOp::kSync) events.push_back("sync " + path);
      if (on_operation) return on_operation(op, path);
      return 0;
    };
    ctx.watchers = {&recorder};
  }

  RecordChange Change(int64_t record, char before, char after) {
    return {.kind = ChangeKind::kPurgedIdle,
            .record = record,
            .before = Filled(before),
            .after = Filled(after)};
  }

  FakeFileSystem fs;
  FixedClock clock;
  NoStopSignal stop;
  RunContext ctx{Env{&fs, &clock, &stop}};
  WriteAhead sinks{ctx.env, ctx.watchers};
  std::vector<std::string> events;
  Recorder recorder{events};
  std::function<int(FakeOp, const std::string&)> on_operation;
};

TEST_F(ChangeGroupTest, WhatTellsOfTheChangesIsOnDiskBeforeTheFirstWrite) {
  sinks.OpenLog(clock.Now());
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  events.clear();
  group.Add(Change(1, 'a', 'x'), "line one");
  group.Add(Change(2, 'b', 'b'));  // already holds what it would be: told of at once
  group.Add(Change(3, 'c', 'y'), "line three");
  EXPECT_EQ(events, (std::vector<std::string>{"before 2", "written 2"}));
  events.clear();
  group.Make();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "write maint.log", "write maint.log",  // the group's lines
                        "before 1", "before 3",                // the journal's entries
                        "sync maint.log", "writes begin",      // both flushed
                        "write users.dat", "written 1", "write users.dat", "written 3"}));
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('b') + Text('y'));
  EXPECT_TRUE(fs.Get("maint.log").ends_with(" \r\nline one\r\nline three\r\n"))
      << "after the header";
}

TEST_F(ChangeGroupTest, ARecordTheBoardChangedAfterTheDecisionIsLeftAsTheBoardMadeIt) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  group.Add(Change(1, 'a', 'x'));
  group.Add(Change(2, 'b', 'y'));
  group.Add(Change(3, 'c', 'z'));
  // The board rewrites record 2 once the watchers are told the writes begin.
  on_operation = [this](FakeOp, const std::string&) {
    if (!events.empty() && events.back() == "writes begin") {
      std::string bytes = fs.Get("users.dat");
      bytes.replace(128, 128, Text('B'));
      fs.Put("users.dat", bytes);
    }
    return 0;
  };
  group.Make();
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('B') + Text('z'));
  EXPECT_EQ(events.back(), "written 3");
  EXPECT_NE(std::find(events.begin(), events.end(), "not applied 2"), events.end());
}

TEST_F(ChangeGroupTest, WithoutLogLinesOrWatchersNothingIsFlushed) {
  ctx.watchers.clear();
  sinks.OpenLog(clock.Now());  // its header not flushed by a group without lines of its own
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  group.Add(Change(1, 'a', 'x'));
  events.clear();
  group.Make();
  EXPECT_EQ(events, (std::vector<std::string>{"write users.dat"}));
  group.Make();  // nothing added since: nothing done
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ChangeGroupTest, AFailedWriteDropsTheRestOfTheGroup) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  group.Add(Change(1, 'a', 'x'));
  group.Add(Change(2, 'b', 'y'));
  on_operation = [](FakeOp op, const std::string&) { return op == FakeOp::kWrite ? 61 : 0; };
  EXPECT_THROW(group.Make(), RunError);
  on_operation = nullptr;
  events.clear();
  group.Make();
  EXPECT_TRUE(events.empty()) << "nothing of the failed group is tried again";
  EXPECT_EQ(fs.Get("users.dat"), Text('a') + Text('b') + Text('c'));
}

// The writes of a group on a file of eight records 'a'..'h', as changed records become
// writes of stretches: each case changes some records (to upper case) and lets the board
// rewrite some ('!') once the writes begin.
struct StretchCase {
  const char* name;
  std::vector<int64_t> changed;        // records decided on, in order
  std::vector<int64_t> board_changed;  // rewritten by the board before the group writes
  std::vector<std::string> writes;     // each write: the first record and how many
  const char* after;                   // the file's records afterwards
};

void PrintTo(const StretchCase& c, std::ostream* out) { *out << c.name; }

class StretchTest : public ChangeGroupTest, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(StretchTest, EachStretchOfRecordsThatStillHoldTheirBytesIsOneWrite) {
  const StretchCase& c = GetParam();
  std::string board;
  for (char r = 'a'; r <= 'h'; ++r) board += Text(r);
  fs.Put("users.dat", board);
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  for (int64_t n : c.changed) {
    char was = static_cast<char>('a' + n - 1);
    group.Add(Change(n, was, static_cast<char>(was - 'a' + 'A')));
  }
  std::vector<std::string> before_writes;  // the file as each write finds it
  size_t reads = 0;
  on_operation = [&](FakeOp op, const std::string& path) {
    if (path != "users.dat") return 0;
    if (op == FakeOp::kRead) ++reads;
    if (op == FakeOp::kWrite) before_writes.push_back(fs.Get(path));
    if (!events.empty() && events.back() == "writes begin") {
      std::string bytes = fs.Get("users.dat");
      for (int64_t n : c.board_changed) bytes.replace((n - 1) * 128, 128, Text('!'));
      fs.Put("users.dat", bytes);
      events.push_back("board wrote");
    }
    return 0;
  };
  events.clear();
  group.Make();
  std::string expected;
  for (const char* r = c.after; *r; ++r) expected += Text(*r);
  EXPECT_EQ(fs.Get("users.dat"), expected);
  // Each write's records: those that differ between what it found and what the next found.
  before_writes.push_back(fs.Get("users.dat"));
  std::vector<std::string> writes;
  for (size_t w = 0; w + 1 < before_writes.size(); ++w) {
    std::vector<int64_t> records;
    for (int64_t n = 1; n <= 8; ++n)
      if (before_writes[w].compare((n - 1) * 128, 128, before_writes[w + 1], (n - 1) * 128, 128) !=
          0)
        records.push_back(n);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back() - records.front() + 1, static_cast<int64_t>(records.size()));
    writes.push_back(std::to_string(records.front()) + "+" + std::to_string(records.size()));
  }
  EXPECT_EQ(writes, c.writes);
  for (int64_t n : c.changed) {
    bool left = std::count(c.board_changed.begin(), c.board_changed.end(), n) > 0;
    std::string told = (left ? "not applied " : "written ") + std::to_string(n);
    EXPECT_EQ(std::count(events.begin(), events.end(), told), 1) << told;
  }
  // One read again of each run of adjacent records.
  size_t runs = 0;
  for (size_t i = 0; i < c.changed.size(); ++i)
    runs += i == 0 || c.changed[i] != c.changed[i - 1] + 1;
  EXPECT_EQ(reads, runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StretchTest,
    ::testing::Values(
        StretchCase{"OneRecord", {4}, {}, {"4+1"}, "abcDefgh"},
        StretchCase{"AdjacentRecordsAreOneWrite", {2, 3, 4, 5}, {}, {"2+4"}, "aBCDEfgh"},
        StretchCase{"TwoRunsAreTwoWrites", {1, 2, 5, 6, 7}, {}, {"1+2", "5+3"}, "ABcdEFGh"},
        StretchCase{
            "ABoardChangedRecordSplitsTheWrite", {2, 3, 4, 5, 6}, {4}, {"2+2", "5+2"}, "aBC!EFgh"},
        StretchCase{"ABoardChangedFirstRecord", {1, 2, 3}, {1}, {"2+2"}, "!BCdefgh"},
        StretchCase{"ABoardChangedLastRecord", {6, 7, 8}, {8}, {"6+2"}, "abcdeFG!"},
        StretchCase{"EveryRecordBoardChanged", {3, 4}, {3, 4}, {}, "ab!!efgh"},
        StretchCase{"ABoardChangedRecordOutsideTheChanges", {2, 3}, {4}, {"2+2"}, "aBC!efgh"}),
    [](const ::testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

TEST_F(ChangeGroupTest, APartialLastRecordIsWrittenByItselfAndNoStretchExtendsTheFile) {
  fs.Put("users.dat", Text('a') + Text('b') + std::string(100, 'c'));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  group.Add(Change(1, 'a', 'x'));
  group.Add(Change(2, 'b', 'y'));
  RecordChange partial = Change(3, 'c', 'z');
  std::fill(partial.before.bytes.begin() + 100, partial.before.bytes.end(), 0);
  partial.present = 100;
  group.Add(partial);
  std::vector<std::string> before_writes;  // the file as each write finds it
  on_operation = [&](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite && path == "users.dat") before_writes.push_back(fs.Get(path));
    return 0;
  };
  group.Make();
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('y') + Text('z'));
  EXPECT_EQ(before_writes,
            (std::vector<std::string>{Text('a') + Text('b') + std::string(100, 'c'),
                                      Text('x') + Text('y') + std::string(100, 'c')}))
      << "records 1 and 2 in one write that leaves the length as it is, record 3 by itself";
  EXPECT_EQ(events.back(), "written 3");
}

TEST_F(ChangeGroupTest, AWriteCutShortIsContinuedWhereItStopped) {
  std::string board;
  for (char r = 'a'; r <= 'h'; ++r) board += Text(r);
  fs.Put("users.dat", board);
  fs.write_part = 300;  // the system takes at most 300 bytes a write
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  for (int64_t n = 2; n <= 6; ++n)
    group.Add(Change(n, static_cast<char>('a' + n - 1), static_cast<char>('A' + n - 1)));
  group.Make();
  EXPECT_EQ(fs.Get("users.dat"), Text('a') + Text('B') + Text('C') + Text('D') + Text('E') +
                                     Text('F') + Text('g') + Text('h'));
}

TEST_F(ChangeGroupTest, AFailureInTheMiddleOfAStretchStopsTheRunWithEveryEntryOnDisk) {
  std::string board;
  for (char r = 'a'; r <= 'h'; ++r) board += Text(r);
  fs.Put("users.dat", board);
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs, 0), "");
  journal.BeginRun(clock.Now(), "test", "/board");
  ctx.watchers = {&journal, &recorder};
  fs.write_part = 300;
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  for (int64_t n = 2; n <= 6; ++n)
    group.Add(Change(n, static_cast<char>('a' + n - 1), static_cast<char>('A' + n - 1)));
  int user_file_writes = 0;
  std::string journal_synced;  // the journal's bytes at its last flush
  on_operation = [&](FakeOp op, const std::string& path) {
    if (op == FakeOp::kSync && path == "undo.jnl") journal_synced = fs.Get(path);
    if (op == FakeOp::kWrite && path == "users.dat" && ++user_file_writes == 2) return 61;
    return 0;
  };
  try {
    group.Make();
    FAIL() << "the failed write must stop the run";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), 61);
    EXPECT_EQ(e.path(), "users.dat");
  }
  EXPECT_EQ(
      fs.Get("users.dat").substr(128, 5 * 128),
      Text('B') + Text('C') + std::string(44, 'D') + std::string(84, 'd') + Text('e') + Text('f'))
      << "the first part of the write was made, the rest not";
  JournalReading reading = ReadJournal(journal_synced);
  ASSERT_EQ(reading.runs.size(), 1u);
  std::vector<int64_t> entries;
  for (const JournalEntry& entry : reading.runs[0].entries) entries.push_back(entry.record);
  EXPECT_EQ(entries, (std::vector<int64_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("written"); }),
            0);
}

TEST_F(ChangeGroupTest, AStopMakesWhatWasDecidedFirst) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  group.CheckStop();  // no signal: nothing happens
  group.Add(Change(1, 'a', 'x'));
  stop.pending = 15;
  EXPECT_THROW(group.CheckStop(), RunInterrupted);
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('b') + Text('c'));
}

TEST_F(ChangeGroupTest, AGroupIsHalfAMebibyteOfRecords) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, sinks, file);
  const int64_t g = ChangeGroup::kGroupRecords;
  EXPECT_EQ(g, 4096);
  EXPECT_FALSE(group.GroupStartsAt(1));
  EXPECT_FALSE(group.GroupStartsAt(g));
  EXPECT_TRUE(group.GroupStartsAt(g + 1));
  EXPECT_TRUE(group.GroupStartsAt(2 * g + 1));
  file.DisableReadAhead();  // read record by record: each record is a group of its own
  EXPECT_TRUE(group.GroupStartsAt(2));
}

TEST_F(ChangeGroupTest, MovedToAnotherFileItMakesWhatItHeldFirst) {
  fs.Put("other.dat", Text('o'));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  RecordFile other = RecordFile::Open(fs, "other.dat");
  ChangeGroup group(ctx, sinks);
  group.MoveTo(file);
  group.Add(Change(1, 'a', 'x'));
  group.MoveTo(other);
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('b') + Text('c'));
  group.Add(Change(1, 'o', 'p'));
  group.Make();
  EXPECT_EQ(fs.Get("other.dat"), Text('p'));
}

}  // namespace
}  // namespace usermaint
