// How the screen's bytes look: the PC character set (code page 437), as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace usermaint {

// The UTF-8 glyph of a screen byte. Byte 0 shows as a blank and byte 255 as a no-break
// space; no byte ever maps to a control code.
std::string_view Cp437Glyph(unsigned char byte);

}  // namespace usermaint
