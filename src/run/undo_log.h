// A run that journals every record it changes, so that `usermaint --undo` can give the
// records back.
#pragma once

#include <string>

#include "context/run_context.h"
#include "run/run_driver.h"

namespace usermaint {

// Opens the undo journal at `journal_path` (created for its owner alone when missing,
// appended to when it is one) and appends the run's header (the date and time the run then
// starts with, the program's version and `board_directory`, the board's absolute
// directory); then runs with the journal among the watchers, appends the closing mark when
// the run ends normally, and flushes and closes the journal however the run ends. A journal
// that cannot be opened or take the header, that is no undo journal or a damaged one, that
// its group or other users may write to, or that is "config.dat" or "maint.log" stops
// everything before the run starts: exit status 2 and the reason for standard error.
RunOutcome RunDriverWithUndoLog(RunContext& ctx, const std::string& journal_path,
                                const std::string& board_directory);

}  // namespace usermaint
