/*
 * Tests one record for a placeholder name and for idleness, changing nothing.
 */
#include "passes/purge_rules.h"

#include "base/run_error.h"
#include "base/value_text.h"

namespace usermaint {

bool IsPlaceholder(const UserRecord& record) {
  return CompareText(record.Name().substr(0, 7), "NEWUSER") == 0;
}

std::optional<int16_t> IdleTooLong(const RunConfig& config, const Today& today,
                                   const UserRecord& record, const std::string& path) {
  try {
    std::optional<int16_t> idle = IdleDays(record.LastOn(), today);
    // The limit itself is still allowed: with a maximum of 90, day 90 keeps the user and day 91
    // does not.
    if (idle && *idle > config.max_idle_days) return idle;
    return std::nullopt;
  } catch (const RunError& e) {
    throw e.InFile(path);
  }
}

}  // namespace usermaint
