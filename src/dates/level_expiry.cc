/*
 * Lowers a user's security level, and writes the record back, once the days since the level date
 * exceed the configured number; the outcome is left in ctx.
 */
#include "dates/level_expiry.h"

#include "console/value_text.h"
#include "run/run_error.h"

namespace usermaint {

namespace {
int16_t CurrentYear(Clock& clock) {
  return ToInteger(TextValue(std::string_view(DateText(clock.Now())).substr(6, 4)));
}
}  // namespace

void ExpiryCheck(RunContext& ctx, RecordFile& file, int64_t k, UserRecord& record) {
  LevelDate date = DecodeLevelDate(record.bytes[field::kLevelDate.offset],
                                   record.bytes[field::kLevelDate.offset + 1]);
  if (!MonthOffsetOf(date.month)) {
    ctx.expiry_outcome = "F";
    return;
  }
  int16_t elapsed;
  try {
    elapsed = ElapsedDays(date, CurrentYear(*ctx.env.clock), ctx.today.day_of_year);
  } catch (const RunError& e) {
    throw e.InFile(file.path());
  }
  // Strictly more: with level_days at 30, a user 30 days on keeps the level and one 31 days on
  // loses it.
  if (ctx.config.level_days < elapsed) {
    record.SetSecLevel(ctx.config.expired_level);
    file.WriteAt(k, record);
    ctx.expiry_outcome = "T";
  } else {
    ctx.expiry_outcome = "F";
  }
}

}  // namespace usermaint
