// Demotion of users whose raised security level has run out.
#pragma once

#include <cstdint>

#include "base/calendar.h"
#include "context/run_context.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

// Checks the current record of the purge (record number k of the main user file): when more
// than LevelDays have passed since its level date, the user gets ExpiredLevel and the record
// is written back at once. Returns whether the user was demoted. A level date whose month
// cannot be read demotes nobody.
bool ExpiryCheck(RunContext& ctx, const Today& today, RecordFile& file, int64_t k,
                 UserRecord& record);

}  // namespace usermaint
