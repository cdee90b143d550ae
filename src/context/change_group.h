// The changes a pass decides on a group of records of a user file (up to 512 KiB of records,
// 4,096), made together, write ahead: what tells of them (their log lines, the undo
// journal's entries) reaches stable storage before the first of them is written, at the cost
// of a flush or two a group instead of one a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/run_context.h"
#include "context/write_ahead.h"
#include "files/record_change.h"
#include "files/record_file.h"

namespace usermaint {

class ChangeGroup {
 public:
  static constexpr int64_t kGroupRecords = (int64_t{512} << 10) / kRecordSize;

  // A group whose changes are told of to `sinks` ahead of their writes.
  ChangeGroup(const RunContext& ctx, WriteAhead& sinks, RecordFile& file)
      : ctx_(ctx), sinks_(sinks), file_(&file) {}
  // A group for a pass over several files, given each with MoveTo before its first change.
  ChangeGroup(const RunContext& ctx, WriteAhead& sinks)
      : ctx_(ctx), sinks_(sinks), file_(nullptr) {}
  ChangeGroup(const ChangeGroup&) = delete;
  ChangeGroup& operator=(const ChangeGroup&) = delete;

  // Makes the changes added so far (see Make), then serves `file`: a pass that goes from file
  // to file keeps one group, and with it the room its changes take.
  void MoveTo(RecordFile& file) {
    Make();
    file_ = &file;
  }

  // Whether record k begins a group: the changes decided before it are then made (see Make)
  // before it is read. A file read without read-ahead (shared with the log it is written
  // to) is decided and written a record at a time.
  bool GroupStartsAt(int64_t k) const {
    return k > 1 && (!file_->ReadsAhead() || (k - 1) % kGroupRecords == 0);
  }

  // Adds a change decided on the record's bytes as read (`change.before`, of which the file
  // had `change.present`), with the line that tells of it in "maint.log", if any. A change
  // that writes nothing and has no line has nothing to go ahead of: every watcher is told of
  // it at once, as made.
  void Add(const RecordChange& change, std::string log_line = {});

  // Makes the changes added since the last call, in order: checks that the board's lock is
  // still held (RunContext::CheckBoardHeld); tells the sinks of them ahead of their writes
  // (WriteAhead::TellGroup: the log's lines, the watchers' entries, each flushed); then
  // writes the records (see WriteChanges). With nothing added, nothing is done. A failure
  // drops the changes not yet made.
  void Make();

  // The changes added since the last Make, for the pass to look at again before it makes
  // them: it may change them, or take them out (a change set to nullopt is not made).
  std::vector<std::optional<RecordChange>>& Changes() { return changes_; }

  // Whether a stop signal has arrived; asks the signal once.
  bool StopAsked() const { return ctx_.env.stop->Pending() != 0; }
  // Makes the changes decided so far, then raises RunInterrupted for the stop signal that has
  // arrived (see WriteAhead::CheckStop): the records before the one in hand are then done.
  void StopHere() {
    Make();
    sinks_.CheckStop(*file_);
  }
  // StopHere when a stop signal has arrived.
  void CheckStop() {
    if (StopAsked()) StopHere();
  }

 private:
  // Writes each record only when it still holds the bytes its change was decided on. Each
  // run of changes to adjacent whole records is read again in one read, and each stretch of
  // it that still holds them is written in one write; a record the board changed meanwhile
  // is left as the board made it, told to the watchers as not applied (its log line stays),
  // and the write goes on past it. A partial last record, which the write lengthens, is
  // read again and written by itself, so that no write of many records extends a file.
  void WriteChanges();
  // The end of the run of changes that begins at changes_[i]: past the last of the changes
  // that follow it, each to the whole record after the one before; i itself when the change
  // is to a partial record.
  size_t RunEnd(size_t i) const;
  void WriteRun(size_t begin, size_t end);
  // Writes the records of changes_[begin, end), whose new bytes stand in run_ from `at` on.
  void WriteStretch(size_t begin, size_t end, size_t at);

  const RunContext& ctx_;
  WriteAhead& sinks_;
  RecordFile* file_;
  std::vector<std::optional<RecordChange>> changes_;
  // The log lines of the changes that have one, each beside the number of its change.
  std::vector<std::pair<size_t, std::string>> log_lines_;
  // The records of the run in hand, as read again, and then the new bytes of those written.
  std::vector<UserRecord> run_;
};

}  // namespace usermaint
