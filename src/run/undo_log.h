// A run that journals every record it changes, so that `usermaint --undo` can give the
// records back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/run_context.h"
#include "run/run_driver.h"

namespace usermaint {

// Opens the undo journal at `journal_path` (created for its owner alone when missing,
// appended to when it is one), holding it alone from before its first byte is read to its
// close (another run that holds it is waited for, at most `wait_seconds`: then exit status 2
// and "usermaint: another run holds the undo journal FILE (process N)"); a journal of the
// process's own user that its group or other users may read is made its owner's alone
// (mode 0600), told to `say`. Then appends the run's header (the date and time the run then
// starts with, the program's version and `board_directory`, the board's absolute
// directory); then runs with the journal among the watchers, appends the closing mark when
// the run ends normally, and flushes and closes the journal however the run ends. A journal
// that cannot be opened or take the header, that is no undo journal or a damaged one, that
// its group or other users may write to, or that is "config.dat" or "maint.log" stops
// everything before the run starts: exit status 2 and the reason for standard error.
RunOutcome RunDriverWithUndoLog(RunContext& ctx, const std::string& journal_path,
                                const std::string& board_directory, unsigned wait_seconds,
                                const std::function<void(std::string_view line)>& say);

// "usermaint: another run holds the undo journal FILE", with "(process N)" when known.
std::string JournalBusyLine(const std::string& journal_path, std::optional<uint64_t> holder);

}  // namespace usermaint
