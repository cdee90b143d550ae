// The pass over the main user file that purges idle users and "NEWUSER" placeholders and
// demotes users whose raised level has run out.
#pragma once

#include <vector>

#include "context/run_context.h"
#include "context/write_ahead.h"
#include "files/config.h"
#include "passes/records_read.h"
#include "screen/screen.h"

namespace usermaint {

// The whole pass: progress on rows 10 and 12, each purge logged (when logging is on), shown
// and blanked in place; the file is closed, the log's closing lines written and the screen
// cleared at the end. The records of each group are decided as read, then changed together
// (see ChangeGroup): the log lines and journal entries first, then each record,
// read again just before and written only while it still holds what the decision saw, so a
// change the board made meanwhile is never written over. The main user file is added to
// `read` once opened, and its count of records read kept as they are read, so that a pass
// that stops still tells how far it came. Returns whether the main user file was missing, so
// that the pass made it (empty).
// It draws on `screen`, tells of its changes to `sinks` and reads `config` no further (a
// main user file that is "config.dat" itself has the rest of it read first).
bool PurgeScan(const RunContext& ctx, Screen& screen, ConfigReader& config, WriteAhead& sinks,
               std::vector<RecordsRead>& read);

}  // namespace usermaint
