// One run, from the banner to the farewell line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/run_context.h"

namespace usermaint {

// The program's version, as an undo journal's run headers name it.
inline constexpr std::string_view kProgramVersion = "1.1";
inline constexpr std::string_view kTitleLine =
    "usermaint - BBS user file maintenance, by the usermaint developers";
inline constexpr std::string_view kVersionLine =
    "          Version 1.1 - idle purge, level expiry, conference sync";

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
};

// Runs every step once. Every failure ends in the error trap; a stop signal ends the run
// between two records, with every file flushed and closed.
RunOutcome RunDriver(RunContext& ctx);

}  // namespace usermaint
