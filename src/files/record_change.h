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
};

// Told of every record write a run is about to make, also one whose bytes would not change
// (`before == after`), which a watcher may count apart or ignore. A failure raised here
// stops the run before the record is written.
class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;
  virtual void BeforeWrite(RecordFile& file, const RecordChange& change) = 0;
  // Told once the write told of by BeforeWrite is made; not told when it failed.
  virtual void AfterWrite(RecordFile& /*file*/, const RecordChange& /*change*/) {}
};

}  // namespace usermaint
