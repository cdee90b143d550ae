// What comes before any work on a board: as root, the identity of the board's owner, judged
// from the board as it is; then the board's lock, so that one run at a time works on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

inline constexpr std::string_view kWaitingLine =
    "usermaint: waiting for the run holding this board";

// "usermaint: another run holds this board", with "(process N)" when the holder is known.
std::string BusyLine(std::optional<uint64_t> holder);

// What a run as root does on a board, judged from the directory and its "config.dat" as they
// are: (a) a directory of another user's: take that user's identity; (b) a directory of
// root's and a "config.dat" entry of another user's (a link included): take that user's;
// (c) both root's, but a directory that its group or others may write in, or a "config.dat"
// that is a link: refuse; (d) otherwise stay root.
struct OwnerRule {
  enum Verdict { kStayRoot, kBecomeOwner, kRefuse };
  Verdict verdict = kStayRoot;
  BoardOwner owner;  // for kBecomeOwner
  // For kBecomeOwner, whose owner that is, as messages name it: "the board directory's" or
  // "config.dat's".
  const char* owner_of = "";
};
OwnerRule JudgeOwner(const BoardLook& look);

// What a run asks of the board before it starts.
struct BoardRequest {
  LockUse use = LockUse::kAlone;
  bool wait = false;                     // --wait: wait for another holder instead of exit 3
  std::optional<unsigned> wait_seconds;  // --wait=SECONDS: at most so long
};

struct BoardEntry {
  bool entered = false;    // the work may start; otherwise nothing has been drawn or read
  int exit_status = 0;     // when not entered
  std::string error_line;  // for standard error, when not entered
  // "config.dat" as it was once the board was held (nullopt: there was none), the one file
  // the work may read its configuration from (RunContext::locked_config).
  std::optional<FileIdentity> config_file;
  // The name of the user whose identity a run as root took, or empty; and whose owner that
  // user is (OwnerRule::owner_of).
  std::string identity;
  std::string identity_owner_of;
  // How the run's files follow their paths: kRootAlone for a run that keeps root's identity
  // (rule (d)), which follows nothing another user could have made or replaced.
  PathTrust paths = PathTrust::kAsTheSystemDoes;
  // The board's lock is held alone, on the file its path named once it was taken
  // (RunContext::held_board checks that it still does).
  bool holds_alone = false;
};

// As root, judges the board's owner and takes that identity (or refuses the board) before
// anything else of the board is opened; then, when "config.dat" is there, takes the board's
// lock as `request` asks, telling `say` the waiting line when it waits and the note of a lock
// file replaced. A lock taken alone on a file that the path no longer names (removed or
// replaced meanwhile) is taken again on what the path names now. A lock file that cannot be
// opened, made or locked stops the run with the error number its failure maps to. A board without a
// "config.dat" is entered as it is, without a lock and creating nothing, so that the run
// shows its message for the missing file.
BoardEntry EnterBoard(BoardAccess& board, const BoardRequest& request,
                      const std::function<void(std::string_view line)>& say);

// An error line for standard error, saying as which user the run tried when it took the
// board owner's identity: "... (as user bbsop)".
std::string AsUser(const BoardEntry& entry, std::string error_line);

// -C DIR: enters the directory the operator named, before anything of the board is opened.
// Returns the error line for standard error, or an empty text.
std::string EnterNamedDirectory(Platform& platform, const std::string& directory);

// The board a mode has entered: its access, which holds the lock until it ends, and the entry.
struct EnteredBoard {
  std::unique_ptr<BoardAccess> access;
  BoardEntry entry;
};

// EnterBoard on the platform's board in the current directory, its lines told on standard
// error; so is the error line when the board is not entered.
EnteredBoard EnterBoard(Platform& platform, const BoardRequest& request);

// Writes the line and a line end on standard error.
void SayOnError(Platform& platform, std::string_view line);

}  // namespace usermaint
