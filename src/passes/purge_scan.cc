#include "passes/purge_scan.h"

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
  int16_t idle_days = 0;  // for kPurgeIdle: the days counted, more than MaxIdleDays
  bool Purges() const { return outcome != kKeep; }
};

// Logs, shows and blanks purge number `purge_number`.
void Purge(RunContext& ctx, PurgeDisplay& display, int64_t purge_number, RecordFile& file,
           int64_t k, UserRecord& record, const PurgeDecision& decision) {
  // The log line must be in the file before the record it tells of is blanked.
  if (ctx.LogSwitchOn()) WriteLogEntry(*ctx.log, purge_number, record);
  display.Deleting(record.Name());
  RecordChange change{.kind = decision.outcome == PurgeDecision::kPurgePlaceholder
                                  ? ChangeKind::kPurgedPlaceholder
                                  : ChangeKind::kPurgedIdle,
                      .record = k,
                      .before = record,
                      .after = BlankRecord(),
                      .idle_days = decision.idle_days};
  ctx.ReportChange(file, change);
  StoreBlankRecord(record);
  file.WriteAt(k, record);
  ctx.ReportWritten(file, change);
}

// Decides one record by the purge rules, in their order; a user at or above UpperLevel goes
// through the level expiry first, which may demote and rewrite the record.
PurgeDecision DecideRecord(RunContext& ctx, const Today& today, RecordFile& file, int64_t k,
                           UserRecord& record) {
  const RunConfig& config = ctx.config;
  if (IsPlaceholder(record)) return {PurgeDecision::kPurgePlaceholder};
  int16_t level = record.SecLevel();
  if (level >= config.upper_level) {
    if (!ExpiryCheck(ctx, today, file, k, record)) return {PurgeDecision::kKeep};
  } else if (level < config.lower_level) {
    return {PurgeDecision::kKeep};
  }
  if (CompareText(record.Name(), kEmptyName) == 0) return {PurgeDecision::kKeep};
  if (std::optional<int16_t> idle = IdleTooLong(config, today, record, file.path()))
    return {PurgeDecision::kPurgeIdle, *idle};
  return {PurgeDecision::kKeep};
}

}  // namespace

void PurgeScan(RunContext& ctx) {
  const Today today = ReadToday(ctx.now);
  RecordFile file = RecordFile::Open(*ctx.env.files, ctx.config.user_file);
  ctx.GuardSharedFiles(file);
  int64_t n = file.RecordCount();
  int64_t purged = 0;
  {
    PurgeDisplay display(ctx.screen, ctx.config.user_file, n);
    for (int64_t k = 1; k <= n; ++k) {
      ctx.CheckStop(file);
      Screen::Batch batch(ctx.screen);
      display.Progress(k);
      UserRecord& record = file.Buffer();
      file.ReadNext();
      PurgeDecision decision = DecideRecord(ctx, today, file, k, record);
      if (decision.Purges()) Purge(ctx, display, ++purged, file, k, record, decision);
    }
  }
  // The log lines of the purges reach the disk before the blanked records they tell of.
  if (ctx.log) ctx.log->Flush();
  file.Close();
  if (ctx.LogSwitchOn()) WriteLogTrailer(*ctx.log, purged);
  ctx.screen.ClearScreen();
}

}  // namespace usermaint
