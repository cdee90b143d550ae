// `usermaint --check`: the board in the current directory checked, changing nothing, and the
// findings told as text or as a JSON document.
#pragma once

#include <optional>
#include <string>

#include "base/env.h"

namespace usermaint {

struct CheckRequest {
  bool json = false;                     // the JSON document in place of the text
  bool wait = false;                     // wait for another run holding the board
  std::optional<unsigned> wait_seconds;  // at most so long
  std::string journal;                   // --undo-log=FILE: the undo journal looked at too
};

// Checks the board and writes the findings; returns the exit status.
int CheckTheBoard(Platform& platform, const CheckRequest& request);

}  // namespace usermaint
