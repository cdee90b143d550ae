#include "run/board_session.h"

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "run/exit_status.h"

namespace usermaint {

namespace {

BoardEntry Refused(int exit_status, std::string line) {
  BoardEntry entry;
  entry.exit_status = exit_status;
  entry.error_line = std::move(line);
  return entry;
}

// The stop of a run whose lock file cannot be held, as a run's stop on standard error.
std::string LockFileLine(int error_number, const std::string& why) {
  return "usermaint: run stopped by " + ErrorLine(error_number) + " (file " + kBoardLockFileName +
         ": " + why + ")";
}

// Takes the lock as asked: the first try, then, when another run holds it and the caller
// asked to wait, the wait.
BoardAccess::Lock TryAndWait(BoardAccess& board, const BoardRequest& request,
                             const std::function<void(std::string_view)>& say) {
  BoardAccess::Lock lock = board.TakeLock(request.use);
  if (!lock.note.empty()) say(lock.note);
  if (lock.state != BoardAccess::Lock::kBusy || !request.wait) return lock;
  say(kWaitingLine);
  return board.WaitForLock(request.wait_seconds);
}

// How often a lock taken alone is taken again on what the path names now, when the file
// locked was removed or replaced meanwhile.
constexpr int kRetakes = 8;

// The lock as asked; taken alone, on the file that the lock file's path names once it is
// taken: a file removed or replaced while the run waited or took it keeps out nobody.
BoardAccess::Lock HoldBoard(BoardAccess& board, const BoardRequest& request,
                            const std::function<void(std::string_view)>& say) {
  BoardAccess::Lock lock = TryAndWait(board, request, say);
  for (int retakes = 0; request.use == LockUse::kAlone && lock.state == BoardAccess::Lock::kTaken &&
                        !board.LockStillNamed();
       ++retakes) {
    if (retakes == kRetakes) {
      lock = {};
      lock.state = BoardAccess::Lock::kFailed;
      lock.failure = "removed or replaced each time it was locked";
      lock.error_number = kPathFileAccessError;
      return lock;
    }
    lock = TryAndWait(board, request, say);
  }
  return lock;
}

}  // namespace

std::string BusyLine(std::optional<uint64_t> holder) {
  std::string line = "usermaint: another run holds this board";
  if (holder) line += " (process " + std::to_string(*holder) + ")";
  return line;
}

OwnerRule JudgeOwner(const BoardLook& look) {
  if (look.directory_owner.user != 0)
    return {OwnerRule::kBecomeOwner, look.directory_owner, "the board directory's"};
  if (look.config_present && look.config_owner.user != 0)
    return {OwnerRule::kBecomeOwner, look.config_owner, "config.dat's"};
  if (look.open_to_others || (look.config_present && look.config_is_link))
    return {OwnerRule::kRefuse, {}};
  return {OwnerRule::kStayRoot, {}};
}

BoardEntry EnterBoard(BoardAccess& board, const BoardRequest& request,
                      const std::function<void(std::string_view line)>& say) {
  std::string identity;
  std::string identity_owner_of;
  PathTrust paths = PathTrust::kAsTheSystemDoes;
  if (board.RunsAsRoot()) {
    const BoardLook look = board.LookAtBoard();
    const OwnerRule rule = JudgeOwner(look);
    if (rule.verdict == OwnerRule::kRefuse)
      return Refused(kExitRunError,
                     "usermaint: refusing to run as root in a board that others can change (" +
                         EscapedText(look.directory) + ")");
    if (rule.verdict == OwnerRule::kBecomeOwner) {
      identity = board.UserName(rule.owner.user);
      identity_owner_of = rule.owner_of;
      const std::string failure = board.BecomeOwner(rule.owner);
      const std::string cannot = "usermaint: cannot take the identity of the board's owner";
      if (!failure.empty())
        return Refused(kExitRunError, cannot + ", user " + identity + ": " + failure);
    }
    if (rule.verdict == OwnerRule::kStayRoot) paths = PathTrust::kRootAlone;
  }

  BoardEntry entry;
  entry.entered = true;
  entry.identity = identity;
  entry.identity_owner_of = identity_owner_of;
  entry.paths = paths;
  entry.config_file = board.FindConfig();
  if (!entry.config_file) return entry;  // nothing to lock, and nothing is created

  const BoardAccess::Lock lock = HoldBoard(board, request, say);
  switch (lock.state) {
    case BoardAccess::Lock::kBusy:
      return Refused(kExitLocked, BusyLine(lock.holder));
    case BoardAccess::Lock::kFailed: {
      BoardEntry refused = Refused(kExitRunError, LockFileLine(lock.error_number, lock.failure));
      refused.identity = identity;
      refused.error_line = AsUser(refused, refused.error_line);
      return refused;
    }
    case BoardAccess::Lock::kTaken:
      // The configuration as it is now that no other run can be changing the board.
      entry.config_file = board.FindConfig();
      entry.holds_alone = request.use == LockUse::kAlone;
      break;
    case BoardAccess::Lock::kNone:
      break;
  }
  return entry;
}

std::string AsUser(const BoardEntry& entry, std::string error_line) {
  if (entry.identity.empty() || error_line.empty()) return error_line;
  return error_line + " (as user " + entry.identity + ")";
}

std::string EnterNamedDirectory(Platform& platform, const std::string& directory) {
  std::string refusal = platform.EnterDirectory(directory);
  if (refusal.empty()) return {};
  return "usermaint: cannot enter '" + EscapedText(directory) + "': " + refusal + "\n";
}

EnteredBoard EnterBoard(Platform& platform, const BoardRequest& request) {
  EnteredBoard board{.access = platform.Board(), .entry = {}};
  board.entry = EnterBoard(*board.access, request,
                           [&platform](std::string_view line) { SayOnError(platform, line); });
  if (!board.entry.entered) SayOnError(platform, board.entry.error_line);
  return board;
}

void SayOnError(Platform& platform, std::string_view line) {
  platform.Write(StandardStream::kError, std::string(line) + "\n");
}

}  // namespace usermaint
