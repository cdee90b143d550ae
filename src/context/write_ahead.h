// What a run writes ahead of the records it changes, given by name to every part that
// changes records: "maint.log", which nothing else writes in a run, and the watchers of the
// changes (an undo journal, a change list). What tells of a group's changes reaches stable
// storage before the first of them is written: the log's lines of the group, then the
// watchers' (an undo journal's entries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "files/config.h"
#include "files/maint_log.h"
#include "files/record_change.h"
#include "files/record_file.h"

namespace usermaint {

class WriteAhead {
 public:
  // The log's lines of a group: each beside the number of the change it tells of.
  using LogLines = std::span<const std::pair<size_t, std::string>>;

  // Over the files and stop signal of `env`; `watchers` is read as it stands at each call.
  WriteAhead(const Env& env, const std::vector<ChangeWatcher*>& watchers)
      : env_(env), watchers_(watchers) {}

  // "maint.log": opened for appending (see MaintLog::Open) with the header of a run started
  // at `now`, when logging is on.
  void OpenLog(const ClockReading& now);
  // Flushes the log's lines written since the last flush to stable storage.
  void FlushLog() {
    if (log_) log_->Flush();
  }
  // The log's closing lines after `purged` purges.
  void LogTrailer(int64_t purged) {
    if (log_) WriteLogTrailer(*log_, purged);
  }
  // The two lines of the error that stops the run, when the log is open; the log itself may
  // be what failed, so a failure to write them is let go.
  void LogStop(std::string_view stopped, std::string_view file);
  // Flushes the log to stable storage and closes it; a failure raises and leaves it open.
  void CloseLog() {
    if (!log_) return;
    log_->Close();
    log_.reset();
  }
  // Closes the log however its flush ends, once the run has stopped.
  void CloseLogAfterStop();

  // Opens a user file for the run (made empty when missing) and tells every watcher.
  RecordFile OpenUserFile(const std::string& path);
  // A user file that is also the open log or "config.dat" changes under the other handle:
  // the user file is then read record by record, never ahead, and the rest of the
  // configuration is read before the user file changes it.
  void GuardSharedFiles(RecordFile& file, ConfigReader& config);
  // Tells the watchers, then flushes the user file to stable storage and closes it; raises
  // error 75 on the file, leaving it open, when its path no longer names the open file.
  void CloseUserFile(RecordFile& file);
  // Raises RunInterrupted when a stop signal has arrived; called between records. The log's
  // lines and then the user file in hand reach stable storage first, and the file is closed,
  // as every other file is after the stop.
  void CheckStop(RecordFile& file_in_hand);

  // Tells of a group's changes before their writes, leaving out those set to nullopt: appends
  // the log's lines of them and tells every watcher of each (an undo journal appends its
  // entries); then, when any of them writes, flushes the log when lines were appended and
  // tells the watchers that the writes begin (the journal flushes).
  void TellGroup(RecordFile& file, std::span<const std::optional<RecordChange>> changes,
                 LogLines lines);
  // Tells every watcher of a change about to be made (see ChangeWatcher::BeforeWrite).
  void ReportChange(RecordFile& file, const RecordChange& change) {
    for (ChangeWatcher* watcher : watchers_) watcher->BeforeWrite(file, change);
  }
  // Tells every watcher that the write of a change is made; called right after it.
  void ReportWritten(RecordFile& file, const RecordChange& change) {
    for (ChangeWatcher* watcher : watchers_) watcher->AfterWrite(file, change);
  }
  // Tells every watcher of a change left because the board changed its record meanwhile.
  void ReportNotApplied(RecordFile& file, const RecordChange& change) {
    for (ChangeWatcher* watcher : watchers_) watcher->NotApplied(file, change);
  }
  // Tells every watcher of a record left as it is, holding what the run would write.
  void ReportUnchanged(RecordFile& file) {
    for (ChangeWatcher* watcher : watchers_) watcher->Unchanged(file);
  }

 private:
  Env env_;
  const std::vector<ChangeWatcher*>& watchers_;
  std::unique_ptr<MaintLog> log_;  // open only when logging is on
};

}  // namespace usermaint
