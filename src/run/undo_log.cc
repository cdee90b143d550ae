#include "run/undo_log.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "files/config.h"
#include "files/maint_log.h"
#include "files/undo_journal.h"
#include "run/exit_status.h"

namespace usermaint {

namespace {

// Which file a path names, when it names one that can be opened.
std::optional<FileIdentity> IdentityOf(FileSystem& files, const std::string& path) {
  try {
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

RunOutcome Refused(const std::string& journal_path, std::string_view why) {
  RunOutcome outcome{};
  outcome.exit_status = kExitRunError;
  outcome.error_line = "usermaint: --undo-log " + EscapedText(journal_path) + ": " +
                       std::string(why) + "; nothing was changed";
  return outcome;
}

}  // namespace

RunOutcome RunDriverWithUndoLog(RunContext& ctx, const std::string& journal_path,
                                const std::string& board_directory) {
  UndoJournal journal(journal_path);
  try {
    std::string problem = journal.Open(*ctx.env.files);
    if (problem.empty()) problem = BoardFileProblem(*ctx.env.files, journal.Identity());
    if (problem.empty() && journal.Ownership().others_may_write)
      problem = "its group or other users may write to it";
    if (problem.empty() && board_directory.empty())
      problem = "the board's directory cannot be told";
    if (!problem.empty()) return Refused(journal_path, problem);
    ctx.started = ctx.env.clock->Now();
    journal.BeginRun(*ctx.started, kProgramVersion, board_directory);
  } catch (const RunError& error) {
    return Refused(journal_path, "error " + std::to_string(error.number()) + ": " +
                                     std::string(ErrorDescription(error.number())));
  }
  ctx.watchers.push_back(&journal);
  RunOutcome outcome = RunDriver(ctx);
  ctx.watchers.erase(std::find(ctx.watchers.begin(), ctx.watchers.end(), &journal));
  try {
    if (outcome.exit_status == kExitNormal) journal.EndRun();
    journal.Close();
  } catch (const RunError& error) {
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
