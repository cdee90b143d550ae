// `usermaint --undo FILE`: gives back the newest run in an undo journal that no undo has
// given back yet, each record only while it still holds what the run wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "files/undo_journal.h"
#include "run/undo_log.h"

namespace usermaint {

// What became of one record the run changed.
enum class UndoFate {
  kGivenBack,     // it held the bytes the run wrote: it holds its bytes from before again
  kAsBefore,      // it holds its bytes from before already (never written, or given back)
  kChangedSince,  // it holds other bytes: left alone
  kOtherFile,     // the path names another file than the run changed: left alone
  kFileGone,      // the path names no file any more: left alone
  kNotReached,    // to be given back, but the undo stopped on an error first
};

struct UndoneRecord {
  std::string path;
  int64_t record;
  UndoFate fate;
};

// What became of a user file the run made.
enum class MadeFileFate {
  kRemoved,     // it still was the file the run made, and empty: removed
  kHoldsBytes,  // it holds bytes now: left
  kOtherFile,   // the path names another file now: left alone
  kGone,        // the path names no file any more
};

struct UndoneFile {
  std::string path;
  MadeFileFate fate;
};

// The journal opened for an undo, and the run in it to give back.
struct UndoTarget {
  std::unique_ptr<FileHandle> journal;  // open for reading and appending the undo's mark
  JournalRun run;     // the newest run that no undo has given back (its entries stay in the file)
  std::string error;  // for standard error when there is none; or empty
};

// Opens the journal through `files` (it may lie anywhere) and, under a shared lock that it
// lets go again (so that no run waits on it while the undo waits for the board), chooses its
// newest run that no undo has given back. A journal that cannot be read, is damaged, holds
// no such run, or that another run holds alone for more than `wait_seconds` gives the
// reason.
UndoTarget ChooseRun(FileSystem& files, const std::string& journal_path, unsigned wait_seconds);

// How many of the records the run changed came to each end.
struct UndoCounts {
  int64_t given_back = 0;
  int64_t as_before = 0;
  int64_t left_alone = 0;  // changed since, another file, or the file gone
  int64_t not_reached = 0;
};

struct UndoReport {
  int exit_status = 0;
  bool run_known = false;  // the run to give back was found; the rest tells of it
  ClockReading run_started;
  bool run_closed = false;  // the run had ended normally
  UndoCounts counts;        // of every record the run changed
  // The records to tell of, newest first: every record the run changed when listed, and
  // otherwise those left alone or not reached alone.
  std::vector<UndoneRecord> records;
  std::vector<UndoneFile> files;  // the user files the run made, newest first
  std::string error;              // for standard error; or empty
};

// Gives back the target's run, in the board the caller has entered as `user` (root, or the
// board's owner whose identity the undo took), through `board_files`: the board's files,
// reached beneath its directory alone. First the journal's lock is taken as `journal_use`
// says (alone, or shared for a dry run), waiting at most `wait_seconds` for another run
// that holds it: exit status 2 and JournalBusyLine when it kept it. Refused before anything
// is written: a journal that a user other than root or `user` owns or that its group or
// other users may write to; one damaged anywhere or that changed since ChooseRun read it
// (it is read through whole, a block at a time); a run with a file outside the board (each
// path looked at once); any failure while deciding the newest part. Then the run is given
// back a part of about 4,096 entries at a time, newest first, and in each part each record
// is read again and given back only while it holds what the run wrote (records side by
// side read again in one read and written in one write); a record the run added to its file
// is cut back only while the file still ends with it. A failure in a later part stops the
// undo, the records not reached listed so. Last, a file the run made is removed while it
// is still that file and empty, and the journal gets the undo's mark (with the date and
// time `clock` reads) and is flushed. With `list` the report holds every record, otherwise
// those left alone or not reached.
UndoReport GiveBack(UndoTarget& target, const std::string& journal_path, FileSystem& board_files,
                    Clock& clock, uint32_t user, LockUse journal_use, unsigned wait_seconds,
                    bool list);

// The text for standard output: one line per record and made file (with `list`; otherwise
// only those left alone), then the run given back and the totals, which after a dry run
// say that nothing was written.
std::string UndoText(const UndoReport& report, const std::string& journal_path, bool list,
                     bool dry_run);

}  // namespace usermaint
