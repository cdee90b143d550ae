// Standard output and standard error on Windows. A console is written through the console's
// own calls, in UTF-16, so that the screen's CP437 glyphs (sent as UTF-8) are shown as such
// whatever the console's code page; the few terminal controls that the live screen sends
// (home, erase, cursor position, bell) are carried out with the console's calls as well, so
// that no console mode is changed. A file or a pipe takes the bytes as they are.
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

// Writes all of `text` (UTF-8 on a console), as far as the stream takes it. Returns an empty
// text when all of it was taken (or the process has no such stream), otherwise why not.
std::string WriteToStandardStream(StandardStream stream, std::string_view text);

// Whether standard output is a console, on which the screen is drawn live.
bool StandardOutputIsConsole();

}  // namespace usermaint
