#include "passes/level_expiry.h"

#include "base/run_error.h"
#include "files/record_change.h"

namespace usermaint {

std::optional<LevelDate> ExpiryCheck(const RunConfig& config, const Today& today,
                                     const UserRecord& record, const std::string& path) {
  LevelDate date = LevelDateOf(record);
  if (!MonthOffsetOf(date.month)) return std::nullopt;
  int16_t elapsed;
  try {
    elapsed = ElapsedDays(date, today.current_year, today.day_of_year);
  } catch (const RunError& e) {
    throw e.InFile(path);
  }
  if (config.level_days >= elapsed) return std::nullopt;
  return date;
}

void Demote(const RunContext& ctx, ChangeGroup& group, int64_t k, UserRecord& record,
            size_t present, LevelDate level_date) {
  RecordChange change{.kind = ChangeKind::kDemoted,
                      .record = k,
                      .before = record,
                      .after = record,
                      .level_date = level_date,
                      .present = present};
  change.after.SetSecLevel(ctx.config.expired_level);
  group.Add(change);
  record = change.after;
}

}  // namespace usermaint
