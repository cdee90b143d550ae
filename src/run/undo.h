// `usermaint --undo FILE`: gives back the records an undo journal tells of, newest first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/env.h"

namespace usermaint {

// What became of the record of one journal entry.
enum class UndoFate {
  kGivenBack,     // it held the bytes the run wrote: it holds the bytes before again
  kAsBefore,      // it holds the bytes before already (never written, or given back before)
  kChangedSince,  // it holds other bytes: left alone
  kOtherFile,     // the path names another file than the run changed: left alone
  kFileGone,      // the path names no file any more: left alone
};

struct UndoneRecord {
  std::string path;
  int64_t record;
  UndoFate fate;
};

struct UndoReport {
  int exit_status = 0;
  std::vector<UndoneRecord> records;  // one per journal entry, newest first
  std::string error;                  // why the undo stopped, for standard error; or empty
};

// Reads the journal and gives back, newest entry first, every record that still holds the
// bytes the run wrote (a record the run lengthened only while the file still ends with it),
// leaving alone every record changed since. Everything is decided before anything is
// written, so a journal that cannot be read, or a failure while deciding, changes nothing.
// Works through `files` alone (a dry run's file system makes it a dry run); "maint.log" is
// not touched and no user file is created.
UndoReport Undo(FileSystem& files, const std::string& journal_path);

// The text for standard output: one line per record (with `list`; otherwise only the records
// left alone), then a line of totals, which after a dry run says that nothing was written.
std::string UndoText(const UndoReport& report, const std::string& journal_path, bool list,
                     bool dry_run);

}  // namespace usermaint
