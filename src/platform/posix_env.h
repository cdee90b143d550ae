// The real clock, file system and stop signals.
#pragma once

#include <string>

#include "base/env.h"

namespace usermaint {

class PosixClock : public Clock {
 public:
  ClockReading Now() override;
  uint64_t MonotonicMillis() override;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) override;
  // Looks with stat, lstat, readlink, realpath and access checks for the effective user:
  // nothing is opened for writing, created or changed.
  PathFacts Inspect(const std::string& path) override;
};

// Catches SIGINT, SIGTERM and SIGHUP for the lifetime of the object, so the run can stop
// between two records instead of in the middle of one.
class PosixStopSignal : public StopSignal {
 public:
  PosixStopSignal();
  ~PosixStopSignal() override;
  int Pending() override;
};

}  // namespace usermaint
