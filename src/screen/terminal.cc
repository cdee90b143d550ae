/*
 * Sends a text screen to a terminal as escape sequences, redrawing just the cells that differ from
 * its own copy of what the terminal shows. Nothing goes out until the first clear; after that a
 * change is drawn once 33 ms have passed since the last timed frame. No timer runs, so changes
 * that come too early wait for a later event or for Finish.
 */
#include "screen/terminal.h"

#include "screen/cp437.h"

namespace usermaint {

TerminalDisplay::TerminalDisplay(Screen& screen, Clock& clock, Writer writer)
    : screen_(screen), clock_(clock), writer_(std::move(writer)) {
  for (auto& row : shown_) row.fill(' ');
}

void TerminalDisplay::OnClear() {
  if (!started_) {
    started_ = true;
    // Home and erase: the terminal starts as blank as the model.
    writer_("\x1b[H\x1b[2J");
    // The erase counts as a frame, so the first drawing waits for 33 ms.
    last_frame_ = clock_.MonotonicMillis();
  }
  dirty_ = true;
  MaybeDraw();
}

void TerminalDisplay::OnChange() {
  dirty_ = true;
  MaybeDraw();
}

void TerminalDisplay::MaybeDraw() {
  if (!started_) return;
  uint64_t now = clock_.MonotonicMillis();
  if (now - last_frame_ < kFrameMillis) return;
  last_frame_ = now;
  Draw();
}

void TerminalDisplay::Finish() {
  if (!started_) return;
  Draw();
}

namespace {
void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}
}  // namespace

void TerminalDisplay::Draw() {
  if (!dirty_) return;
  dirty_ = false;
  // Held output must reach the model before its rows are compared.
  screen_.Settle();
  frame_.clear();
  for (int row = 1; row <= Screen::kRows; ++row) {
    std::string_view cells = screen_.Row(row);
    auto& shown = shown_[row - 1];
    int column = 0;
    while (column < Screen::kColumns) {
      if (static_cast<unsigned char>(cells[column]) == shown[column]) {
        ++column;
        continue;
      }
      AppendMove(frame_, row, column + 1);
      // Send the changed run, bridging unchanged gaps of a few cells, which is shorter than
      // another cursor move.
      int end = column;
      int last_changed = column;
      // Changes at indexes 10 and 14 make one run, but 10 and 15 take two moves.
      while (end < Screen::kColumns && end - last_changed <= 4) {
        unsigned char byte = static_cast<unsigned char>(cells[end]);
        if (byte != shown[end]) last_changed = end;
        ++end;
      }
      for (int c = column; c <= last_changed; ++c) {
        unsigned char byte = static_cast<unsigned char>(cells[c]);
        frame_ += Cp437Glyph(byte);
        shown[c] = byte;
      }
      column = last_changed + 1;
    }
  }
  if (screen_.BellCount() != bells_drawn_) {
    bells_drawn_ = screen_.BellCount();
    frame_ += '\a';
  }
  // A full row leaves the model at column 81, where a terminal has no cell.
  int cursor_column =
      screen_.CursorColumn() > Screen::kColumns ? Screen::kColumns : screen_.CursorColumn();
  AppendMove(frame_, screen_.CursorRow(), cursor_column);
  writer_(frame_);
}

}  // namespace usermaint
