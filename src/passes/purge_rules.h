// The purge rules of the main user file, tried in their order on one record: what the purge
// pass decides with, and what --check asks with other settings to tell what they would do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/calendar.h"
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
  bool idle_due = false;                // the rules before the idle test go on to it
  bool idle_tested = false;             // the rules went on to the idle test (MaxIdleDays)
  std::optional<LevelDate> demotion{};  // the raised level ran out, counted from this day
  bool Purges() const { return outcome != kKeep; }
};

// The rules before the idle test, in their order: a placeholder is purged; a user at or above
// UpperLevel goes through the level expiry and on to the idle test only when demoted; a user
// below LowerLevel is kept. Errors name the file at `path`.
PurgeDecision DecideLevel(const RunConfig& config, const Today& today, const UserRecord& record,
                          const std::string& path);

// The idle test, when the rules before it go on to it (`decision.idle_due`): a record with an
// empty name is kept; any other is purged when idle for more than MaxIdleDays. A demoted
// user is tested as demoted. Errors name the file at `path`.
PurgeDecision DecideIdle(const RunConfig& config, const Today& today, const UserRecord& record,
                         const std::string& path, PurgeDecision decision);

// Decides one record by every purge rule, in their order, a demoted user going on to the
// idle test.
inline PurgeDecision DecideRecord(const RunConfig& config, const Today& today,
                                  const UserRecord& record, const std::string& path) {
  return DecideIdle(config, today, record, path, DecideLevel(config, today, record, path));
}

}  // namespace usermaint
