// The exit statuses of a run.
#pragma once

namespace usermaint {

enum ExitStatus : int {
  kExitNormal = 0,
  kExitConfigMessage = 1,  // no configuration file, or a corrupted one
  kExitRunError = 2,       // any other run-time error
  kExitLocked = 3,         // another run holds the board's lock
  kExitUsage = 64,         // a command line usermaint does not take
  kExitSignalBase = 128,   // plus the signal number, after a stop signal
};

}  // namespace usermaint
