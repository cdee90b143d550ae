// The purge rules of the main user file, tried in their order on one record: what the purge
// pass decides with, and what --check asks with other settings to tell what they would do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/calendar.h"
#include "base/value_text.h"
#include "files/config.h"
#include "files/user_record.h"
#include "passes/level_expiry.h"

namespace usermaint {

// A "NEWUSER" placeholder: its name begins with exactly those seven bytes.
bool IsPlaceholder(const UserRecord& record);

// The idle days of the record when they are more than MaxIdleDays. Errors name the file at
// `path`.
std::optional<int16_t> IdleTooLong(const RunConfig& config, const Today& today,
                                   const UserRecord& record, const std::string& path);

// What the purge rules decided for one record, and why.
struct PurgeDecision {
  enum Outcome { kKeep, kPurgePlaceholder, kPurgeIdle };
  Outcome outcome = kKeep;
  int16_t idle_days = 0;                // for kPurgeIdle: the days counted, more than MaxIdleDays
  bool expiry_checked = false;          // the level is at or above UpperLevel: the expiry ran
  bool idle_tested = false;             // the rules went on to the idle test (MaxIdleDays)
  std::optional<LevelDate> demotion{};  // the raised level ran out, counted from this day
  bool Purges() const { return outcome != kKeep; }
  bool Changes() const { return demotion || Purges(); }
};

// Decides one record by the purge rules, in their order; a user at or above UpperLevel goes
// through the level expiry first. When the level has run out, `demote(level_date)` is called
// before the rules after the expiry are tried, as they may fail on the record's bytes: it
// makes the demotion and returns true to go on with them, or returns false to stop there.
// Errors name the file at `path`.
template <typename DemoteStep>
PurgeDecision DecideRecord(const RunConfig& config, const Today& today, const UserRecord& record,
                           const std::string& path, DemoteStep demote) {
  if (IsPlaceholder(record)) return {PurgeDecision::kPurgePlaceholder};
  PurgeDecision decision;
  int16_t level = record.SecLevel();
  if (level >= config.upper_level) {
    decision.expiry_checked = true;
    decision.demotion = ExpiryCheck(config, today, record, path);
    if (!decision.demotion || !demote(*decision.demotion)) return decision;
  } else if (level < config.lower_level) {
    return decision;
  }
  if (CompareText(record.Name(), kEmptyName) == 0) return decision;
  decision.idle_tested = true;
  if (std::optional<int16_t> idle = IdleTooLong(config, today, record, path)) {
    decision.outcome = PurgeDecision::kPurgeIdle;
    decision.idle_days = *idle;
  }
  return decision;
}

}  // namespace usermaint
