// One change a run makes to one record, told to whatever watches the run's writes (a list
// of changes, an undo journal) before the record is written.
#pragma once

#include <cstdint>
#include <string>

#include "base/calendar.h"
#include "files/user_record.h"

namespace usermaint {

class RecordFile;

enum class ChangeKind {
  kPurgedPlaceholder,  // a NEWUSER placeholder in the main user file, blanked
  kPurgedIdle,         // a user idle for more than MaxIdleDays, blanked
  kDemoted,            // a raised level that ran out, lowered to ExpiredLevel
  kUpdated,            // a conference record that took its user's fields from the main file
  kBlanked,            // a conference record whose user is gone from the main file, blanked
};

struct RecordChange {
  ChangeKind kind;
  int64_t record = 0;       // 1-based, in the file being written
  UserRecord before;        // the record's bytes as the run decided on them
  UserRecord after;         // the bytes about to be written
  int16_t idle_days = 0;    // kPurgedIdle: the idle days counted
  LevelDate level_date{};   // kDemoted: the day the raised level counted from
  int64_t main_record = 0;  // kUpdated: the main user file's record the fields came from
  // How many bytes of the record were present in the file before: fewer than 128 for a partial last
  // record, which the write lengthens (`before` is then filled out with zero bytes).
  size_t present = kRecordSize;

  // Whether the change is written: a record that lies whole in the file and already holds
  // the bytes the change would write is left as it is.
  bool Writes() const { return present < kRecordSize || before != after; }
};

// Told of the changes a run makes, a group at a time (the changes a pass decided on a group
// of records as read): first of every change of the group, in order; then, once, that the
// group's writes are about to begin, so that what a watcher appended for them reaches stable
// storage first; then of each change as its write is made, or as it is left because the
// board changed the record meanwhile. A change whose bytes would not change
// (`!change.Writes()`), which is not written, is told of (BeforeWrite, then AfterWrite) as
// soon as it is decided, so that a watcher may count the records left as they were; a record
// the conference pass finds in line already is told of by Unchanged alone, no change made
// for it. A failure raised by a watcher stops the run before any later write.
class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;
  // Told right after a user file is opened for the run (made, when it was missing), before
  // anything is read from it.
  virtual void Opened(RecordFile& /*file*/) {}
  virtual void BeforeWrite(RecordFile& file, const RecordChange& change) = 0;
  // Told of a record that already holds what the run would write, left as it is without a
  // change made for it, as soon as it is decided.
  virtual void Unchanged(RecordFile& /*file*/) {}
  // Told after every change of a group was told to BeforeWrite, right before the first of
  // the group's records is written; not told for a group that writes nothing.
  virtual void BeforeGroupWrites(RecordFile& /*file*/) {}
  // Told once the write told of by BeforeWrite is made (or, for a change that does not
  // write, right after BeforeWrite); not told when the write failed.
  virtual void AfterWrite(RecordFile& /*file*/, const RecordChange& /*change*/) {}
  // Told in place of AfterWrite when the record, read again just before its write, no longer
  // held `change.before`: the board changed it after the run decided, and it is left as the
  // board made it.
  virtual void NotApplied(RecordFile& /*file*/, const RecordChange& /*change*/) {}
  // Told right before a user file is flushed to stable storage and closed.
  virtual void BeforeFlush(RecordFile& /*file*/) {}
};

}  // namespace usermaint
