// Standard output and standard error on Windows: a console is written in UTF-16, so that the
// screen's CP437 glyphs (sent as UTF-8) are shown as such whatever the console's code page;
// a file or a pipe takes the bytes as they are.
#pragma once

#include <string_view>

namespace usermaint {

enum class StandardStream { kOutput, kError };

// Writes all of `text` (UTF-8 on a console), as far as the stream takes it.
void WriteToStandardStream(StandardStream stream, std::string_view text);

// Standard output as a console that draws the terminal's control sequences, for the live
// screen: its virtual terminal mode is switched on for the lifetime of the object and the
// console's modes are given back as they were at its end. A console too old for that mode, a
// file or a pipe is not live: the final screen is written to it at the end.
class LiveConsole {
 public:
  LiveConsole();
  ~LiveConsole();
  LiveConsole(const LiveConsole&) = delete;
  LiveConsole& operator=(const LiveConsole&) = delete;
  bool live() const { return live_; }

 private:
  bool live_ = false;
  bool mode_changed_ = false;
  unsigned long mode_before_ = 0;
};

}  // namespace usermaint
