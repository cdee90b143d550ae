// The real clock, file system and stop signals.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <optional>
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
  PosixFileSystem();
  // Following paths as `trust` says (see PathTrust); not confined.
  explicit PosixFileSystem(PathTrust trust);
  // Confined to the directory at the absolute path `directory` (opened now; a failure
  // raises): every path is walked from that directory one part at a time, and one that
  // leads out of it (by "..", an absolute path, or a link) is refused. Links inside are
  // followed; an absolute path or link target counts as inside when it names a place under
  // `directory` as written.
  explicit PosixFileSystem(const std::string& directory);
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) override;
  // Looks with stat, lstat, readlink, realpath and access checks for the effective user:
  // nothing is opened for writing, created or changed.
  PathFacts Inspect(const std::string& path) override;
  // Follows no link that is the last part of either path: a link at `to` is replaced.
  void Rename(const std::string& from, const std::string& to) override;
  // Removes only in a confined file system.
  bool RemoveEmptyFile(const std::string& path, FileIdentity identity) override;
  // O_TMPFILE in $TMPDIR (else /tmp), never confined; where the file system cannot make an
  // unnamed file, a new named one removed at once.
  std::unique_ptr<FileHandle> OpenTemporary() override;

 private:
  struct Beneath;
  // With `follow_last` false, a link that is the path's last part is taken as it is.
  Beneath Resolve(const std::string& path, bool follow_last = true) const;
  PathFacts InspectBeneath(const std::string& path) const;

  int root_ = -1;  // the confining directory, open; -1 when not confined
  std::string root_path_;
  PathTrust trust_ = PathTrust::kAsTheSystemDoes;
};

// The run's error number for a failed open(2) of a file, `creating` it when missing: the
// one mapping of every file the run opens.
int OpenErrorNumber(int e, bool creating);

// The lock by which runs keep to one at a time on a file: flock(2) on `fd`, exclusive for
// kAlone, tried at once and then every 50 ms for at most `seconds`. Returns 0 once taken,
// EWOULDBLOCK when another holder kept it so long, or the error that flock met.
int FlockWithin(int fd, LockUse use, unsigned seconds);
// A holder of the lock also holds a POSIX read lock (fcntl F_SETLK) on the whole file,
// which tells another process the holder's number (F_GETLK); one that took only the flock
// (flock(1)) is not told.
void MarkHolder(int fd);
std::optional<uint64_t> MarkedHolder(int fd);

// The current directory's absolute path, no link in it (getcwd); empty when it cannot be
// told.
std::string CurrentDirectory();
// Makes `directory` the current one (chdir): returns why it could not, or empty.
std::string EnterDirectory(const std::string& directory);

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
