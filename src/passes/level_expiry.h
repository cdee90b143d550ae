// Demotion of users whose raised security level has run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/calendar.h"
#include "context/change_group.h"
#include "context/run_context.h"
#include "files/user_record.h"

namespace usermaint {

// Whether the record's raised level has run out: more than LevelDays have passed since its
// level date, counted to today as the run took it. Gives the level date counted from.
// A level date whose month cannot be read demotes nobody. Errors name the file at `path`.
std::optional<LevelDate> ExpiryCheck(const RunConfig& config, const Today& today,
                                     const UserRecord& record, const std::string& path);

// Demotes `record`, record number k of the main user file as read (the file held `held`
// bytes of it), to ExpiredLevel, and adds the change to the group, which writes it; the level
// date keeps its bytes.
void Demote(const RunContext& ctx, ChangeGroup& group, int64_t k, UserRecord& record,
            size_t present, LevelDate level_date);

}  // namespace usermaint
