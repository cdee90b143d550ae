/*
 * Decides from a record's name, level and last day on whether to purge it. DecideLevel runs first
 * and hands its decision to DecideIdle, which goes on only when idle_due is set. The record is not
 * changed: a demotion is only reported.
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
    // With a limit of 90, a user idle for 90 days stays and one idle for 91 is returned.
    if (idle && *idle > config.max_idle_days) return idle;
    return std::nullopt;
  } catch (const RunError& e) {
    throw e.InFile(path);
  }
}

PurgeDecision DecideLevel(const RunConfig& config, const Today& today, const UserRecord& record,
                          const std::string& path) {
  // idle_due stays false here, so DecideIdle returns this outcome untouched.
  if (IsPlaceholder(record)) return {PurgeDecision::kPurgePlaceholder};
  PurgeDecision decision;
  const int16_t level = record.SecLevel();
  if (level >= config.upper_level) {
    decision.expiry_checked = true;
    decision.demotion = ExpiryCheck(config, today, record, path);
    decision.idle_due = decision.demotion.has_value();
  } else {
    decision.idle_due = level >= config.lower_level;
  }
  return decision;
}

PurgeDecision DecideIdle(const RunConfig& config, const Today& today, const UserRecord& record,
                         const std::string& path, PurgeDecision decision) {
  // An empty name leaves before its last-on date is read, so that date cannot raise an error here.
  if (!decision.idle_due || CompareText(record.Name(), kEmptyName) == 0) return decision;
  decision.idle_tested = true;
  if (std::optional<int16_t> idle = IdleTooLong(config, today, record, path)) {
    decision.outcome = PurgeDecision::kPurgeIdle;
    decision.idle_days = *idle;
  }
  return decision;
}

}  // namespace usermaint
