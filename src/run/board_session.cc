/*
 * Decides whether a run may start on a board and under which identity. EnterBoard takes the lock
 * first, because the lock's result supplies both the owner that TakesOwnersIdentity tests and the
 * file handed on in the entry. Each refusal goes through Refused, which leaves file and identity
 * unset.
 */
#include "run/board_session.h"

#include "run/exit_status.h"

namespace usermaint {

namespace {

BoardEntry Refused(int exit_status, std::string line) {
  return {.entered = false,
          .exit_status = exit_status,
          .error_line = std::move(line),
          .config_file = std::nullopt,
          .identity_taken = std::nullopt};
}

// Testing lock.owner first guards the dereferences after it; user 0 is root already, so there is
// no identity to take.
bool TakesOwnersIdentity(BoardAccess& board, const BoardAccess::Lock& lock) {
  return lock.owner && lock.owner->user != 0 && board.RunsAsRoot();
}

}  // namespace

BoardEntry EnterBoard(BoardAccess& board, bool wait) {
  const BoardAccess::Lock lock = board.TakeLock(wait);
  switch (lock.state) {
    case BoardAccess::Lock::kHeldByAnother:
      return Refused(kExitLocked, std::string(kBoardLockedLine));
    case BoardAccess::Lock::kFailed:
      return Refused(kExitRunError, "usermaint: " + lock.failure);
    case BoardAccess::Lock::kTaken:
    case BoardAccess::Lock::kNoBoard:
      break;
  }
  std::optional<BoardOwner> identity_taken;
  if (TakesOwnersIdentity(board, lock)) {
    std::string failure = board.BecomeOwner(*lock.owner);
    // An empty string from BecomeOwner means the identity was taken.
    if (!failure.empty())
      return Refused(kExitRunError,
                     "usermaint: cannot take the identity of config.dat's owner (user " +
                         std::to_string(lock.owner->user) + "): " + failure);
    identity_taken = lock.owner;
  }
  return {.entered = true,
          .exit_status = 0,
          .error_line = {},
          .config_file = lock.file,
          .identity_taken = identity_taken};
}

}  // namespace usermaint
