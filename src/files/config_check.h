// --check: "config.dat" read as a run reads it, every item shown with what it means for a
// run, and every path the run would open looked at without opening it for writing or
// creating anything.
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

// What a run on this configuration would meet.
enum class CheckVerdict {
  kClean,          // it would run to its end (warnings allowed)
  kConfigMessage,  // it would end with the missing or corrupted configuration message
  kRunError,       // it would stop with a run-time error
};

struct ConfigCheck {
  std::string text;  // the lines for standard output
  CheckVerdict verdict;
  int error_number = 0;  // kRunError: the error the run would meet
  int warnings = 0;
};

// Reads "config.dat" with the run's own reader and shows, one line each, every item by its
// name with its value and its meaning; then each path the run opens, in the order it opens
// them ("maint.log" when logging is on, the main user file, the conference files): whether
// it exists and is a regular file, its size in records, whether the run may read and write
// it, and whether it is the same file as another path, "maint.log" or "config.dat". Then
// the warnings for legal settings that are likely mistakes, and the verdict. Texts are shown
// in double quotes, a byte outside 32 to 126 as \xHH, a quote or backslash after a backslash.
ConfigCheck CheckConfiguration(FileSystem& files);

// A text as the check shows it: in double quotes, escaped as every line meant for people
// shows a path (EscapedText).
std::string QuotedText(std::string_view text);

}  // namespace usermaint
