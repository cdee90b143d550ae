#include "passes/level_expiry.h"

#include "base/run_error.h"
#include "files/record_change.h"

namespace usermaint {

bool ExpiryCheck(RunContext& ctx, const Today& today, RecordFile& file, int64_t k,
                 UserRecord& record) {
  LevelDate date = DecodeLevelDate(record.bytes[field::kLevelDate.offset],
                                   record.bytes[field::kLevelDate.offset + 1]);
  if (!MonthOffsetOf(date.month)) return false;
  int16_t elapsed;
  try {
    elapsed = ElapsedDays(date, today.current_year, today.day_of_year);
  } catch (const RunError& e) {
    throw e.InFile(file.path());
  }
  if (ctx.config.level_days >= elapsed) return false;
  RecordChange change{.kind = ChangeKind::kDemoted,
                      .record = k,
                      .before = record,
                      .after = record,
                      .level_date = date};
  change.after.SetSecLevel(ctx.config.expired_level);
  ctx.ReportChange(file, change);
  record.SetSecLevel(ctx.config.expired_level);
  file.WriteAt(k, record);
  ctx.ReportWritten(file, change);
  return true;
}

}  // namespace usermaint
