// How a run ended, as every report of it tells.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "files/config.h"
#include "passes/records_read.h"

namespace usermaint {

// How a run ended, and what it found out on the way, however it ended.
struct RunOutcome {
  int exit_status;
  std::string error_line;           // for standard error; empty after a normal run
  int error_number = 0;             // the error that ended the run, 53 and 62 included; 0 when none
  std::string error_file;           // the file that error concerns
  int signal_number = 0;            // the stop signal that ended the run; 0 when none
  ClockReading started;             // the run's one reading of the date and time
  std::optional<RunConfig> config;  // the eight header items, once read
  std::vector<std::string> conference_files;  // the conference paths read, in order
  // The first bytes of "config.dat" as the run read them (ConfigReader::TakeBytesRead), for
  // telling the mistakes in them after the run; empty when it was not opened.
  std::string config_bytes;
  // Each user file the passes went through, in order, with the records they read of it.
  std::vector<RecordsRead> records_read;
};

}  // namespace usermaint
