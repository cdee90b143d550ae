// The one handler of a run's failures.
#pragma once

#include <memory>
#include <string>

#include "base/run_error.h"
#include "context/run_context.h"
#include "context/write_ahead.h"
#include "files/config.h"
#include "screen/screen.h"

namespace usermaint {

// What a run holds open until it ends: "config.dat" from its load on, and the sinks with
// "maint.log".
struct OpenFiles {
  std::unique_ptr<ConfigReader> config;
  WriteAhead& sinks;
};

// Ends the run after a failure: shows the configuration message for a missing "config.dat"
// (error 53 on opening it) and for error 62, or the error and its file for any other, which
// it also appends to the log when the log is open; closes every file. Returns the exit status
// and the line for standard error: "usermaint: no config.dat in DIR" for a missing
// "config.dat", else the stop's number, text and file, then the cause the error carries and
// "(see usermaint --check)" for the stops the check foretells.
struct TrapResult {
  int exit_status;
  std::string error_line;
};
TrapResult ErrorTrap(const RunContext& ctx, Screen& screen, OpenFiles& open, const RunError& error);

// Closes every file of the run that is still open, flushing it first. Failures while
// closing after an earlier failure are not reported again.
void CloseAll(OpenFiles& open);

}  // namespace usermaint
