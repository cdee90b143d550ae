// The outcome of a run for a monitoring system: the Prometheus text exposition format, as a
// node exporter's textfile collector reads it from a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/env.h"
#include "report/change_list.h"
#include "report/run_outcome.h"

namespace usermaint {

// When the run began, and how long it took: from the program's start to its end, any wait
// for the board's lock included.
struct RunTimes {
  ClockReading started;
  uint64_t duration_millis = 0;
};

// The seconds since 1970-01-01 00:00 UTC of a reading of the local clock, to the hundredth.
double UnixSeconds(const ClockReading& reading);

// A label's value in the text format: the bytes as a line meant for people shows them
// (EscapedText), then a backslash, a double quote and a line feed each escaped with a
// backslash, as the format asks.
std::string LabelValue(std::string_view bytes);

// Every figure of the run, each metric a gauge with its HELP and TYPE lines, each sample
// labelled with the board's directory: the start time, the duration, the exit status and
// the error number that ended the run (0 when none); for every user file the passes went
// through, the records read and, by kind (purged, demoted, updated, blanked), the records
// changed, as --list counts them. A run that never reached its passes (a board held by
// another run) has only the first four.
std::string MetricsText(const RunOutcome& outcome, const ChangeList& changes, const RunTimes& times,
                        std::string_view board);

}  // namespace usermaint
