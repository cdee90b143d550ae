#include "run/run_driver.h"

#include <string>

#include "base/run_error.h"
#include "files/config.h"
#include "files/maint_log.h"
#include "passes/conference_pass.h"
#include "passes/purge_scan.h"
#include "run/error_trap.h"
#include "run/exit_status.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

void ShowBanner(Screen& screen) {
  screen.PrintLine(kTitleLine);
  screen.PrintLine(kVersionLine);
}

// The configuration is read from the "config.dat" that the board's lock was taken on: one put
// in its place meanwhile is refused, as a lock violation.
void CheckLockedConfig(RunContext& ctx) {
  if (ctx.locked_config && ctx.locked_config->file != ctx.config_reader->Identity())
    throw RunError(kPermissionDenied, kConfigFileName);
}

void Run(RunContext& ctx) {
  ctx.now = ctx.env.clock->Now();
  ctx.screen.ClearScreen();
  ShowBanner(ctx.screen);
  ctx.config_reader = OpenConfig(*ctx.env.files);
  CheckLockedConfig(ctx);
  ctx.config = LoadConfig(*ctx.config_reader);
  ctx.config_loaded = true;
  if (ctx.LogSwitchOn()) {
    ctx.log = MaintLog::Open(*ctx.env.files);
    WriteLogHeader(*ctx.log, ctx.now);
  }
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
    return {kExitNormal, "", 0, "", 0};
  } catch (const RunError& error) {
    TrapResult result = ErrorTrap(ctx, error);
    return {result.exit_status, result.error_line, error.number(), error.path()};
  } catch (const RunInterrupted& stop) {
    CloseAll(ctx);
    return {kExitSignalBase + stop.signal_number(),
            "usermaint: stopped by signal " + std::to_string(stop.signal_number()) +
                "; every record before the one in hand is done, the rest untouched",
            0, "", stop.signal_number()};
  }
}

}  // namespace usermaint
