// `usermaint --undo FILE`: the journal read, the board it names entered as a run enters it,
// and its newest run given back.
#pragma once

#include <optional>
#include <string>

#include "base/env.h"

namespace usermaint {

struct UndoRequest {
  std::string journal;                   // the undo journal's path
  bool dry_run = false;                  // nothing written, the board's lock shared
  bool list = false;                     // one line for every record and made file
  bool wait = false;                     // wait for another run holding the board
  std::optional<unsigned> wait_seconds;  // at most so long, for the journal too
};

// Gives back the newest run of the journal and tells what became of it; returns the exit
// status.
int GiveBackRun(Platform& platform, const UndoRequest& request);

}  // namespace usermaint
