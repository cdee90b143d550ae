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
// purge number `purge_number`. Returns whether it is purged. The demotion is added before
// the idle test, which may fail on the record's bytes.
bool DecideAndAdd(const RunContext& ctx, PurgeDisplay& display, ChangeGroup& group,
                  const Today& today, const std::string& path, int64_t k, UserRecord record,
                  size_t present, int64_t purge_number) {
  PurgeDecision decision = DecideLevel(ctx.config, today, record, path);
  if (decision.demotion) {
    const RecordChange demotion =
        Demote(ctx.config.expired_level, k, record, present, *decision.demotion);
    group.Add(demotion);
    record = demotion.after;
    present = kRecordSize;
  }
  decision = DecideIdle(ctx.config, today, record, path, decision);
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

bool PurgeScan(const RunContext& ctx, Screen& screen, ConfigReader& config, WriteAhead& sinks,
               std::vector<RecordsRead>& read) {
  const Today today = ReadToday(ctx.now);
  RecordFile file = sinks.OpenUserFile(ctx.config.user_file);
  const bool made = file.Created();
  read.push_back({file.path()});
  int64_t& records_read = read.back().records;
  sinks.GuardSharedFiles(file, config);
  int64_t n = file.RecordCount();
  int64_t purged = 0;
  {
    PurgeDisplay display(screen, ctx.config.user_file, n);
    ChangeGroup group(ctx, sinks, file);
    for (int64_t k = 1; k <= n; ++k) {
      if (group.GroupStartsAt(k)) group.Make();
      group.CheckStop();
      Screen::Batch batch(screen);
      display.Progress(k);
      const UserRecord& record = file.ReadNext();
      ++records_read;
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
  sinks.FlushLog();
  sinks.CloseUserFile(file);
  if (ctx.LogSwitchOn()) {
    ctx.CheckBoardHeld();
    sinks.LogTrailer(purged);
  }
  screen.ClearScreen();
  return made;
}

}  // namespace usermaint
