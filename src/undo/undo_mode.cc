#include "undo/undo_mode.h"

#include "base/dry_run_files.h"
#include "base/escaped_text.h"
#include "base/run_error.h"
#include "run/board_session.h"
#include "run/exit_status.h"
#include "run/run_mode.h"
#include "undo/undo.h"

namespace usermaint {

namespace {

// Makes the board's directory, as the journal names it, the current one, and checks that it
// is the place that path names without a link: returns why it could not, or empty.
std::string EnterJournalBoard(Platform& platform, const std::string& directory) {
  if (std::string refusal = platform.EnterDirectory(directory); !refusal.empty()) return refusal;
  const std::string now = platform.CurrentDirectory();
  if (now == directory) return {};
  return "it leads to " + (now.empty() ? std::string("a place that cannot be told") : now) + " now";
}

}  // namespace

int GiveBackRun(Platform& platform, const UndoRequest& request) {
  // An undo gives back a run of the board its journal names: the journal is read first, as
  // the user who started usermaint, and that board entered as a run enters it.
  const std::unique_ptr<FileSystem> journal_files = platform.Files(PathTrust::kAsTheSystemDoes);
  std::optional<DryRunFileSystem> dry_journal;
  FileSystem* files = journal_files.get();
  if (request.dry_run) files = &dry_journal.emplace(*journal_files);
  const unsigned journal_wait = JournalWait(request.wait_seconds);
  UndoTarget undo = ChooseRun(*files, request.journal, journal_wait);
  if (!undo.error.empty()) {
    SayOnError(platform, undo.error);
    return kExitRunError;
  }
  if (std::string why = EnterJournalBoard(platform, undo.run.board); !why.empty()) {
    SayOnError(platform, "usermaint: --undo " + EscapedText(request.journal) +
                             ": cannot enter the board's directory " + EscapedText(undo.run.board) +
                             ": " + EscapedText(why) + "; nothing was changed");
    return kExitRunError;
  }

  // As root, the owner's identity, then the lock on the board, before any other file is
  // opened; `board` holds the lock until the end. A dry run shares the lock.
  const EnteredBoard board =
      EnterBoard(platform, {.use = request.dry_run ? LockUse::kShared : LockUse::kAlone,
                            .wait = request.wait,
                            .wait_seconds = request.wait_seconds});
  const BoardEntry& entry = board.entry;
  if (!entry.entered) return entry.exit_status;

  const std::unique_ptr<Clock> clock = platform.MakeClock();
  // The records are reached beneath the board's directory alone, as the identity taken.
  std::unique_ptr<FileSystem> beneath;
  try {
    beneath = platform.FilesBeneath(undo.run.board);
  } catch (const RunError& error) {
    SayOnError(platform, "usermaint: --undo " + EscapedText(request.journal) + ": " +
                             ErrorLine(error) + "; nothing was changed");
    return kExitRunError;
  }
  const uint32_t user = platform.User().owner;
  std::optional<DryRunFileSystem> dry_board;
  FileSystem* board_files = beneath.get();
  if (request.dry_run) board_files = &dry_board.emplace(*beneath);
  UndoReport report =
      GiveBack(undo, request.journal, *board_files, *clock, user,
               request.dry_run ? LockUse::kShared : LockUse::kAlone, journal_wait, request.list);
  platform.Write(StandardStream::kOutput,
                 UndoText(report, request.journal, request.list, request.dry_run));
  if (!report.error.empty()) SayOnError(platform, AsUser(entry, report.error));
  return report.exit_status;
}

}  // namespace usermaint
