#include "run/error_trap.h"

#include <string>
#include <string_view>

#include "base/escaped_text.h"
#include "files/config.h"
#include "run/exit_status.h"
#include "screen/screen.h"

namespace usermaint {

void CloseAll(OpenFiles& open) {
  if (open.config) {
    try {
      open.config->Close();
    } catch (const RunError&) {
    }
    open.config.reset();
  }
  open.sinks.CloseLogAfterStop();
}

namespace {

// A message of two lines on rows 5 and 6 from column 5, alone on a cleared screen, with the
// cursor left on row 22 (after writing `row_22` there).
void ShowMessage(Screen& screen, std::string_view first, std::string_view second,
                 std::string_view row_22) {
  screen.ClearScreen();
  screen.Locate(5, 5);
  screen.PrintLine(first);
  screen.Locate(6, 5);
  screen.PrintLine(second);
  screen.Locate(22, 1);
  if (!row_22.empty()) screen.PrintLine(row_22);
}

}  // namespace

TrapResult ErrorTrap(Screen& screen, OpenFiles& open, const RunError& error) {
  // The two configuration messages stand as operators know them, the doubled blanks and the
  // comma before "Please" included. Only the opening of "config.dat" finds it missing; a 53
  // once it is open (a main user file without records, which may be "config.dat" itself) is
  // a stop like any other.
  if (error.number() == kFileNotFound && error.path() == kConfigFileName && !open.config) {
    ShowMessage(screen, kMissingConfigMessage, kMissingConfigMessageEnd, " ");
    CloseAll(open);
    return {kExitConfigMessage, ""};
  }
  if (error.number() == kInputPastEnd) {
    ShowMessage(screen, kCorruptedConfigMessage, kCorruptedConfigMessageEnd, "");
    CloseAll(open);
    return {kExitConfigMessage, ""};
  }
  std::string stopped = "Run stopped by error " + std::to_string(error.number()) + ": " +
                        std::string(ErrorDescription(error.number()));
  std::string file = "File: " + error.path();
  ShowMessage(screen, stopped, file, "");
  open.sinks.LogStop(stopped, file);
  CloseAll(open);
  return {kExitRunError, "usermaint: run stopped by error " + std::to_string(error.number()) +
                             ": " + std::string(ErrorDescription(error.number())) + " (file " +
                             EscapedText(error.path()) + ")" +
                             (error.reason().empty() ? "" : ": " + error.reason())};
}

}  // namespace usermaint
