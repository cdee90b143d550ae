// One change a run makes to one record, told to whatever watches the run's writes (a list
// of changes, an undo journal) just before the record is written.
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
  // How many bytes of the record the file held before: fewer than 128 for a partial last
  // record, which the write lengthens (`before` is then filled out with zero bytes).
  size_t held = kRecordSize;

  // Whether the change is written: a record that lies whole in the file and already holds
  // the bytes the change would write is left as it is.
  bool Writes() const { return held < kRecordSize || before != after; }
};

// Told of every change a run decides on, right before its record would be written: also of
// one whose bytes would not change (`!change.Writes()`), which is then not written, so that
// a watcher may count the records left as they were. A failure raised here stops the run
// before the record is written.
class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;
  // Told right after a user file is opened for the run (made, when it was missing), before
  // anything is read from it.
  virtual void Opened(RecordFile& /*file*/) {}
  virtual void BeforeWrite(RecordFile& file, const RecordChange& change) = 0;
  // Told once the write told of by BeforeWrite is made (or, for a change that does not
  // write, right after BeforeWrite); not told when the write failed.
  virtual void AfterWrite(RecordFile& /*file*/, const RecordChange& /*change*/) {}
  // Told right before a user file is flushed to stable storage and closed.
  virtual void BeforeFlush(RecordFile& /*file*/) {}
};

}  // namespace usermaint
