/*
 * Drawing calls only append control sequences to one string, so nothing reaches the writer until
 * Show passes on the whole frame and empties it for the next.
 */
#include "base/ansi_display.h"

namespace usermaint {

void AnsiDisplay::Erase() { frame_ += "\x1b[H\x1b[2J"; }

void AnsiDisplay::Put(int row, int column, std::string_view glyphs) {
  MoveCursor(row, column);
  frame_ += glyphs;
}

void AnsiDisplay::Bell() { frame_ += '\a'; }

void AnsiDisplay::MoveCursor(int row, int column) {
  frame_ += "\x1b[";
  frame_ += std::to_string(row);
  frame_ += ';';
  frame_ += std::to_string(column);
  frame_ += 'H';
}

void AnsiDisplay::Show() {
  if (frame_.empty()) return;
  writer_(frame_);
  frame_.clear();
}

}  // namespace usermaint
