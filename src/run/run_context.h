// The run-wide values of one run, handed to every pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "dates/calendar.h"
#include "run/config.h"
#include "run/env.h"
#include "userfile/maint_log.h"

namespace usermaint {

class RecordFile;

struct RunContext {
  explicit RunContext(Env env) : env(env) {}

  Env env;
  Screen screen;
  RunConfig config;
  std::unique_ptr<ConfigReader> config_reader;  // open from the load to the end of the run
  std::unique_ptr<MaintLog> log;                // open only when logging is on

  int64_t purge_number = 1;  // the number of the next log entry
  bool any_purged = false;
  std::string log_label;  // the label of the last log entry written
  Today today;
  // "T" after a demotion, "F" after a check that kept the level, empty before the first.
  std::string_view expiry_outcome;

  bool LogSwitchOn() const { return config.log_switch == "T"; }
  // A user file that is also the open log or "config.dat" changes under the other handle:
  // the user file is then read record by record, never ahead, and the rest of the
  // configuration is read before the user file changes it.
  void GuardSharedFiles(RecordFile& file);

  // Raises RunInterrupted when a stop signal has arrived; called between records. The user
  // file in hand is flushed and closed first, as every other file is after the stop.
  void CheckStop(RecordFile& file_in_hand) const;
};

}  // namespace usermaint
