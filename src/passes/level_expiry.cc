/*
 * Decides whether a user's raised level has run out and builds the change that lowers it, leaving
 * the writing to the caller.
 */
#include "passes/level_expiry.h"

#include "base/run_error.h"

namespace usermaint {

std::optional<LevelDate> ExpiryCheck(const RunConfig& config, const Today& today,
                                     const UserRecord& record, const std::string& path) {
  LevelDate date = LevelDateOf(record);
  // Must come before the count: a date with an unreadable month can lie so far away that
  // ElapsedDays throws.
  if (!MonthOffsetOf(date.month)) return std::nullopt;
  int16_t elapsed;
  try {
    elapsed = ElapsedDays(date, today.current_year, today.day_of_year);
  } catch (const RunError& e) {
    throw e.InFile(path);
  }
  // Equality keeps the level: with a limit of 30, 30 days pass and 31 demote.
  if (config.level_days >= elapsed) return std::nullopt;
  return date;
}

RecordChange Demote(int16_t expired_level, int64_t k, const UserRecord& record, size_t present,
                    LevelDate level_date) {
  RecordChange change{.kind = ChangeKind::kDemoted,
                      .record = k,
                      .before = record,
                      .after = record,
                      .level_date = level_date,
                      .present = present};
  change.after.SetSecLevel(expired_level);
  return change;
}

}  // namespace usermaint
