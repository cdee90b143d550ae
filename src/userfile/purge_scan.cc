/*
 * Walks the user file once, from record 1 to the last, and blanks the records to be purged in
 * place, so the others keep their numbers. PurgeScan reads each record into the file's buffer,
 * DecideRecord judges that buffer, and Purge logs it, blanks it and writes it back under the same
 * number. The settings and today's date travel in the shared run context, so the date must be set
 * before the loop starts.
 */
#include "userfile/purge_scan.h"

#include <string>

#include "console/value_text.h"
#include "dates/level_expiry.h"
#include "run/run_error.h"
#include "userfile/maint_log.h"
#include "userfile/record_file.h"

namespace usermaint {

namespace {

bool IsPlaceholder(const UserRecord& record) {
  return CompareText(record.Name().substr(0, 7), "NEWUSER") == 0;
}

bool IdleTooLong(const RunContext& ctx, const UserRecord& record, const std::string& path) {
  try {
    std::optional<int16_t> idle = IdleDays(record.LastOn(), ctx.today);
    // A last-on date that gives no day count does not lead to a purge. The limit itself is still
    // allowed: with max_idle_days at 90, 90 idle days stay and 91 go.
    return idle && *idle > ctx.config.max_idle_days;
  } catch (const RunError& e) {
    throw e.InFile(path);
  }
}

void Purge(RunContext& ctx, RecordFile& file, int64_t k, UserRecord& record) {
  ctx.any_purged = true;
  // The log line must be in the file before the record it tells of is blanked.
  if (ctx.LogSwitchOn()) WriteLogEntry(ctx, record);
  ctx.screen.Locate(12, 10);
  std::string line = "Deleting ";
  line += record.Name();
  line += " from file ";
  line += ctx.config.user_file;
  ctx.screen.PrintLine(line);
  StoreBlankRecord(record);
  file.WriteAt(k, record);
}

}  // namespace

PurgeDecision DecideRecord(RunContext& ctx, RecordFile& file, int64_t k, UserRecord& record) {
  const RunConfig& config = ctx.config;
  if (IsPlaceholder(record)) return PurgeDecision::kPurge;
  int16_t level = record.SecLevel();
  // Levels from lower_level to just below upper_level go straight on to the name and idle tests;
  // from upper_level up, only an expiry outcome of "T" lets a record get there.
  if (level >= config.upper_level) {
    ExpiryCheck(ctx, file, k, record);
    if (ctx.expiry_outcome != "T") return PurgeDecision::kKeep;
  } else if (level < config.lower_level) {
    return PurgeDecision::kKeep;
  }
  if (CompareText(record.Name(), kEmptyName) == 0) return PurgeDecision::kKeep;
  if (IdleTooLong(ctx, record, file.path())) return PurgeDecision::kPurge;
  return PurgeDecision::kKeep;
}

void PurgeScan(RunContext& ctx) {
  ctx.today = ReadToday(ctx.env.clock->Now());
  RecordFile file = RecordFile::Open(*ctx.env.files, ctx.config.user_file);
  ctx.GuardSharedFiles(file);
  int64_t n = file.RecordCount();
  const ScreenText label("Scanning record       of       in file " + ctx.config.user_file);
  for (int64_t k = 1; k <= n; ++k) {
    ctx.CheckStop(file);
    Screen::Batch batch(ctx.screen);
    ShowCounts(ctx.screen, 10, label, 25, k, 34, n);
    UserRecord& record = file.Buffer();
    file.ReadNext();
    if (DecideRecord(ctx, file, k, record) == PurgeDecision::kPurge) Purge(ctx, file, k, record);
  }
  file.Close();
  if (ctx.LogSwitchOn()) WriteLogTrailer(ctx);
  ctx.screen.ClearScreen();
}

}  // namespace usermaint
