// How the screen's bytes look: the PC character set (code page 437), as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "console/screen.h"

namespace usermaint {

// The UTF-8 glyph of a screen byte. Byte 0 shows as a blank and byte 255 as a no-break
// space; no byte ever maps to a control code.
std::string_view Cp437Glyph(unsigned char byte);

// The final screen as text: rows 1 to the last row that is not blank, each without its
// trailing blanks and ended by a line feed, in UTF-8 glyphs. Empty when the screen is blank.
std::string ScreenDump(const Screen& screen);

}  // namespace usermaint
