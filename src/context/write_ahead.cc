#include "context/write_ahead.h"

#include "base/run_error.h"

namespace usermaint {

void WriteAhead::OpenLog(const ClockReading& now) {
  log_ = MaintLog::Open(*env_.files);
  WriteLogHeader(*log_, now);
}

void WriteAhead::LogStop(std::string_view stopped, std::string_view file) {
  if (!log_) return;
  try {
    log_->WriteLine(stopped);
    log_->WriteLine(file);
  } catch (const RunError&) {
    // The screen and standard error still tell.
  }
}

void WriteAhead::CloseLogAfterStop() {
  try {
    CloseLog();
  } catch (const RunError&) {
  }
  log_.reset();
}

RecordFile WriteAhead::OpenUserFile(const std::string& path) {
  RecordFile file = RecordFile::Open(*env_.files, path);
  for (ChangeWatcher* watcher : watchers_) watcher->Opened(file);
  return file;
}

void WriteAhead::GuardSharedFiles(RecordFile& file, ConfigReader& config) {
  FileIdentity identity = file.Identity();
  if (log_ && log_->Identity() == identity) file.DisableReadAhead();
  if (config.Identity() == identity) config.BufferRest();
}

void WriteAhead::CloseUserFile(RecordFile& file) {
  for (ChangeWatcher* watcher : watchers_) watcher->BeforeFlush(file);
  // A file put in place of the open one (saved whole by another program, renamed over it)
  // does not hold what the run did: the run stops rather than report work that is not there.
  const PathFacts now = env_.files->Inspect(file.path());
  if (!now.exists || now.identity != file.Identity())
    throw RunError(kPathFileAccessError, file.path());
  file.Close();
}

void WriteAhead::CheckStop(RecordFile& file_in_hand) {
  int signal_number = env_.stop->Pending();
  if (signal_number == 0) return;
  FlushLog();  // the log before the user file it tells of
  CloseUserFile(file_in_hand);
  throw RunInterrupted(signal_number);
}

void WriteAhead::TellGroup(RecordFile& file, std::span<const std::optional<RecordChange>> changes,
                           LogLines lines) {
  bool logged = false;
  for (const auto& [i, line] : lines) {
    if (!changes[i] || !log_) continue;
    log_->WriteLine(line);
    logged = true;
  }
  bool writes = false;
  for (const std::optional<RecordChange>& change : changes) {
    if (!change) continue;
    ReportChange(file, *change);
    writes = writes || change->Writes();
  }
  if (!writes) return;
  if (logged) log_->Flush();
  for (ChangeWatcher* watcher : watchers_) watcher->BeforeGroupWrites(file);
}

}  // namespace usermaint
