// The board's lock on Windows: LockFileEx on the board's lock file ".usermaint.lock", never
// on "config.dat", which the board's own programs must go on reading. A board has no owner
// whose identity a run would take: a run keeps the identity it was started with.
#pragma once

#include <string>

#include "base/env.h"

namespace usermaint {

class WindowsBoardAccess : public BoardAccess {
 public:
  WindowsBoardAccess(std::string config_path, std::string lock_path)
      : config_path_(std::move(config_path)), lock_path_(std::move(lock_path)) {}
  ~WindowsBoardAccess() override;  // lets the lock go
  WindowsBoardAccess(const WindowsBoardAccess&) = delete;
  WindowsBoardAccess& operator=(const WindowsBoardAccess&) = delete;

  // No run is root's here, so the board is never looked at for an owner.
  BoardLook LookAtBoard() override { return {}; }
  bool RunsAsRoot() override { return false; }
  std::string BecomeOwner(const BoardOwner&) override;
  std::string UserName(uint32_t user) override { return std::to_string(user); }
  // "config.dat" opened for reading alone and closed again: its identity when it is a file.
  std::optional<FileIdentity> FindConfig() override;

  // Opens the lock file (created when missing for kAlone; no link followed) and tries its
  // lock once, exclusive or shared. A run holding it alone writes its process number into
  // the lock file, which tells another run who holds the board.
  Lock TakeLock(LockUse use) override;
  // Waits with a blocking LockFileEx, or tries again every 50 ms until `seconds` have passed.
  Lock WaitForLock(std::optional<unsigned> seconds) override;
  // The file that the lock file's path names now (opened for its attributes alone, no link
  // followed) against the one held: volume serial number and file index. A lock file that
  // others could open is not looked for here: a file on Windows has no mode bits.
  bool LockStillNamed() override;

  // The process number that the holder of the lock wrote into the lock file, or 0.
  static uint32_t HolderOf(const std::string& lock_path);

 private:
  Lock Locked();  // the lock just taken
  Lock BusyWithAnother() const;

  std::string config_path_;
  std::string lock_path_;
  LockUse use_ = LockUse::kAlone;
  void* lock_file_ = nullptr;  // the lock file's handle, from TakeLock on
  bool wrote_holder_ = false;  // this run's process number is in the lock file
};

}  // namespace usermaint
