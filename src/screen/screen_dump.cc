/*
 * Turns the screen's cells into UTF-8 text, using LastShownRow to decide where to stop. It works
 * on a const Screen and cannot settle held output, so the caller has to do that first.
 */
#include "screen/screen_dump.h"

#include "screen/cp437.h"

namespace usermaint {

namespace {
// Byte 255 is not blank here, although its glyph looks like one.
bool ShowsBlank(unsigned char byte) { return byte == ' ' || byte == 0; }
}  // namespace

int LastShownRow(const Screen& screen) {
  int last_row = 0;
  for (int row = 1; row <= Screen::kRows; ++row)
    for (unsigned char byte : screen.Row(row))
      if (!ShowsBlank(byte)) last_row = row;
  return last_row;
}

std::string ScreenDump(const Screen& screen) {
  int last_row = LastShownRow(screen);
  std::string dump;
  for (int row = 1; row <= last_row; ++row) {
    std::string_view cells = screen.Row(row);
    size_t end = cells.size();
    while (end > 0 && ShowsBlank(static_cast<unsigned char>(cells[end - 1]))) --end;
    // A blank row above the last shown one has end 0 and gives just a line feed.
    for (size_t i = 0; i < end; ++i) dump += Cp437Glyph(static_cast<unsigned char>(cells[i]));
    dump += '\n';
  }
  return dump;
}

}  // namespace usermaint
