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
  kReadOnly,    // read only, never created; a missing file is error 53 (a dry run's reads)
  kRecordFile,  // read and write, created when missing, retried write-only then read-only
  kAppendLog,   // read and write, created when missing
};

// What a path names, found without opening it for writing and without creating anything:
// for a dry run, which must meet what a real open would, and for the configuration check.
struct PathFacts {
  // The error number that looking the path up meets (52 an empty path, 64 a name too long,
  // 76 a missing directory, 75 a refused search or a loop of links), or 0.
  int lookup_error = 0;
  bool exists = false;   // the path names something, links followed
  bool regular = false;  // and it is a regular file
  uint64_t size = 0;
  FileIdentity identity{};
  bool readable = false;  // an open for reading would be granted now
  bool writable = false;  // an open for writing would be granted now
  // For a path that names nothing: the error that creating the file would meet (76 a
  // missing directory, 75 a directory that refuses it), or 0; and where the file would be
  // created: its directory's full path and its name, links followed, so that two paths to
  // one file yet to be made give the same text.
  int create_error = 0;
  std::string created_at;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) = 0;
  virtual PathFacts Inspect(const std::string& path) = 0;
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
