// What comes before any work on a board: one run at a time, and a run as root on a board
// that belongs to another user takes that user's identity first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

inline constexpr std::string_view kBoardLockedLine =
    "usermaint: another run is using this board (config.dat is locked)";

struct BoardEntry {
  bool entered = false;    // the work may start; otherwise nothing has been drawn or read
  int exit_status = 0;     // when not entered
  std::string error_line;  // for standard error, when not entered
  // "config.dat" as the lock found it (nullopt: there was none), the one file the work may
  // read its configuration from (RunContext::locked_config).
  std::optional<FileIdentity> config_file;
  // The owner of "config.dat" whose identity a run as root took; nullopt when it kept its own.
  std::optional<BoardOwner> identity_taken;
};

// Takes the board's lock (waiting for it with `wait`), then, when the process has root's
// rights and "config.dat" belongs to another user, that user's identity, before anything
// else of the board is opened. A board without a "config.dat" is entered as it is, so that
// the run shows its message for the missing file.
BoardEntry EnterBoard(BoardAccess& board, bool wait);

}  // namespace usermaint
