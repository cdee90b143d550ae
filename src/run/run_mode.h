// `usermaint`, `usermaint --dry-run`: one run on the board in the current directory, its
// screen live on a terminal or dumped after it, then what follows it (--list, --json).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"

namespace usermaint {

struct RunRequest {
  bool dry_run = false;                  // every change kept in memory, no undo journal
  bool list = false;                     // one line per change after the screen
  bool json = false;                     // the JSON document in place of the screen dump
  bool wait = false;                     // wait for another run holding the board
  std::optional<unsigned> wait_seconds;  // at most so long
  std::string undo_log;                  // the undo journal to write, or empty
  std::optional<int> max_blank;          // the blank limit in percent, when given
  std::string metrics;                   // the metrics file to write at the end, or empty
  // The warnings of "config.dat"'s bytes as the run read them, one line each for standard
  // error after the screen (the check's reading of them); none when not given.
  std::function<std::vector<std::string>(std::string config_bytes)> config_warnings;
};

// Enters the board, makes the run and writes what follows it; returns the exit status.
int MakeRun(Platform& platform, const RunRequest& request);

// How long a run or an undo waits for another run holding the undo journal: --wait=SECONDS,
// otherwise a minute.
unsigned JournalWait(std::optional<unsigned> wait_seconds);

}  // namespace usermaint
