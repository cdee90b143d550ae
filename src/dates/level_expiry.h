// Demotion of users whose raised security level has run out.
#pragma once

#include <cstdint>

#include "run/run_context.h"
#include "userfile/record_file.h"

namespace usermaint {

// Checks the current record of the purge (record number k of the main user file): when more
// than LevelDays have passed since its level date, the user gets ExpiredLevel and the record
// is written back at once. Sets ctx.expiry_outcome to "T" (demoted) or "F". A level date
// whose month cannot be read demotes nobody.
void ExpiryCheck(RunContext& ctx, RecordFile& file, int64_t k, UserRecord& record);

}  // namespace usermaint
