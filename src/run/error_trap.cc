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

namespace {

// The stops that --check foretells from the board as it stands: config.dat too short or a
// number in it that does not fit, a main user file without records.
bool CheckForetells(const RunContext& ctx, const OpenFiles& open, const RunError& error) {
  if (error.number() == kInputPastEnd) return true;
  if (error.path() == kConfigFileName)
    return error.number() == kOverflow || error.number() == kTypeMismatch;
  return error.number() == kFileNotFound && open.config && error.path() == ctx.config.user_file;
}

// The one line on standard error of a stop: its number, text and file, then its cause in the
// run's own figures when the error carries one.
std::string StopLine(const RunContext& ctx, const OpenFiles& open, const RunError& error) {
  return "usermaint: run stopped by " + ErrorLine(error) +
         (CheckForetells(ctx, open, error) ? " (see usermaint --check)" : "");
}

// The directory that "config.dat" was looked for in, as the files name it.
std::string ConfigDirectory(const RunContext& ctx) {
  std::string where;
  try {
    where = ctx.env.files->Inspect(kConfigFileName).created_at;
  } catch (const RunError&) {
  }
  const size_t slash = where.find_last_of("/\\");
  if (slash == std::string::npos) return "the current directory";
  return EscapedText(slash == 0 ? std::string("/") : where.substr(0, slash));
}

}  // namespace

TrapResult ErrorTrap(const RunContext& ctx, Screen& screen, OpenFiles& open,
                     const RunError& error) {
  // The two configuration messages stand as operators know them, the doubled blanks and the
  // comma before "Please" included. Only the opening of "config.dat" finds it missing; a 53
  // once it is open (a main user file without records, which may be "config.dat" itself) is
  // a stop like any other.
  if (error.number() == kFileNotFound && error.path() == kConfigFileName && !open.config) {
    ShowMessage(screen, kMissingConfigMessage, kMissingConfigMessageEnd, " ");
    CloseAll(open);
    return {kExitConfigMessage, "usermaint: no config.dat in " + ConfigDirectory(ctx)};
  }
  if (error.number() == kInputPastEnd) {
    ShowMessage(screen, kCorruptedConfigMessage, kCorruptedConfigMessageEnd, "");
    // The line is made while the reader is still open.
    std::string line = StopLine(ctx, open, error);
    CloseAll(open);
    return {kExitConfigMessage, line};
  }
  std::string stopped = "Run stopped by " + ErrorLine(error.number());
  std::string file = "File: " + error.path();
  ShowMessage(screen, stopped, file, "");
  open.sinks.LogStop(stopped, file);
  std::string line = StopLine(ctx, open, error);
  CloseAll(open);
  return {kExitRunError, line};
}

}  // namespace usermaint
