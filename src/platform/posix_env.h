// The real clock, file system and stop signals.
#pragma once

#include <signal.h>

#include <array>
#include <string>

#include "base/env.h"
#include "platform/caught_signals.h"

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
// between two records instead of in the middle of one; a signal that was ignored when the
// object was made stays ignored. SIGPIPE and SIGXFSZ are ignored, so that a write to a closed
// pipe or past the file-size limit fails as a write instead of ending the process.
class PosixStopSignal : public StopSignal {
 public:
  PosixStopSignal();
  int Pending() override;

 private:
  static constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};
  CaughtSignals<3> caught_;
};

}  // namespace usermaint
