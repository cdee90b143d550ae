// `usermaint`, `usermaint --dry-run`: one run on the board in the current directory, its
// screen live on a terminal or dumped after it, then what follows it (--list, --json).
#pragma once

#include <optional>
#include <string>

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
};

// Enters the board, makes the run and writes what follows it; returns the exit status.
int MakeRun(Platform& platform, const RunRequest& request);

// How long a run or an undo waits for another run holding the undo journal: --wait=SECONDS,
// otherwise a minute.
unsigned JournalWait(std::optional<unsigned> wait_seconds);

}  // namespace usermaint
