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
#include "passes/purge_rules.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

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
  PurgeDecision decision =
      DecideRecord(ctx.config, today, record, file.path(), [&](LevelDate date) {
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
      if (!DecideRecord(ctx.config, today, seen, file.path(), look_only).Changes()) continue;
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
