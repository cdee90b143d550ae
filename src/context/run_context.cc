#include "context/run_context.h"

#include "base/run_error.h"

namespace usermaint {

void RunContext::GuardSharedFiles(RecordFile& file) {
  FileIdentity identity = file.Identity();
  if (log && log->Identity() == identity) file.DisableReadAhead();
  if (config_reader && config_reader->Identity() == identity) config_reader->HoldRest();
}

void RunContext::CheckBoardHeld() const {
  if (held_board && !held_board->LockStillNamed())
    throw RunError(kPathFileAccessError, kBoardLockFileName);
}

RecordFile RunContext::OpenUserFile(const std::string& path) const {
  RecordFile file = RecordFile::Open(*env.files, path);
  for (ChangeWatcher* watcher : watchers) watcher->Opened(file);
  return file;
}

void RunContext::ReportChange(RecordFile& file, const RecordChange& change) {
  for (ChangeWatcher* watcher : watchers) watcher->BeforeWrite(file, change);
}

void RunContext::ReportWritten(RecordFile& file, const RecordChange& change) {
  for (ChangeWatcher* watcher : watchers) watcher->AfterWrite(file, change);
}

void RunContext::CloseUserFile(RecordFile& file) const {
  for (ChangeWatcher* watcher : watchers) watcher->BeforeFlush(file);
  // A file put in place of the open one (saved whole by another program, renamed over it)
  // does not hold what the run did: the run stops rather than report work that is not there.
  const PathFacts now = env.files->Inspect(file.path());
  if (!now.exists || now.identity != file.Identity())
    throw RunError(kPathFileAccessError, file.path());
  file.Close();
}

void RunContext::CheckStop(RecordFile& file_in_hand) const {
  int signal_number = env.stop->Pending();
  if (signal_number == 0) return;
  if (log) log->Flush();  // the log before the user file it tells of
  CloseUserFile(file_in_hand);
  throw RunInterrupted(signal_number);
}

}  // namespace usermaint
