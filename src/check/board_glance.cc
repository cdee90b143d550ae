#include "check/board_glance.h"

#include <algorithm>
#include <optional>

#include "base/calendar.h"
#include "base/run_error.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "passes/level_expiry.h"
#include "passes/purge_rules.h"

namespace usermaint {

const std::array<LastCallBucket, kLastCallRows> kLastCallBuckets = {{
    {"0-7 days", 0, 7},
    {"8-30 days", 8, 30},
    {"31-90 days", 31, 90},
    {"91-180 days", 91, 180},
    {"181-365 days", 181, 365},
    {"366-729 days", 366, 729},
    {"after today", 0, 0},
    {"no idle count", 0, 0},
    {"no user", 0, 0},
}};

LastCallRow LastCallRowOf(const UserRecord& record, const Today& today) {
  if (record.Name() == kEmptyName || record.Name() == BlankRecord().Name()) return kNoUser;
  std::optional<int16_t> days;
  try {
    days = IdleDays(record.LastOn(), today);
  } catch (const RunError&) {
    return kNoCount;  // a day that is no number: a run stops at it
  }
  if (!days) return kNoCount;
  if (*days < 0) return kAfterToday;
  for (int row = kDays0To7; row <= kDays366To729; ++row)
    if (*days <= kLastCallBuckets[row].to) return static_cast<LastCallRow>(row);
  return kNoCount;  // past 729: a day beyond its month's
}

const IdleWhatIf& BoardGlance::Configured() const {
  return *std::find_if(idle.begin(), idle.end(), [](const IdleWhatIf& w) { return w.configured; });
}

namespace {

// The level days that a run `days_later` days from now counts as today's: a level that runs
// out within that time is one that runs out today with so many fewer days.
int16_t LevelDaysSooner(int16_t level_days, int days_later) {
  return static_cast<int16_t>(std::max<int>(level_days - days_later, INT16_MIN));
}

class Glance {
 public:
  Glance(const RunConfig& config, const ClockReading& now)
      : config_(config), today_(ReadToday(now)) {
    for (int16_t days : {90, 180, 365, 540})
      if (days != config.max_idle_days) glance_.idle.push_back({days, 0, false});
    glance_.idle.push_back({config.max_idle_days, 0, true});
    std::sort(
        glance_.idle.begin(), glance_.idle.end(),
        [](const IdleWhatIf& a, const IdleWhatIf& b) { return a.max_idle_days < b.max_idle_days; });
    for (const IdleWhatIf& what_if : glance_.idle) {
      RunConfig changed = config;
      changed.max_idle_days = what_if.max_idle_days;
      idle_settings_.push_back(changed);
    }
    for (int days : {7, 30}) {
      RunConfig sooner = config;
      sooner.level_days = LevelDaysSooner(config.level_days, days);
      sooner_.push_back(sooner);
    }
  }

  // A record of the main user file, of which the file holds `held` bytes.
  void Add(const UserRecord& record, size_t present) {
    ++glance_.records;
    ++glance_.last_call[LastCallRowOf(record, today_)];
    try {
      Decide(record, present);
    } catch (const RunError&) {
      ++glance_.undecided;
    }
  }

  BoardGlance Result() && {
    glance_.read = true;
    return std::move(glance_);
  }

 private:
  // Counts what the rules decide for the record as the run counts its changes: a change that
  // would leave the record's bytes as they are is none.
  void Decide(const UserRecord& record, size_t present) {
    // The rules as the run asks them: a demoted user goes on to the idle test.
    PurgeDecision decision = DecideRecord(config_, today_, record, config_.user_file);
    if (decision.outcome == PurgeDecision::kPurgePlaceholder) {
      if (PurgeWrites(record, present, false)) ++glance_.placeholders;
      return;
    }
    if (decision.expiry_checked && DemotionWrites(record, present)) {
      ++glance_.raised;
      if (decision.demotion) {
        ++glance_.demoted_now;
      } else if (ExpiryCheck(sooner_[0], today_, record, config_.user_file)) {
        ++glance_.demoted_within_7;
        ++glance_.demoted_within_30;
      } else if (ExpiryCheck(sooner_[1], today_, record, config_.user_file)) {
        ++glance_.demoted_within_30;
      }
    } else if (decision.expiry_checked) {
      ++glance_.raised;
    }
    // MaxIdleDays counts in the idle test alone: the rules before it decide alike whatever it
    // is. The settings go up, and a user idle for no more than one is idle for no more than
    // those above it.
    if (!decision.idle_tested) return;
    bool writes_known = false;
    for (size_t i = 0; i < glance_.idle.size(); ++i) {
      IdleWhatIf& what_if = glance_.idle[i];
      bool purged =
          what_if.configured
              ? decision.outcome == PurgeDecision::kPurgeIdle
              : IdleTooLong(idle_settings_[i], today_, record, config_.user_file).has_value();
      if (!purged) break;
      if (!writes_known) {
        if (!PurgeWrites(record, present, decision.demotion.has_value())) return;
        writes_known = true;
      }
      ++what_if.purged_idle;
    }
  }

  // Whether a demotion would change the record's bytes.
  bool DemotionWrites(const UserRecord& record, size_t present) const {
    RecordChange demotion{
        .kind = ChangeKind::kDemoted, .before = record, .after = record, .present = present};
    demotion.after.SetSecLevel(config_.expired_level);
    return demotion.Writes();
  }

  // Whether a purge would change the record's bytes: it blanks the record as a demotion, if
  // any, left it (written whole when it changed anything).
  bool PurgeWrites(const UserRecord& record, size_t present, bool demoted) const {
    RecordChange purge{.kind = ChangeKind::kPurgedIdle,
                       .before = record,
                       .after = BlankRecord(),
                       .present = present};
    if (demoted) {
      if (DemotionWrites(record, present)) purge.present = kRecordSize;
      purge.before.SetSecLevel(config_.expired_level);
    }
    return purge.Writes();
  }

  const RunConfig& config_;
  Today today_;
  std::vector<RunConfig> idle_settings_;  // with the MaxIdleDays of each of glance_.idle
  std::vector<RunConfig> sooner_;         // LevelDays as a run 7 and 30 days from now counts them
  BoardGlance glance_;
};

}  // namespace

BoardGlance GlanceAtMainFile(FileSystem& files, const RunConfig& config, const ClockReading& now) {
  Glance glance(config, now);
  std::optional<RecordFile> file;
  try {
    file.emplace(RecordFile::OpenToRead(files, config.user_file));
  } catch (const RunError& e) {
    // A missing main user file is one without records; one that cannot be read is not seen.
    if (e.number() == kFileNotFound) return std::move(glance).Result();
    return {};
  }
  try {
    const int64_t count = file->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
      const UserRecord& record = file->ReadNext();
      glance.Add(record, file->Present());
    }
    file->Close();
  } catch (const RunError&) {
    return {};
  }
  return std::move(glance).Result();
}

}  // namespace usermaint
