// The seams between the run's logic and the operating system: the clock, the files and the
// stop signals. The real ones live in posix_env; tests drive a whole run through fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace usermaint {

// One reading of the local date and time.
struct ClockReading {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Now() = 0;
  // Milliseconds on a clock that never goes back; paces the terminal redraws.
  virtual uint64_t MonotonicMillis() = 0;
};

// Which file a path names, so that two paths to one file can be recognised.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An open file. Every failure is raised as a RunError naming the path it was opened with.
class FileHandle {
 public:
  virtual ~FileHandle() = default;  // releases the file without syncing it
  virtual uint64_t Size() = 0;
  // Reads up to n bytes at offset; fewer only at the end of the file.
  virtual size_t ReadAt(uint64_t offset, char* buffer, size_t n) = 0;
  // Writes all n bytes at offset, or raises.
  virtual void WriteAt(uint64_t offset, const char* data, size_t n) = 0;
  // Flushes the file to stable storage.
  virtual void Sync() = 0;
  virtual void Close() = 0;
  virtual FileIdentity Identity() = 0;
};

enum class OpenMode {
  kReadConfig,  // read only; a missing file is error 53
  kRecordFile,  // read and write, created when missing, retried write-only then read-only
  kAppendLog,   // read and write, created when missing
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) = 0;
};

// Reports a stop signal that has arrived (0 when none), checked between records.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  virtual int Pending() = 0;
};

struct Env {
  FileSystem* files;
  Clock* clock;
  StopSignal* stop;
};

}  // namespace usermaint
