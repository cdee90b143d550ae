// A text of any bytes as a line meant for people shows it (messages on standard error, the
// lines of --list, --check and --undo), so that no byte reaches a terminal as a control code.
#pragma once

#include <string>
#include <string_view>

namespace usermaint {

// The bytes as they are where they are valid UTF-8 of a printable character; escaped where
// not: a line feed, carriage return and tab as \n, \r and \t, a backslash as \\, and every
// other byte below 32, byte 127, each byte of a C1 control (U+0080 to U+009F, which some
// terminals obey) and every byte that is not part of valid UTF-8 as \xHH. Paths and the
// words of a command line are shown through it; a user's name is shown by its glyphs, as on
// the screen.
std::string EscapedText(std::string_view bytes);

}  // namespace usermaint
