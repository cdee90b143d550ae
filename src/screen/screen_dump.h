// The screen as a run leaves it, as text for an output that is not a terminal.
#pragma once

#include <string>

#include "screen/screen.h"

namespace usermaint {

// The final screen as text: rows 1 to the last row that is not blank, each without its
// trailing blanks and ended by a line feed, in UTF-8 glyphs. Empty when the screen is blank.
std::string ScreenDump(const Screen& screen);

// The last row (1-based) that shows anything but blanks; 0 when the screen is blank.
int LastShownRow(const Screen& screen);

}  // namespace usermaint
