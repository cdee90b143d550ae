// The board's lock and owner on a POSIX system: flock(2) on "config.dat", and the change of
// user and group identity.
#pragma once

#include <string>

#include "base/env.h"

namespace usermaint {

// The name of a user in the user database; the number as text when it has none.
std::string UserNameOf(uint32_t user);

class PosixBoardAccess : public BoardAccess {
 public:
  explicit PosixBoardAccess(std::string config_path) : config_path_(std::move(config_path)) {}
  ~PosixBoardAccess() override;  // lets the lock go
  PosixBoardAccess(const PosixBoardAccess&) = delete;
  PosixBoardAccess& operator=(const PosixBoardAccess&) = delete;

  // Opens the configuration for reading alone (never creating it, following links) and takes
  // flock(LOCK_EX) on it, at once or, with `wait`, as soon as another holder lets it go.
  Lock TakeLock(bool wait) override;
  bool RunsAsRoot() override;
  // The owner's groups (initgroups from the user's entry in the user database, or the
  // owner's group alone when the user has none), then setgid and setuid; each step is
  // checked, and so is that root's identity can no longer be taken back.
  std::string BecomeOwner(const BoardOwner& owner) override;

 private:
  std::string config_path_;
  int fd_ = -1;  // "config.dat", open while the lock is held
};

}  // namespace usermaint
