#include "passes/level_expiry.h"

#include <string>
#include <string_view>

#include "base/env.h"
#include "base/number_scan.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "files/record_change.h"

namespace usermaint {

namespace {
// The year is read from the clock at every check, while the day of the year is the one
// taken when the scan began: the days since a level date are counted from both, so a scan
// that runs past New Year's midnight counts a year more for the users it checks after it.
int16_t CurrentYear(Clock& clock) {
  return ToInteger(TextValue(std::string_view(DateText(clock.Now())).substr(6, 4)));
}
}  // namespace

bool ExpiryCheck(RunContext& ctx, const Today& today, RecordFile& file, int64_t k,
                 UserRecord& record) {
  LevelDate date = DecodeLevelDate(record.bytes[field::kLevelDate.offset],
                                   record.bytes[field::kLevelDate.offset + 1]);
  if (!MonthOffsetOf(date.month)) return false;
  int16_t elapsed;
  try {
    elapsed = ElapsedDays(date, CurrentYear(*ctx.env.clock), today.day_of_year);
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
