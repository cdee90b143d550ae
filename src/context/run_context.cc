/*
 * Turns a lost board lock into a RunError; no held board passes.
 */
#include "context/run_context.h"

#include "base/run_error.h"

namespace usermaint {

void RunContext::CheckBoardHeld() const {
  if (held_board && !held_board->LockStillNamed())
    throw RunError(kPathFileAccessError, kBoardLockFileName);
}

}  // namespace usermaint
