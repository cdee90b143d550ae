// The exit statuses of a run.
#pragma once

#include "files/config_check.h"

namespace usermaint {

enum ExitStatus : int {
  kExitNormal = 0,
  kExitConfigMessage = 1,  // no configuration file, or a corrupted one
  kExitRunError = 2,       // any other run-time error
  kExitLocked = 3,         // another run holds the board's lock
  kExitUsage = 64,         // a command line usermaint does not take
  kExitSignalBase = 128,   // plus the signal number, after a stop signal
};

// --check: 0 when a run would start cleanly, 1 when it would end with a configuration
// message, 2 when it would stop with a run-time error.
inline int CheckExitStatus(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kClean:
      return kExitNormal;
    case CheckVerdict::kConfigMessage:
      return kExitConfigMessage;
    case CheckVerdict::kRunError:
      return kExitRunError;
  }
  return kExitRunError;
}

}  // namespace usermaint
