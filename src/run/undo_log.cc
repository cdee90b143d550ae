/*
 * Wraps a run of the driver in an undo journal. The journal is opened and checked first, and a
 * problem found there ends in an outcome with an error line before the driver is called. Otherwise
 * the header is written, the journal watches the run, and it is closed afterwards whatever the
 * run's exit status. The order matters: the checks need the open journal, and the header needs the
 * start time that the run will use as well.
 */
#include "run/undo_log.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/version.h"
#include "files/config.h"
#include "files/maint_log.h"
#include "files/undo_journal.h"
#include "run/exit_status.h"

namespace usermaint {

std::string JournalBusyLine(const std::string& journal_path, std::optional<uint64_t> holder) {
  std::string line = "usermaint: another run holds the undo journal " + EscapedText(journal_path);
  if (holder) line += " (process " + std::to_string(*holder) + ")";
  return line;
}

namespace {

// Which file a path names, when it names one that can be opened.
std::optional<FileIdentity> IdentityOf(FileSystem& files, const std::string& path) {
  try {
    // Compares by identity and not by spelling, so a link to a board file is recognised too. A
    // file that cannot be opened gives no value, which equals no journal.
    return files.Open(path, OpenMode::kReadOnly)->Identity();
  } catch (const RunError&) {
    return std::nullopt;
  }
}

// Why the journal cannot be the file it is, or empty.
std::string BoardFileProblem(FileSystem& files, FileIdentity journal) {
  for (const char* name : {kConfigFileName, kLogFileName}) {
    if (IdentityOf(files, name) == journal) return std::string("it is ") + name;
  }
  return {};
}

// Used only before the driver is called, which is what makes the closing words of the line true.
RunOutcome Refused(const std::string& journal_path, std::string_view why) {
  RunOutcome outcome{};
  outcome.exit_status = kExitRunError;
  outcome.error_line = "usermaint: --undo-log " + EscapedText(journal_path) + ": " +
                       std::string(why) + "; nothing was changed";
  return outcome;
}

RunOutcome BusyWithAnother(const std::string& journal_path, std::optional<uint64_t> process) {
  RunOutcome outcome{};
  outcome.exit_status = kExitRunError;
  outcome.error_line = JournalBusyLine(journal_path, process);
  return outcome;
}

}  // namespace

RunOutcome RunDriverWithUndoLog(RunContext& ctx, const std::string& journal_path,
                                const std::string& board_directory, unsigned wait_seconds,
                                const std::function<void(std::string_view line)>& say) {
  // Lives on this function's stack, so the pointer put among the watchers has to be taken out
  // again before the return.
  UndoJournal journal(journal_path);
  try {
    std::string problem = journal.Open(*ctx.env.files, wait_seconds);
    // Asked before `problem` is looked at, because a busy journal has a message of its own.
    if (journal.BusyWith()) return BusyWithAnother(journal_path, journal.BusyWith()->process);
    // Has to follow Open: a maint.log that did not exist comes into being as the journal, and only
    // then do the two identities match.
    if (problem.empty()) problem = BoardFileProblem(*ctx.env.files, journal.Identity());
    const FileOwnership owner = problem.empty() ? journal.Ownership() : FileOwnership{};
    if (problem.empty() && owner.others_may_write)
      problem = "its group or other users may write to it";
    if (problem.empty() && owner.others_may_read && owner.owned_by_process) {
      journal.RestrictToOwner();
      say("usermaint: the undo journal " + EscapedText(journal_path) +
          " could be read by other users; set back to mode 0600");
    }
    if (problem.empty() && board_directory.empty())
      problem = "the board's directory cannot be told";
    if (!problem.empty()) return Refused(journal_path, problem);
    // Kept in the context so that the header and the run carry the same time.
    ctx.started = ctx.env.clock->Now();
    journal.BeginRun(*ctx.started, kProgramVersion, board_directory);
  } catch (const RunError& error) {
    return Refused(journal_path, "error " + std::to_string(error.number()) + ": " +
                                     std::string(ErrorDescription(error.number())) +
                                     (error.reason().empty() ? "" : ": " + error.reason()));
  } catch (const std::bad_alloc&) {
    return Refused(journal_path, "error 7: " + std::string(ErrorDescription(kOutOfMemory)));
  }
  ctx.watchers.push_back(&journal);
  RunOutcome outcome = RunDriver(ctx);
  ctx.watchers.erase(std::find(ctx.watchers.begin(), ctx.watchers.end(), &journal));
  try {
    // The closing mark is for runs that ended normally; a stopped run keeps its entries without
    // one, and they can still be undone.
    if (outcome.exit_status == kExitNormal) journal.EndRun();
    journal.Close();
  } catch (const RunError& error) {
    // An error of the run itself is kept, since it came first. Only a run that was normal so far
    // turns into a failed one here, although its changes to the board are made.
    if (outcome.exit_status == kExitNormal) {
      outcome.exit_status = kExitRunError;
      outcome.error_line = "usermaint: the undo journal " + EscapedText(journal_path) +
                           " could not be written: error " + std::to_string(error.number()) + ": " +
                           std::string(ErrorDescription(error.number()));
      outcome.error_number = error.number();
      outcome.error_file = journal_path;
    }
  }
  return outcome;
}

}  // namespace usermaint
