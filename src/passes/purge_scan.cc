#include "passes/purge_scan.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/calendar.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "context/change_group.h"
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

// Decides record k as read (the file held `held` bytes of it) and adds what the rules change
// to the group: a demotion, and a purge, shown and with its log line (when logging is on) as
// purge number `purge_number`. Returns whether it is purged.
bool DecideAndAdd(RunContext& ctx, PurgeDisplay& display, ChangeGroup& group, const Today& today,
                  const std::string& path, int64_t k, UserRecord record, size_t present,
                  int64_t purge_number) {
  PurgeDecision decision = DecideRecord(ctx.config, today, record, path, [&](LevelDate date) {
    Demote(ctx, group, k, record, present, date);
    present = kRecordSize;
    return true;
  });
  if (!decision.Purges()) return false;
  display.Deleting(record.Name());
  RecordChange change{.kind = decision.outcome == PurgeDecision::kPurgePlaceholder
                                  ? ChangeKind::kPurgedPlaceholder
                                  : ChangeKind::kPurgedIdle,
                      .record = k,
                      .before = record,
                      .after = BlankRecord(),
                      .idle_days = decision.idle_days,
                      .present = present};
  group.Add(change, ctx.LogSwitchOn() ? LogEntryLine(purge_number, record) : std::string());
  return true;
}

}  // namespace

void PurgeScan(RunContext& ctx) {
  const Today today = ReadToday(ctx.now);
  RecordFile file = ctx.OpenUserFile(ctx.config.user_file);
  ctx.GuardSharedFiles(file);
  int64_t n = file.RecordCount();
  int64_t purged = 0;
  {
    PurgeDisplay display(ctx.screen, ctx.config.user_file, n);
    ChangeGroup group(ctx, file);
    for (int64_t k = 1; k <= n; ++k) {
      if (group.GroupStartsAt(k)) group.Make();
      group.CheckStop();
      Screen::Batch batch(ctx.screen);
      display.Progress(k);
      const UserRecord& record = file.ReadNext();
      // An error the record's bytes raise leaves the records before it done, as a stop does;
      // after a failing file operation nothing more is made.
      try {
        if (DecideAndAdd(ctx, display, group, today, file.path(), k, record, file.Present(),
                         purged + 1))
          ++purged;
      } catch (const RunError&) {
        group.Make();
        throw;
      }
    }
    group.Make();
  }
  // Every log line so far is on disk before the user file it tells of is flushed.
  if (ctx.log) ctx.log->Flush();
  ctx.CloseUserFile(file);
  if (ctx.LogSwitchOn()) {
    ctx.CheckBoardHeld();
    WriteLogTrailer(*ctx.log, purged);
  }
  ctx.screen.ClearScreen();
}

}  // namespace usermaint
