// One run, from the banner to the farewell line.
#pragma once

#include <string_view>

#include "context/run_context.h"
#include "report/run_outcome.h"

namespace usermaint {

inline constexpr std::string_view kTitleLine =
    "usermaint - BBS user file maintenance, by the usermaint developers";
inline constexpr std::string_view kVersionLine =
    "          Version " USERMAINT_VERSION " - idle purge, level expiry, conference sync";

// Runs every step once. Every failure ends in the error trap; a stop signal ends the run
// between two records, with every file flushed and closed.
RunOutcome RunDriver(RunContext& ctx);

}  // namespace usermaint
