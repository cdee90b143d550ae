// What every part of one run reads: the seams to the operating system, what the caller asks
// of the run (the watchers, the locked "config.dat", the settings) and what the driver sets
// up before the first pass (the clock reading, the configuration). The passes are given it
// read-only; what they write (the screen, the open "config.dat", the change group, the
// sinks of WriteAhead) is given to them by name. Nothing a part finds out is kept here for a
// later reader: that comes back in the run's outcome (RunOutcome).
#pragma once

#include <optional>
#include <vector>

#include "base/env.h"
#include "files/config.h"
#include "files/record_change.h"
#include "screen/screen.h"

namespace usermaint {

struct RunContext {
  explicit RunContext(Env env) : env(env) {}

  Env env;
  // The one reading of the clock, taken as the run starts: the log header's time and date,
  // and today for every check of the purge, however long the run takes.
  ClockReading now;
  // The reading the run takes as `now` when its caller has read the clock already (for the
  // header an undo journal gives the run); otherwise the run reads the clock itself.
  std::optional<ClockReading> started;
  // The screen the run draws on, given by the driver to each part that draws.
  Screen screen;
  RunConfig config;
  std::vector<ChangeWatcher*> watchers;  // told of every record write, in order
  // --max-blank: the most, in percent of a conference file's named records, that the
  // conference pass may blank in any one file; weighed on every file before the pass's first
  // write, and kept to before each group's writes.
  std::optional<int> max_blank;

  // "config.dat" as the board's lock found it, when the run entered the board through the
  // lock (file nullopt: there was none then). The run takes its configuration from that
  // file alone, never from one put in its place after the lock and the owner's identity
  // were decided on.
  struct LockedConfig {
    std::optional<FileIdentity> file;
  };
  std::optional<LockedConfig> locked_config;

  // The board, when the run holds its lock alone: before each group's log and journal
  // writes and before the log's closing lines, the run checks that the lock file's path
  // still names the file it locked (CheckBoardHeld). None for a run that shares the lock.
  BoardAccess* held_board = nullptr;
  // Raises error 75 on ".usermaint.lock" when the lock file the run holds was removed or
  // replaced: another run may be working on the board.
  void CheckBoardHeld() const;

  bool LogSwitchOn() const { return config.log_switch == "T"; }
};

}  // namespace usermaint
