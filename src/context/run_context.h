// What every part of one run is given: the seams to the operating system, the screen it
// draws on, what the caller asks of the run (the watchers, the locked "config.dat") and what
// the driver sets up before the first pass (the clock reading, the configuration, the open
// reader and log). Nothing a part finds out is kept here for a later reader: that comes
// back in the run's outcome (RunOutcome).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "files/config.h"
#include "files/maint_log.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "screen/screen.h"

namespace usermaint {

struct RunContext {
  explicit RunContext(Env env) : env(env) {}

  Env env;
  // The one reading of the clock, taken as the run starts: the log header's time and date,
  // and today for every check of the purge, however long the run takes.
  ClockReading now;
  // The reading the run takes as `now` when its caller has read the clock already (for the
  // header an undo journal gives the run); otherwise the run reads the clock itself.
  std::optional<ClockReading> started;
  Screen screen;
  RunConfig config;
  std::unique_ptr<ConfigReader> config_reader;  // open from the load to the end of the run
  std::unique_ptr<MaintLog> log;                // open only when logging is on
  std::vector<ChangeWatcher*> watchers;         // told of every record write, in order
  // --max-blank: the most, in percent of a conference file's named records, that the
  // conference pass may blank in any one file; weighed on every file before the pass's first
  // write, and held before each group's writes.
  std::optional<int> max_blank;

  // "config.dat" as the board's lock found it, when the run entered the board through the
  // lock (file nullopt: there was none then). The run takes its configuration from that
  // file alone, never from one put in its place after the lock and the owner's identity
  // were decided on.
  struct LockedConfig {
    std::optional<FileIdentity> file;
  };
  std::optional<LockedConfig> locked_config;

  // The board, when the run holds its lock alone: before each group's log and journal
  // writes and before the log's closing lines, the run checks that the lock file's path
  // still names the file it locked (CheckBoardHeld). None for a run that shares the lock.
  BoardAccess* held_board = nullptr;
  // Raises error 75 on ".usermaint.lock" when the lock file the run holds was removed or
  // replaced: another run may be working on the board.
  void CheckBoardHeld() const;

  // Opens a user file for the run (made empty when missing) and tells every watcher.
  RecordFile OpenUserFile(const std::string& path) const;
  // Tells every watcher of a change about to be made (see ChangeWatcher::BeforeWrite).
  void ReportChange(RecordFile& file, const RecordChange& change);
  // Tells every watcher of a record left as it is, holding what the run would write.
  void ReportUnchanged(RecordFile& file) {
    for (ChangeWatcher* watcher : watchers) watcher->Unchanged(file);
  }
  // Tells every watcher that the write of a change is made; called right after it.
  void ReportWritten(RecordFile& file, const RecordChange& change);
  // Tells the watchers, then flushes the user file to stable storage and closes it; raises
  // error 75 on the file, leaving it open, when its path no longer names the open file.
  void CloseUserFile(RecordFile& file) const;

  bool LogSwitchOn() const { return config.log_switch == "T"; }
  // A user file that is also the open log or "config.dat" changes under the other handle:
  // the user file is then read record by record, never ahead, and the rest of the
  // configuration is read before the user file changes it.
  void GuardSharedFiles(RecordFile& file);

  // Raises RunInterrupted when a stop signal has arrived; called between records. The log and
  // then the user file in hand are flushed first, and the file closed, as every other file is
  // after the stop.
  void CheckStop(RecordFile& file_in_hand) const;
};

}  // namespace usermaint
