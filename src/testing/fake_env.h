// Fakes for the run's seams: a fixed clock, files in memory with injectable faults, no
// signals. They let a whole run be driven inside a test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/env.h"

namespace usermaint::testing {

// The given day at noon.
ClockReading Day(int year, int month, int day);

class FixedClock : public Clock {
 public:
  explicit FixedClock(ClockReading now = {}) : now_(now) {}
  ClockReading Now() override { return now_; }
  uint64_t MonotonicMillis() override { return millis_; }
  void Set(ClockReading now) { now_ = now; }
  void Advance(uint64_t millis) { millis_ += millis; }

 private:
  ClockReading now_;
  uint64_t millis_ = 0;
};

// A clock that moves on by `step_hundredths` after every reading of the date and time, across
// midnight and the turn of the year, as the real clock does during a long run.
class RunningClock : public Clock {
 public:
  RunningClock(ClockReading start, int step_hundredths)
      : now_(start), step_hundredths_(step_hundredths) {}
  ClockReading Now() override;
  uint64_t MonotonicMillis() override { return 0; }
  int readings = 0;  // how often the date and time were read

 private:
  ClockReading now_;
  int step_hundredths_;
};

// An operation on a file, as seen by a fault hook.
enum class FakeOp { kOpen, kSize, kRead, kWrite, kTruncate, kSync, kClose, kRemove, kRename };

// Files in memory, keyed by path. A path may be made an alias of another (a link), or be
// marked as a directory. A file may refuse reading or writing as a real one can, and
// creating a path may be refused with an error number. A fault hook may make any
// operation fail with a RunError.
class FakeFileSystem : public FileSystem {
 public:
  struct Stored {
    std::string bytes;
    uint64_t inode;
    uint64_t writes = 0;  // every change of the bytes, through a handle or Put: the stamp
    // The runs' lock on the file: held alone by `alone_by` (a process number; 0 when
    // none), or shared by `sharing` handles.
    uint64_t alone_by = 0;
    int sharing = 0;
  };

  std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) override;
  PathFacts Inspect(const std::string& path) override;
  bool RemoveEmptyFile(const std::string& path, FileIdentity identity) override;
  // A file in memory that no path names, its operations seen by `fault` under the path
  // kTemporaryPath; `temporaries` counts those made.
  std::unique_ptr<FileHandle> OpenTemporary() override;
  static constexpr const char* kTemporaryPath = "(temporary)";
  int temporaries = 0;
  // Moves the file at `from` (no link) to `to`; a link at `to` is replaced.
  void Rename(const std::string& from, const std::string& to) override;

  void Put(const std::string& path, std::string bytes);
  // Puts a new file with `bytes` in place of the path's, as a rename over it does: handles
  // open on the old file keep it, and the path names the new one.
  void Replace(const std::string& path, std::string bytes);
  bool Exists(const std::string& path) const;
  const std::string& Get(const std::string& path) const;
  void Link(const std::string& alias, const std::string& target) { aliases_[alias] = target; }
  void MakeDirectory(const std::string& path) { directories_[path] = true; }
  // Which opens the file grants, as permissions or a read-only medium would decide. An
  // open for reading and writing falls back to the access granted, as the real one does.
  void SetAccess(const std::string& path, bool readable, bool writable) {
    access_[Resolve(path)] = {readable, writable};
  }
  // Creating the missing path fails with `number` (76 for a missing directory, ...).
  void RefuseCreate(const std::string& path, int number) { create_errors_[Resolve(path)] = number; }
  // Who owns the file, as its handles tell (by default user 0, written by nobody else).
  void SetOwnership(const std::string& path, FileOwnership ownership) {
    ownership_[Resolve(path)] = ownership;
  }
  // Another process, number `process`, holds the lock on the path's file alone (0: lets it
  // go). A handle's Lock meets it at once, whatever it is given to wait.
  void HoldLock(const std::string& path, uint64_t process) {
    files_.at(Resolve(path))->alone_by = process;
  }
  // The ownership the path's handles tell now.
  FileOwnership OwnershipOf(const std::string& path) const {
    auto it = ownership_.find(Resolve(path));
    return it == ownership_.end() ? FileOwnership{} : it->second;
  }
  // The path leads out of the directory the file system stands for, as a confined one finds:
  // looking it up gives error 75 and `outside`, opening it error 75.
  void MarkOutside(const std::string& path) { outside_[path] = true; }

  // Called before every operation; returning a number makes the operation fail with it.
  std::function<int(FakeOp op, const std::string& path)> fault;
  // Counts every operation made, in order (useful to aim a fault at the n-th one).
  uint64_t operations = 0;
  // When set, a write at an offset (FileHandle::WriteAt) of more bytes is made in parts of
  // at most this many, each continuing where the one before stopped and each an operation
  // of its own: a write the system cuts short, continued, whose rest a fault can make fail.
  size_t write_part = 0;
  // The end no write at an offset may pass, as a file-size limit: one that would is refused
  // with error 61 before any of its bytes is written.
  uint64_t write_limit = UINT64_MAX;

 private:
  friend class FakeFile;
  std::string Resolve(const std::string& path) const;
  std::map<std::string, std::shared_ptr<Stored>> files_;
  std::map<std::string, std::string> aliases_;
  std::map<std::string, bool> directories_;
  struct Access {
    bool readable;
    bool writable;
  };
  std::map<std::string, Access> access_;
  std::map<std::string, int> create_errors_;
  std::map<std::string, FileOwnership> ownership_;
  std::map<std::string, bool> outside_;
  uint64_t next_inode_ = 1;
};

// No stop signal, unless one is set pending, or set to arrive at a given check: the run
// checks once a record, before the record is read.
class NoStopSignal : public StopSignal {
 public:
  int Pending() override {
    ++checks;
    if (arrives_at_check != 0 && checks >= arrives_at_check) pending = arriving;
    return pending;
  }
  int pending = 0;
  int64_t checks = 0;            // how often the run has asked so far
  int64_t arrives_at_check = 0;  // from this check on (counted from 1), `arriving` is pending
  int arriving = 0;
};

}  // namespace usermaint::testing
