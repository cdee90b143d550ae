#include "run/run_driver.h"

#include "conference/conference_pass.h"
#include "run/error_trap.h"
#include "run/run_error.h"
#include "userfile/maint_log.h"
#include "userfile/purge_scan.h"
#include "userfile/record_file.h"

namespace usermaint {

void RunContext::CheckStop(RecordFile& file_in_hand) const {
  int signal_number = env.stop->Pending();
  if (signal_number == 0) return;
  file_in_hand.Close();
  throw RunInterrupted(signal_number);
}

void RunContext::GuardSharedFiles(RecordFile& file) {
  FileIdentity identity = file.Identity();
  if (log && log->Identity() == identity) file.DisableReadAhead();
  if (config_reader && config_reader->Identity() == identity) config_reader->HoldRest();
}

namespace {

void ShowBanner(Screen& screen) {
  screen.PrintLine(kTitleLine);
  screen.PrintLine(kVersionLine);
}

void Run(RunContext& ctx) {
  ctx.screen.ClearScreen();
  ShowBanner(ctx.screen);
  ctx.config_reader = OpenConfig(*ctx.env.files);
  ctx.config = LoadConfig(*ctx.config_reader);
  ctx.purge_number = 1;
  ctx.any_purged = false;
  if (ctx.LogSwitchOn()) WriteLogHeader(ctx);
  PurgeScan(ctx);
  ShowBanner(ctx.screen);
  ctx.screen.PrintLine("");
  if (ctx.config.conference_count != 0) ConferencePass(ctx);
  // The final close: a failure to flush a file is still a failure of the run.
  ctx.config_reader->Close();
  ctx.config_reader.reset();
  if (ctx.log) {
    ctx.log->Close();
    ctx.log.reset();
  }
  ctx.screen.Locate(22, 1);
  ctx.screen.PrintLine("Thank you for using this program");
}

}  // namespace

RunOutcome RunDriver(RunContext& ctx) {
  try {
    Run(ctx);
    return {kExitNormal, ""};
  } catch (const RunError& error) {
    TrapResult result = ErrorTrap(ctx, error);
    return {result.exit_status, result.error_line};
  } catch (const RunInterrupted& stop) {
    CloseAll(ctx);
    return {kExitSignalBase + stop.signal_number(),
            "usermaint: stopped by signal " + std::to_string(stop.signal_number()) +
                "; every record before the one in hand is done, the rest untouched"};
  }
}

}  // namespace usermaint
