// The one handler of a run's failures.
#pragma once

#include <string>

#include "base/run_error.h"
#include "context/run_context.h"

namespace usermaint {

// Ends the run after a failure: shows the configuration message for errors 53 and 62, or
// the error and its file for any other; appends those two lines to the log when it is open;
// closes every file. Returns the exit status and, for errors other than 53 and 62, the line
// for standard error.
struct TrapResult {
  int exit_status;
  std::string error_line;
};
TrapResult ErrorTrap(RunContext& ctx, const RunError& error);

// Closes every file of the run that is still open, flushing it first. Failures while
// closing after an earlier failure are not reported again.
void CloseAll(RunContext& ctx);

}  // namespace usermaint
