// The board's lock on Windows: LockFileEx on the board's lock file ".usermaint.lock", never
// on "config.dat", which the board's own programs must go on reading. A board has no owner
// whose identity a run would take: a run keeps the identity it was started with.
#pragma once

#include <string>

#include "base/env.h"

namespace usermaint {

// The board's lock file, in the board's directory beside "config.dat".
inline constexpr const char* kBoardLockFileName = ".usermaint.lock";

class WindowsBoardAccess : public BoardAccess {
 public:
  // `read_only`: for a dry run or a check, which create nothing: they take a shared lock on
  // the lock file when it exists, so that they wait for, or give way to, a run that holds the
  // board, and go without a lock when it does not.
  WindowsBoardAccess(std::string config_path, std::string lock_path, bool read_only)
      : config_path_(std::move(config_path)), lock_path_(std::move(lock_path)),
        read_only_(read_only) {}
  ~WindowsBoardAccess() override;  // lets the lock go
  WindowsBoardAccess(const WindowsBoardAccess&) = delete;
  WindowsBoardAccess& operator=(const WindowsBoardAccess&) = delete;

  // Looks "config.dat" up (opened for reading alone and closed again); when it is there,
  // opens the lock file (created when missing, unless read-only; no link followed) and locks
  // it, at once or, with `wait`, as soon as another holder lets it go. The holder writes its
  // process number into the lock file.
  Lock TakeLock(bool wait) override;
  bool RunsAsRoot() override { return false; }
  std::string BecomeOwner(const BoardOwner&) override;

  // The process number that the holder of the lock wrote into the lock file, or 0.
  static uint32_t HolderOf(const std::string& lock_path);

 private:
  std::string config_path_;
  std::string lock_path_;
  bool read_only_;
  void* lock_file_ = nullptr;  // the lock file's handle while the lock is held
};

}  // namespace usermaint
