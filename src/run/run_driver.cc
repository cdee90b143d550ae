#include "run/run_driver.h"

#include <new>
#include <string>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "context/write_ahead.h"
#include "files/config.h"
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
void CheckLockedConfig(const RunContext& ctx, ConfigReader& config) {
  if (ctx.locked_config && ctx.locked_config->file != config.Identity())
    throw RunError(kPermissionDenied, kConfigFileName);
}

// config.dat's first bytes, taken from the reader before it goes (a move: no allocation,
// also after a failed one).
void KeepConfigBytes(OpenFiles& open, RunOutcome& found) {
  if (open.config) found.config_bytes = open.config->TakeBytesRead();
}

// The run itself; what it finds out goes into `found` as it is found, so that it is there
// however the run ends.
void Run(RunContext& ctx, OpenFiles& open, RunOutcome& found) {
  ctx.now = ctx.started ? *ctx.started : ctx.env.clock->Now();
  found.started = ctx.now;
  ctx.screen.ClearScreen();
  ShowBanner(ctx.screen);
  open.config = OpenConfig(*ctx.env.files);
  ConfigReader& config = *open.config;
  CheckLockedConfig(ctx, config);
  ctx.config = LoadConfig(config);
  found.config = ctx.config;
  if (ctx.LogSwitchOn()) open.sinks.OpenLog(ctx.now);
  const bool main_file_made = PurgeScan(ctx, ctx.screen, config, open.sinks, found.records_read);
  ShowBanner(ctx.screen);
  ctx.screen.PrintLine("");
  if (ctx.config.conference_count != 0) {
    try {
      ConferencePass(ctx, ctx.screen, config, open.sinks, found.conference_files,
                     found.records_read);
    } catch (const RunError& error) {
      // A main user file without records that the run made is one that was not there.
      if (!main_file_made || error.number() != kFileNotFound ||
          error.path() != ctx.config.user_file)
        throw;
      throw RunError(kFileNotFound, error.path(), EscapedText(error.path()) + " not found");
    }
  }
  // The final close: a failure to flush a file is still a failure of the run.
  KeepConfigBytes(open, found);
  config.Close();
  open.config.reset();
  open.sinks.CloseLog();
  ctx.screen.Locate(22, 1);
  ctx.screen.PrintLine("Thank you for using this program");
}

// The error trap's ending of the run, noted in the outcome.
void Trapped(RunContext& ctx, OpenFiles& open, const RunError& error, RunOutcome& outcome) {
  KeepConfigBytes(open, outcome);
  TrapResult result = ErrorTrap(ctx, ctx.screen, open, error);
  outcome.exit_status = result.exit_status;
  outcome.error_line = result.error_line;
  outcome.error_number = error.number();
  outcome.error_file = error.path();
}

}  // namespace

RunOutcome RunDriver(RunContext& ctx) {
  RunOutcome outcome{};
  outcome.exit_status = kExitNormal;
  WriteAhead sinks(ctx.env, ctx.watchers);
  OpenFiles open{.config = nullptr, .sinks = sinks};
  try {
    Run(ctx, open, outcome);
  } catch (const RunError& error) {
    Trapped(ctx, open, error, outcome);
  } catch (const std::bad_alloc&) {
    // A failed allocation anywhere stops the run as any error does; what the passes held
    // is given back by the time it gets here.
    Trapped(ctx, open, RunError(kOutOfMemory, ""), outcome);
  } catch (const RunInterrupted& stop) {
    KeepConfigBytes(open, outcome);
    CloseAll(open);
    outcome.exit_status = kExitSignalBase + stop.signal_number();
    outcome.error_line = "usermaint: stopped by signal " + std::to_string(stop.signal_number()) +
                         "; every record before the one in hand is done, the rest untouched";
    outcome.signal_number = stop.signal_number();
  }
  return outcome;
}

}  // namespace usermaint
