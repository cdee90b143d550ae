// Demotion of users whose raised security level has run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/calendar.h"
#include "files/config.h"
#include "files/record_change.h"
#include "files/user_record.h"

namespace usermaint {

// Whether the record's raised level has run out: more than LevelDays have passed since its
// level date, counted to today as the run took it. Gives the level date counted from.
// A level date whose month cannot be read demotes nobody. Errors name the file at `path`.
std::optional<LevelDate> ExpiryCheck(const RunConfig& config, const Today& today,
                                     const UserRecord& record, const std::string& path);

// The demotion of `record`, record number k of the main user file as read (the file had
// `present` bytes of it), to `expired_level`; the level date keeps its bytes.
RecordChange Demote(int16_t expired_level, int64_t k, const UserRecord& record, size_t present,
                    LevelDate level_date);

}  // namespace usermaint
