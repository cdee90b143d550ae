#include "passes/purge_scan.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/calendar.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "files/maint_log.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "files/user_record.h"
#include "passes/level_expiry.h"
#include "passes/purge_display.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

bool IsPlaceholder(const UserRecord& record) {
  return CompareText(record.Name().substr(0, 7), "NEWUSER") == 0;
}

// The idle days of the record when they are more than MaxIdleDays.
std::optional<int16_t> IdleTooLong(const RunConfig& config, const Today& today,
                                   const UserRecord& record, const std::string& path) {
  try {
    std::optional<int16_t> idle = IdleDays(record.LastOn(), today);
    if (idle && *idle > config.max_idle_days) return idle;
    return std::nullopt;
  } catch (const RunError& e) {
    throw e.InFile(path);
  }
}

// What the purge rules decided for one record, and why.
struct PurgeDecision {
  enum Outcome { kKeep, kPurgePlaceholder, kPurgeIdle };
  Outcome outcome = kKeep;
  int16_t idle_days = 0;                // for kPurgeIdle: the days counted, more than MaxIdleDays
  std::optional<LevelDate> demotion{};  // the raised level ran out, counted from this day
  bool Purges() const { return outcome != kKeep; }
  bool Changes() const { return demotion || Purges(); }
};

// Decides one record by the purge rules, in their order; a user at or above UpperLevel goes
// through the level expiry first. When the level has run out, `demote(level_date)` is called
// before the rules after the expiry are tried, as they may fail on the record's bytes: it
// makes the demotion and returns true to go on with them, or returns false to stop there.
template <typename DemoteStep>
PurgeDecision DecideRecord(RunContext& ctx, const Today& today, const UserRecord& record,
                           const std::string& path, DemoteStep demote) {
  const RunConfig& config = ctx.config;
  if (IsPlaceholder(record)) return {PurgeDecision::kPurgePlaceholder};
  PurgeDecision decision;
  int16_t level = record.SecLevel();
  if (level >= config.upper_level) {
    decision.demotion = ExpiryCheck(ctx, today, record, path);
    if (!decision.demotion || !demote(*decision.demotion)) return decision;
  } else if (level < config.lower_level) {
    return decision;
  }
  if (CompareText(record.Name(), kEmptyName) == 0) return decision;
  if (std::optional<int16_t> idle = IdleTooLong(config, today, record, path)) {
    decision.outcome = PurgeDecision::kPurgeIdle;
    decision.idle_days = *idle;
  }
  return decision;
}

// Logs, shows and blanks purge number `purge_number`, record k as it stands (the file held
// `held` bytes of it).
void Purge(RunContext& ctx, PurgeDisplay& display, int64_t purge_number, RecordFile& file,
           int64_t k, UserRecord& record, size_t held, const PurgeDecision& decision) {
  // The log line must be in the file before the record it tells of is blanked.
  if (ctx.LogSwitchOn()) WriteLogEntry(*ctx.log, purge_number, record);
  display.Deleting(record.Name());
  RecordChange change{.kind = decision.outcome == PurgeDecision::kPurgePlaceholder
                                  ? ChangeKind::kPurgedPlaceholder
                                  : ChangeKind::kPurgedIdle,
                      .record = k,
                      .before = record,
                      .after = BlankRecord(),
                      .idle_days = decision.idle_days,
                      .held = held};
  ctx.WriteChange(file, change);
  record = change.after;
}

// Record k, which the rules would change as its block showed it: read again, decided again
// and changed as the rules say now. Returns whether it was purged.
bool ChangeRecord(RunContext& ctx, PurgeDisplay& display, const Today& today, RecordFile& file,
                  int64_t k, int64_t purge_number) {
  UserRecord& record = file.Buffer();
  file.ReadFresh(k);
  size_t held = file.Held();
  PurgeDecision decision = DecideRecord(ctx, today, record, file.path(), [&](LevelDate date) {
    Demote(ctx, file, k, record, held, date);
    held = kRecordSize;
    return true;
  });
  if (decision.Purges()) Purge(ctx, display, purge_number, file, k, record, held, decision);
  return decision.Purges();
}

}  // namespace

void PurgeScan(RunContext& ctx) {
  const Today today = ReadToday(ctx.now);
  RecordFile file = ctx.OpenUserFile(ctx.config.user_file);
  ctx.GuardSharedFiles(file);
  int64_t n = file.RecordCount();
  int64_t purged = 0;
  auto look_only = [](LevelDate) { return false; };
  {
    PurgeDisplay display(ctx.screen, ctx.config.user_file, n);
    for (int64_t k = 1; k <= n; ++k) {
      ctx.CheckStop(file);
      Screen::Batch batch(ctx.screen);
      display.Progress(k);
      const UserRecord& seen = file.ReadNext();
      if (!DecideRecord(ctx, today, seen, file.path(), look_only).Changes()) continue;
      if (ChangeRecord(ctx, display, today, file, k, purged + 1)) ++purged;
    }
  }
  // The log lines of the purges reach the disk before the blanked records they tell of.
  if (ctx.log) ctx.log->Flush();
  ctx.CloseUserFile(file);
  if (ctx.LogSwitchOn()) WriteLogTrailer(*ctx.log, purged);
  ctx.screen.ClearScreen();
}

}  // namespace usermaint
