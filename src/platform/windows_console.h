// Standard output and standard error on Windows, and the live display on a console. A console
// is written through the console's own calls, in UTF-16, so that the screen's CP437 glyphs
// (sent as UTF-8) are shown as such whatever the console's code page, and no console mode is
// changed. A file or a pipe takes the bytes as they are.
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

// The display seam on standard output's console: each call carried out at once with the
// console's calls, in the console's visible window (row 1, column 1 its top left cell).
class ConsoleDisplay : public Display {
 public:
  ConsoleDisplay();
  explicit ConsoleDisplay(void* console) : console_(console) {}  // a console screen buffer
  void Erase() override;  // the cursor home, every cell of the window blanked
  void Put(int row, int column, std::string_view glyphs) override;  // WriteConsoleW there
  void Bell() override;                                             // BEL through WriteConsoleW
  void MoveCursor(int row, int column) override;                    // SetConsoleCursorPosition
  void Show() override {}                                           // every call is shown already

 private:
  void* console_;  // the console's handle
};

}  // namespace usermaint
