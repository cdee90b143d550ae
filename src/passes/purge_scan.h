// The pass over the main user file that purges idle users and "NEWUSER" placeholders and
// demotes users whose raised level has run out.
#pragma once

#include "context/run_context.h"

namespace usermaint {

// The whole pass: progress on rows 10 and 12, each purge logged (when logging is on), shown
// and blanked in place; the file is closed, the log's closing lines written and the screen
// cleared at the end. A record the rules would change is read again just before, and decided
// again on the bytes the file holds then: a change the board made meanwhile is never written
// over.
void PurgeScan(RunContext& ctx);

}  // namespace usermaint
