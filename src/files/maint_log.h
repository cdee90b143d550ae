// "maint.log": the lasting record of who was purged, appended to by every run with logging on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "files/user_record.h"

namespace usermaint {

inline constexpr const char* kLogFileName = "maint.log";

class MaintLog {
 public:
  // Opens the log for appending, creating it when missing. Writing starts at the end, or at
  // the first byte 26 among the last 128 bytes, which the new lines overwrite as far as the
  // file's end; from there on every line is appended to the end as it stands at that moment,
  // so a line another program appends meanwhile stays whole and in place.
  static std::unique_ptr<MaintLog> Open(FileSystem& files);

  // Writes the text and CR LF in one write, so the line is in the file when this returns.
  void WriteLine(std::string_view text);
  // Flushes the lines written since the last flush to stable storage, before the records
  // they tell of are written; does nothing when there are none.
  void Flush() {
    if (!file_ || !unflushed_) return;
    file_->SyncData();
    unflushed_ = false;
  }
  // Which file the log is, so a user file that is the log itself can be recognised.
  std::optional<FileIdentity> Identity() {
    if (!file_) return std::nullopt;
    return file_->Identity();
  }
  // Flushes the log to stable storage and closes it.
  void Close();

 private:
  MaintLog(std::unique_ptr<FileHandle> file, uint64_t position, uint64_t end);

  std::unique_ptr<FileHandle> file_;
  uint64_t position_;  // where the next line overwrites the bytes after an end mark
  uint64_t end_;       // the file's end when opened: from there on lines are appended
  std::string line_;
  bool unflushed_ = false;  // a line was written since the last flush
};

// The entry label of log entry p: the number right-aligned in four places, then a colon.
std::string LogLabel(int64_t purge_number);

// The four header lines of a run started at `now`.
void WriteLogHeader(MaintLog& log, const ClockReading& now);
// The entry line of purge number `purge_number`, for a user as the record stands before it
// is blanked, without its line end.
std::string LogEntryLine(int64_t purge_number, const UserRecord& record);
// The closing lines after `deleted` purges: their count, or that none were.
void WriteLogTrailer(MaintLog& log, int64_t deleted);

}  // namespace usermaint
