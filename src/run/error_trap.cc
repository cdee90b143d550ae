#include "run/error_trap.h"

#include "run/run_driver.h"

namespace usermaint {

void CloseAll(RunContext& ctx) {
  if (ctx.config_reader) {
    try {
      ctx.config_reader->Close();
    } catch (const RunError&) {
    }
    ctx.config_reader.reset();
  }
  if (ctx.log) {
    try {
      ctx.log->Close();
    } catch (const RunError&) {
    }
    ctx.log.reset();
  }
}

namespace {

void ShowConfigMissing(Screen& screen) {
  screen.ClearScreen();
  screen.Locate(5, 5);
  screen.PrintLine("No configuration file found.  Please run the TALDORIN");
  screen.Locate(6, 5);
  screen.PrintLine("program to create a configuration file.");
  screen.Locate(22, 1);
  screen.PrintLine(" ");
}

void ShowConfigCorrupted(Screen& screen) {
  screen.ClearScreen();
  screen.Locate(5, 5);
  screen.PrintLine("Your configuration file is corrupted,  Please run the");
  screen.Locate(6, 5);
  screen.PrintLine("TALDORIN program to create a new configuration file");
  screen.Locate(22, 1);
}

}  // namespace

TrapResult ErrorTrap(RunContext& ctx, const RunError& error) {
  if (error.number() == kFileNotFound && error.path() == kConfigFileName) {
    ShowConfigMissing(ctx.screen);
    CloseAll(ctx);
    return {kExitConfigMessage, ""};
  }
  if (error.number() == kInputPastEnd) {
    ShowConfigCorrupted(ctx.screen);
    CloseAll(ctx);
    return {kExitConfigMessage, ""};
  }
  std::string stopped = "Run stopped by error " + std::to_string(error.number()) + ": " +
                        std::string(ErrorDescription(error.number()));
  std::string file = "File: " + error.path();
  Screen& screen = ctx.screen;
  screen.ClearScreen();
  screen.Locate(5, 5);
  screen.PrintLine(stopped);
  screen.Locate(6, 5);
  screen.PrintLine(file);
  screen.Locate(22, 1);
  if (ctx.log) {
    try {
      ctx.log->WriteLine(stopped);
      ctx.log->WriteLine(file);
    } catch (const RunError&) {
      // The log itself may be what failed; the screen and standard error still tell.
    }
  }
  CloseAll(ctx);
  return {kExitRunError, "usermaint: run stopped by error " + std::to_string(error.number()) +
                             ": " + std::string(ErrorDescription(error.number())) + " (file " +
                             error.path() + ")"};
}

}  // namespace usermaint
