/*
 * Checks the order and the outcome of a group's work by recording it. File writes and syncs, noted
 * by the fake file system's hook, and watcher calls, noted by Recorder, go into one list, events,
 * so their order against each other can be compared. The fixture starts with a users.dat of three
 * records filled with a, b and c, and the letters found there afterwards show which changes were
 * made. Tests that compare the whole list clear it first, to leave out what opening the files
 * added.
 */
#include "context/change_group.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"
#include "files/maint_log.h"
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
  std::vector<std::string> events;
  Recorder recorder{events};
  std::function<int(FakeOp, const std::string&)> on_operation;
};

TEST_F(ChangeGroupTest, WhatTellsOfTheChangesIsOnDiskBeforeTheFirstWrite) {
  ctx.log = MaintLog::Open(fs);
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, file);
  events.clear();
  group.Add(Change(1, 'a', 'x'), "line one");
  group.Add(Change(2, 'b', 'b'));  // already holds what it would be: told of at once
  group.Add(Change(3, 'c', 'y'), "line three");
  EXPECT_EQ(events, (std::vector<std::string>{"before 2", "written 2"}));
  events.clear();
  group.Make();
  // Record 2 has no place here, as Add has told of it already. Records 1 and 3 share one sync of
  // the log, which comes before the first write to users.dat.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "write maint.log", "write maint.log",  // the group's lines
                        "before 1", "before 3",                // the journal's entries
                        "sync maint.log", "writes begin",      // both flushed
                        "write users.dat", "written 1", "write users.dat", "written 3"}));
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('b') + Text('y'));
  EXPECT_EQ(fs.Get("maint.log"), "line one\r\nline three\r\n");
}

TEST_F(ChangeGroupTest, ARecordTheBoardChangedAfterTheDecisionIsLeftAsTheBoardMadeIt) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, file);
  group.Add(Change(1, 'a', 'x'));
  group.Add(Change(2, 'b', 'y'));
  group.Add(Change(3, 'c', 'z'));
  // The board rewrites record 2 once the watchers are told the writes begin.
  on_operation = [this](FakeOp, const std::string&) {
    // Writes and syncs are put in events before this runs, so the condition fits only another
    // operation, the reading back of record 1. Record 2 is thus changed after the decision on it
    // but before its own check.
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
  ctx.log = MaintLog::Open(fs);
  ctx.log->WriteLine("the header");  // not flushed by a group without lines of its own
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, file);
  group.Add(Change(1, 'a', 'x'));
  events.clear();
  group.Make();
  EXPECT_EQ(events, (std::vector<std::string>{"write users.dat"}));
  group.Make();  // nothing added since: nothing done
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ChangeGroupTest, AFailedWriteDropsTheRestOfTheGroup) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, file);
  group.Add(Change(1, 'a', 'x'));
  group.Add(Change(2, 'b', 'y'));
  // Only writes fail: the read that checks record 1 must succeed for Make to get as far as writing
  // it.
  on_operation = [](FakeOp op, const std::string&) { return op == FakeOp::kWrite ? 61 : 0; };
  EXPECT_THROW(group.Make(), RunError);
  // With writes working again, a change left in the group would reach the file and show in events.
  on_operation = nullptr;
  events.clear();
  group.Make();
  EXPECT_TRUE(events.empty()) << "nothing of the failed group is tried again";
  EXPECT_EQ(fs.Get("users.dat"), Text('a') + Text('b') + Text('c'));
}

TEST_F(ChangeGroupTest, AStopMakesWhatWasDecidedFirst) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, file);
  group.CheckStop();  // no signal: nothing happens
  group.Add(Change(1, 'a', 'x'));
  stop.pending = 15;
  // Make runs before the context raises the interruption, so record 1 is already in the file when
  // the exception arrives.
  EXPECT_THROW(group.CheckStop(), RunInterrupted);
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('b') + Text('c'));
}

TEST_F(ChangeGroupTest, AGroupIsHalfAMebibyteOfRecords) {
  RecordFile file = RecordFile::Open(fs, "users.dat");
  ChangeGroup group(ctx, file);
  const int64_t g = ChangeGroup::kGroupRecords;
  // 512 KiB is 524,288 bytes, which at 128 bytes a record makes 4,096.
  EXPECT_EQ(g, 4096);
  EXPECT_FALSE(group.GroupStartsAt(1));
  EXPECT_FALSE(group.GroupStartsAt(g));
  // (4097 - 1) % 4096 is 0, so record 4097 opens the second group. Record 1 counts as no start,
  // since nothing was decided before it.
  EXPECT_TRUE(group.GroupStartsAt(g + 1));
  EXPECT_TRUE(group.GroupStartsAt(2 * g + 1));
  file.DisableReadAhead();  // read record by record: each record is a group of its own
  EXPECT_TRUE(group.GroupStartsAt(2));
}

TEST_F(ChangeGroupTest, MovedToAnotherFileItMakesWhatItHeldFirst) {
  fs.Put("other.dat", Text('o'));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  RecordFile other = RecordFile::Open(fs, "other.dat");
  ChangeGroup group(ctx);
  // The group has no file until now; the Make inside MoveTo returns at once because nothing was
  // added.
  group.MoveTo(file);
  group.Add(Change(1, 'a', 'x'));
  group.MoveTo(other);
  EXPECT_EQ(fs.Get("users.dat"), Text('x') + Text('b') + Text('c'));
  // The same record number in the new file: its check finds the letter o only if the group now
  // reads other.dat.
  group.Add(Change(1, 'o', 'p'));
  group.Make();
  EXPECT_EQ(fs.Get("other.dat"), Text('p'));
}

}  // namespace
}  // namespace usermaint
