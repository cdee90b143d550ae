// The main user file at a glance, for --check: how long ago its users last called, what
// other settings would purge, and whose raised level runs out soon. Every count comes from the
// purge's own rules, asked with the settings of config.dat or with one setting changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/env.h"
#include "files/config.h"
#include "files/user_record.h"

namespace usermaint {

// The rows of the chart of last calls, by the idle days a run counts (IdleDays), the days
// MaxIdleDays is compared with: a call this year counts today's day of the year less its own,
// a call in an earlier year the rest of that year and today's day of the year, so that no
// count passes 729.
enum LastCallRow : int {
  kDays0To7,
  kDays8To30,
  kDays31To90,
  kDays91To180,
  kDays181To365,
  kDays366To729,
  kAfterToday,  // a call later this year: a count below 0
  kNoCount,     // a count that cannot be made: an unknown month, a later year, a bad day
  kNoUser,      // an empty slot (31 blanks) or a record blanked by an earlier run
  kLastCallRows,
};

struct LastCallBucket {
  const char* label;
  int from;  // idle days, for the rows of days
  int to;
};
extern const std::array<LastCallBucket, kLastCallRows> kLastCallBuckets;

// The row of one record, for today as a run sees it.
LastCallRow LastCallRowOf(const UserRecord& record, const Today& today);

// What a run would purge as idle with MaxIdleDays set to `max_idle_days`.
struct IdleWhatIf {
  int16_t max_idle_days;
  int64_t purged_idle;
  bool configured;  // the setting of config.dat
};

struct BoardGlance {
  bool read = false;  // the main user file could be read
  int64_t records = 0;
  std::array<int64_t, kLastCallRows> last_call{};
  int64_t placeholders = 0;       // NEWUSER placeholders, purged at any setting
  std::vector<IdleWhatIf> idle;   // MaxIdleDays 90, 180, 365, 540 and the configured value
  int64_t raised = 0;             // at or above UpperLevel: the level expiry runs for them
  int64_t demoted_now = 0;        // by a run today
  int64_t demoted_within_7 = 0;   // more by a run within the next 7 days
  int64_t demoted_within_30 = 0;  // more by a run within the next 30 days (the 7 included)
  // Records the rules cannot decide: a run stops at the first of them.
  int64_t undecided = 0;

  const IdleWhatIf& Configured() const;
};

// Reads the main user file named by `config` (for reading alone, creating nothing) and asks
// the purge rules of every record, for today as `now` gives it.
BoardGlance GlanceAtMainFile(FileSystem& files, const RunConfig& config, const ClockReading& now);

}  // namespace usermaint
