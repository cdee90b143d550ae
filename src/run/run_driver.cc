#include "run/run_driver.h"

#include <new>
#include <string>

#include "base/escaped_text.h"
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

// config.dat's first bytes, taken from the reader before it goes (a move: no allocation,
// also after a failed one).
void KeepConfigBytes(RunContext& ctx, RunOutcome& found) {
  if (ctx.config_reader) found.config_bytes = ctx.config_reader->TakeBytesRead();
}

// The run itself; what it finds out goes into `found` as it is found, so that it is there
// however the run ends.
void Run(RunContext& ctx, RunOutcome& found) {
  ctx.now = ctx.started ? *ctx.started : ctx.env.clock->Now();
  found.started = ctx.now;
  ctx.screen.ClearScreen();
  ShowBanner(ctx.screen);
  ctx.config_reader = OpenConfig(*ctx.env.files);
  CheckLockedConfig(ctx);
  ctx.config = LoadConfig(*ctx.config_reader);
  found.config = ctx.config;
  if (ctx.LogSwitchOn()) {
    ctx.log = MaintLog::Open(*ctx.env.files);
    WriteLogHeader(*ctx.log, ctx.now);
  }
  const bool main_file_made = PurgeScan(ctx, found.records_read);
  ShowBanner(ctx.screen);
  ctx.screen.PrintLine("");
  if (ctx.config.conference_count != 0) {
    try {
      ConferencePass(ctx, found.conference_files, found.records_read);
    } catch (const RunError& error) {
      // A main user file without records that the run made is one that was not there.
      if (!main_file_made || error.number() != kFileNotFound ||
          error.path() != ctx.config.user_file)
        throw;
      throw RunError(kFileNotFound, error.path(), EscapedText(error.path()) + " not found");
    }
  }
  // The final close: a failure to flush a file is still a failure of the run.
  KeepConfigBytes(ctx, found);
  ctx.config_reader->Close();
  ctx.config_reader.reset();
  if (ctx.log) {
    ctx.log->Close();
    ctx.log.reset();
  }
  ctx.screen.Locate(22, 1);
  ctx.screen.PrintLine("Thank you for using this program");
}

// The error trap's ending of the run, noted in the outcome.
void Trapped(RunContext& ctx, const RunError& error, RunOutcome& outcome) {
  KeepConfigBytes(ctx, outcome);
  TrapResult result = ErrorTrap(ctx, error);
  outcome.exit_status = result.exit_status;
  outcome.error_line = result.error_line;
  outcome.error_number = error.number();
  outcome.error_file = error.path();
}

}  // namespace

RunOutcome RunDriver(RunContext& ctx) {
  RunOutcome outcome{};
  outcome.exit_status = kExitNormal;
  try {
    Run(ctx, outcome);
  } catch (const RunError& error) {
    Trapped(ctx, error, outcome);
  } catch (const std::bad_alloc&) {
    // A failed allocation anywhere stops the run as any error does; what the passes held
    // is given back by the time it gets here.
    Trapped(ctx, RunError(kOutOfMemory, ""), outcome);
  } catch (const RunInterrupted& stop) {
    KeepConfigBytes(ctx, outcome);
    CloseAll(ctx);
    outcome.exit_status = kExitSignalBase + stop.signal_number();
    outcome.error_line = "usermaint: stopped by signal " + std::to_string(stop.signal_number()) +
                         "; every record before the one in hand is done, the rest untouched";
    outcome.signal_number = stop.signal_number();
  }
  return outcome;
}

}  // namespace usermaint
