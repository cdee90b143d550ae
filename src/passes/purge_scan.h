// The pass over the main user file that purges idle users and "NEWUSER" placeholders and
// demotes users whose raised level has run out.
#pragma once

#include <cstdint>

#include "base/calendar.h"
#include "context/run_context.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

enum class PurgeDecision { kKeep, kPurge };

// Decides one record by the purge rules, in their order; a user at or above UpperLevel goes
// through the level expiry first, which may demote and rewrite the record.
PurgeDecision DecideRecord(RunContext& ctx, const Today& today, RecordFile& file, int64_t k,
                           UserRecord& record);

// The whole pass: progress on rows 10 and 12, each purge logged (when logging is on), shown
// and blanked in place; the file is closed, the log's closing lines written and the screen
// cleared at the end.
void PurgeScan(RunContext& ctx);

}  // namespace usermaint
