#include "check/check_mode.h"

#include "check/board_check.h"
#include "run/board_session.h"

namespace usermaint {

namespace {

// Whose access the check tells of: the process's user, which is the board owner's when a
// run as root took that user's identity.
CheckIdentity RunIdentity(Platform& platform, const BoardEntry& entry) {
  const ProcessUser user = platform.User();
  return {.user = user.shown,
          .name = user.name,
          .taken_from_owner = !entry.identity.empty(),
          .owner_of = entry.identity_owner_of};
}

}  // namespace

int CheckTheBoard(Platform& platform, const CheckRequest& request) {
  // As root, the owner's identity, then the board's lock, shared: a check creates nothing.
  const EnteredBoard board = EnterBoard(
      platform,
      {.use = LockUse::kShared, .wait = request.wait, .wait_seconds = request.wait_seconds});
  const BoardEntry& entry = board.entry;
  if (!entry.entered) return entry.exit_status;

  const std::unique_ptr<FileSystem> disk = platform.Files(entry.paths);
  const std::string board_directory = platform.CurrentDirectory();
  const std::unique_ptr<Clock> clock = platform.MakeClock();
  const std::unique_ptr<StopSignal> stop = platform.CatchStopSignals();
  const BoardCheck check = CheckBoard({.files = disk.get(),
                                       .clock = clock.get(),
                                       .stop = stop.get(),
                                       .locked_config = RunContext::LockedConfig{entry.config_file},
                                       .identity = RunIdentity(platform, entry),
                                       .board = board_directory,
                                       .journal = request.journal});
  platform.Write(StandardStream::kOutput, request.json ? CheckJson(check) : CheckText(check));
  return check.exit_status;
}

}  // namespace usermaint
