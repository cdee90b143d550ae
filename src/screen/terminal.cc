/*
 * Redraws the display from the screen model by comparing the model with shown_, a copy of the
 * cells last sent, and putting out the runs that differ. OnClear and OnChange draw through the
 * time check in MaybeDraw, while Finish skips that check. Nothing is sent until the first OnClear
 * has erased the display, because the blanks in shown_ match it only from then on.
 */
#include "screen/terminal.h"

#include "screen/cp437.h"

namespace usermaint {

TerminalDisplay::TerminalDisplay(Screen& screen, Clock& clock, Display& display)
    : screen_(screen), clock_(clock), display_(display) {
  for (auto& row : shown_) row.fill(' ');
}

void TerminalDisplay::OnClear() {
  if (!started_) {
    started_ = true;
    // The display starts as blank as the model.
    display_.Erase();
    display_.Show();
    // Counting from the erase keeps the MaybeDraw below from drawing at once: the first frame
    // waits for kFrameMillis.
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

void TerminalDisplay::Draw() {
  if (!dirty_) return;
  dirty_ = false;
  screen_.Settle();
  for (int row = 1; row <= Screen::kRows; ++row) {
    std::string_view cells = screen_.Row(row);
    auto& shown = shown_[row - 1];
    int column = 0;
    while (column < Screen::kColumns) {
      if (static_cast<unsigned char>(cells[column]) == shown[column]) {
        ++column;
        continue;
      }
      // Send the changed run, bridging unchanged gaps of a few cells, which is shorter than
      // another cursor move.
      int end = column;
      int last_changed = column;
      // With changes in columns 10 and 14 the scan reaches 14 - 10 = 4 and sends one run; with 10
      // and 15 it stops, and 15 starts a run of its own.
      while (end < Screen::kColumns && end - last_changed <= 4) {
        unsigned char byte = static_cast<unsigned char>(cells[end]);
        if (byte != shown[end]) last_changed = end;
        ++end;
      }
      glyphs_.clear();
      for (int c = column; c <= last_changed; ++c) {
        unsigned char byte = static_cast<unsigned char>(cells[c]);
        glyphs_ += Cp437Glyph(byte);
        shown[c] = byte;
      }
      display_.Put(row, column + 1, glyphs_);
      column = last_changed + 1;
    }
  }
  if (screen_.BellCount() != bells_drawn_) {
    bells_drawn_ = screen_.BellCount();
    display_.Bell();
  }
  int cursor_column =
      screen_.CursorColumn() > Screen::kColumns ? Screen::kColumns : screen_.CursorColumn();
  display_.MoveCursor(screen_.CursorRow(), cursor_column);
  display_.Show();
}

}  // namespace usermaint
