// A run that journals every record it changes, so that `usermaint --undo` can give the
// records back.
#pragma once

#include <string>

#include "context/run_context.h"
#include "run/run_driver.h"

namespace usermaint {

// Opens the undo journal at `journal_path` (created when missing, appended to when it is
// one), then runs with the journal among the watchers and flushes and closes it at the end,
// however the run ends. A journal that cannot be opened, that is no undo journal, or that is
// "config.dat" or "maint.log" stops everything before the run starts: exit status 2 and the
// reason for standard error.
RunOutcome RunDriverWithUndoLog(RunContext& ctx, const std::string& journal_path);

}  // namespace usermaint
