// The board's owner and lock on a POSIX system: lstat(2) of the board, the change of user and
// group identity, and flock(2) on the board's lock file.
#pragma once

#include <string>

#include "base/env.h"

namespace usermaint {

// The name of a user in the user database; the number as text when it has none.
std::string UserNameOf(uint32_t user);

class PosixBoardAccess : public BoardAccess {
 public:
  // The board in `directory` (the current one by default).
  explicit PosixBoardAccess(std::string directory = ".");
  ~PosixBoardAccess() override;  // lets the lock go
  PosixBoardAccess(const PosixBoardAccess&) = delete;
  PosixBoardAccess& operator=(const PosixBoardAccess&) = delete;

  BoardLook LookAtBoard() override;
  bool RunsAsRoot() override;
  // The owner's groups (initgroups from the user's entry in the user database, or the
  // owner's group alone when the user has none), then setgid and setuid; each step is
  // checked, and so is that root's identity can no longer be taken back.
  std::string BecomeOwner(const BoardOwner& owner) override;
  std::string UserName(uint32_t user) override;
  std::optional<FileIdentity> FindConfig() override;

  // Opens the lock file without following a link (for kAlone creating it, mode 0600, when
  // missing), checks that it is a regular file owned by the process's user (kAlone), and
  // tries flock(2), exclusive or shared. For kAlone, a lock file whose mode lets its group
  // or other users open it is replaced, since one who opened it keeps that descriptor after
  // a chmod: ".usermaint.lock.new" is made (mode 0600, O_EXCL, no link followed), locked
  // and renamed over it. A run holding the lock also holds a POSIX read lock (fcntl
  // F_SETLK) on the file, which tells another run the holder's process number (F_GETLK); a
  // holder that took only the flock (flock(1)) is not told. A lock file taken before is
  // closed first.
  Lock TakeLock(LockUse use) override;
  // Waits with a blocking flock, or tries again every 50 ms until `seconds` have passed.
  Lock WaitForLock(std::optional<unsigned> seconds) override;
  // lstat(2) of the lock file's path against fstat(2) of the one held: device and inode.
  bool LockStillNamed() override;

 private:
  Lock TryOnce();   // flock on the open lock file, never waiting
  Lock Replaced();  // the lock on a new lock file, renamed over one that others could open
  Lock Locked();    // the lock just taken
  Lock BusyWithAnother();
  Lock Failed(std::string why, int error_number);  // the lock file closed

  std::string directory_;
  std::string config_path_;
  std::string lock_path_;
  LockUse use_ = LockUse::kAlone;
  int fd_ = -1;  // the lock file, open from TakeLock on while its lock is held or awaited
};

}  // namespace usermaint
