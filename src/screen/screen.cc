/*
 * Keeps the screen as a grid of bytes plus a cursor. Public output calls first paint deferred
 * output, then write through Write or CopyPlain, and finally tell the observer or mark the open
 * batch. The column may stand at 81 after a byte lands in column 80; the wrap waits until
 * something needs the next cell. Line ends scroll rows 1 to 24 only, so row 25 changes just when
 * the cursor is placed there or it is cleared.
 */
#include "screen/screen.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace usermaint {

namespace {

constexpr unsigned char kBell = 7, kTab = 9, kLineFeed = 10, kHome = 11, kFormFeed = 12,
                        kCarriageReturn = 13, kRight = 28, kLeft = 29, kUp = 30, kDown = 31;

// The bytes that the screen carries out instead of showing.
constexpr std::array<bool, 256> MakeControlTable() {
  std::array<bool, 256> table{};
  for (unsigned char b :
       {kBell, kTab, kLineFeed, kHome, kFormFeed, kCarriageReturn, kRight, kLeft, kUp, kDown})
    table[b] = true;
  return table;
}
constexpr std::array<bool, 256> kIsControl = MakeControlTable();

}  // namespace

bool IsPlainText(std::string_view text) {
  for (char c : text)
    if (kIsControl[static_cast<unsigned char>(c)]) return false;
  return true;
}

// The scan reads the member text_, not the moved-from parameter, so text_ has to stay declared
// before plain_.
ScreenText::ScreenText(std::string text) : text_(std::move(text)), plain_(IsPlainText(text_)) {}

Screen::Screen() {
  for (auto& row : cells_) row.fill(' ');
}

// The view points into the cells, so later output shows through it. The row is not clamped here
// and must be 1 to 25, and deferred output has to be settled beforehand.
std::string_view Screen::Row(int row) const {
  return {reinterpret_cast<const char*>(cells_[row - 1].data()), kColumns};
}

void Screen::DeferFirst(DeferredOutput& output) {
  SettleFirst();
  deferred_ = &output;
}

void Screen::Settle() {
  DeferredOutput* output = deferred_;
  if (!output) return;
  // Cleared before Paint, because Paint prints through this same screen and each of those calls
  // settles first; left set, it would recurse without end.
  deferred_ = nullptr;
  painting_ = true;
  output->Paint(*this);
  painting_ = false;
}

void Screen::ClearScreen() {
  SettleFirst();
  for (auto& row : cells_) row.fill(' ');
  row_ = 1;
  column_ = 1;
  if (observer_) observer_->OnClear();
}

void Screen::ClearRow(int row) {
  SettleFirst();
  cells_[static_cast<size_t>(std::clamp(row, 1, kRows) - 1)].fill(' ');
  Changed();
}

void Screen::Locate(int row, int column) {
  SettleFirst();
  // Out-of-range positions are pulled to the nearest edge: row 0 becomes 1 and column 81 becomes
  // 80, so only writing can leave the cursor past the end.
  row_ = std::clamp(row, 1, kRows);
  column_ = std::clamp(column, 1, kColumns);
  // A display shows the cursor too: a move alone must reach it, or a run that ends with a
  // Locate would leave the terminal's cursor behind the model's.
  if (painting_) {
    return;
  } else if (batch_depth_ > 0) {
    batch_changed_ = true;
  } else if (observer_) {
    observer_->OnCursorMove();
  }
}

void Screen::PrintText(std::string_view text) {
  SettleFirst();
  Write(text, text.size(), false);
  Changed();
}

void Screen::PrintLine(std::string_view text) {
  SettleFirst();
  Write(text, text.size(), false);
  LineEnd();
  Changed();
}

void Screen::PrintLine(const ScreenText& text) {
  SettleFirst();
  Write(text.bytes(), text.bytes().size(), text.plain());
  LineEnd();
  Changed();
}

void Screen::PrintNumberLine(int64_t number) {
  SettleFirst();
  // The display form and its trailing blank, formed without a heap string: a sign
  // position, the digits, a blank.
  char text[24];
  char* end = text + sizeof text;
  char* p = end;
  *--p = ' ';
  // Negated as unsigned, since the lowest int64_t has no positive counterpart. Its 19 digits, the
  // sign and the blank take 21 of the 24 bytes.
  uint64_t magnitude =
      number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  // Runs at least once, so that 0 still yields a digit.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  *--p = number < 0 ? '-' : ' ';
  Write(std::string_view(p, static_cast<size_t>(end - p)), static_cast<size_t>(end - p), true);
  LineEnd();
  Changed();
}

void ShowCounts(Screen& screen, int row, const ScreenText& label, int number_column, int64_t number,
                int count_column, int64_t count) {
  // Each print below ends its line, so the cursor is set back before the next one. On row 24 or 25
  // those line ends would also scroll.
  screen.Locate(row, 10);
  screen.PrintLine(label);
  screen.Locate(row, number_column);
  screen.PrintNumberLine(number);
  screen.Locate(row, count_column);
  screen.PrintNumberLine(count);
}

bool FitsInRow(const ScreenText& text, int column) {
  return text.plain() && text.bytes().size() <= static_cast<size_t>(Screen::kColumns - column + 1);
}

// Needs text without control bytes. Any wrap comes first, so at least one cell is free and each
// pass makes progress.
void Screen::CopyPlain(std::string_view text) {
  while (!text.empty()) {
    if (column_ > kColumns) LineEnd();
    size_t run = std::min(text.size(), static_cast<size_t>(kColumns - column_ + 1));
    std::memcpy(&cells_[row_ - 1][column_ - 1], text.data(), run);
    column_ += static_cast<int>(run);
    text.remove_prefix(run);
  }
}

void Screen::Write(std::string_view text, size_t fit_length, bool plain) {
  // The fit rule: a text longer than the room left starts on the next row, unless the
  // cursor is already in column 1.
  size_t room = column_ > kColumns ? 0 : static_cast<size_t>(kColumns - column_ + 1);
  // At column 75 the room is 6, so 7 bytes move to the next row. In column 1 moving would gain
  // nothing, so a long text wraps instead.
  if (fit_length > room && column_ != 1) LineEnd();
  if (plain) {
    CopyPlain(text);
    return;
  }

  size_t i = 0;
  while (i < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (kIsControl[byte]) {
      switch (byte) {
        case kBell:
          ++bells_;
          break;
        case kTab:
          Tab();
          break;
        case kLineFeed:
        case kCarriageReturn:
          LineEnd();
          break;
        case kHome:
          row_ = 1;
          column_ = 1;
          break;
        case kFormFeed:
          ClearScrollArea();
          break;
        case kRight:
          // At the end of row 24 the cursor stays put: moving right never scrolls.
          if (column_ < kColumns)
            ++column_;
          else if (row_ < kScrollRows) {
            ++row_;
            column_ = 1;
          }
          break;
        case kLeft:
          // From past the end, one step left lands on column 80 of the same row.
          if (column_ > kColumns)
            column_ = kColumns;
          else if (column_ > 1)
            --column_;
          else if (row_ > 1) {
            --row_;
            column_ = kColumns;
          }
          break;
        case kUp:
          if (row_ > 1) --row_;
          break;
        case kDown:
          if (row_ < kScrollRows) ++row_;
          break;
      }
      ++i;
      continue;
    }
    // Wrapping only when a byte is to be shown lets 80 bytes followed by a line end move down one
    // row, not two.
    if (column_ > kColumns) LineEnd();
    // Copy the run of shown bytes that fits in the rest of the row in one go.
    size_t run = 1;
    // The byte at i is already known to be shown, so the run starts at 1 and the scan looks only
    // at those after it.
    size_t limit = std::min(text.size() - i, static_cast<size_t>(kColumns - column_ + 1));
    while (run < limit && !kIsControl[static_cast<unsigned char>(text[i + run])]) ++run;
    std::memcpy(&cells_[row_ - 1][column_ - 1], text.data() + i, run);
    column_ += static_cast<int>(run);
    i += run;
  }
}

void Screen::Put(unsigned char byte) {
  if (column_ > kColumns) LineEnd();
  cells_[row_ - 1][column_ - 1] = byte;
  ++column_;
}

// Writes at least one blank, then stops at columns 9, 17 and so on: column 9 goes to 17, and 73
// goes to 81. From 81, Put wraps first and the tab ends in column 9 of the next row.
void Screen::Tab() {
  do {
    Put(' ');
  } while ((column_ - 1) % 8 != 0);
}

// Row 25 takes the scrolling branch too, which brings the cursor back to row 24.
void Screen::LineEnd() {
  if (row_ >= kScrollRows) {
    ScrollUp();
    row_ = kScrollRows;
  } else {
    ++row_;
  }
  column_ = 1;
}

void Screen::ScrollUp() {
  // Copied from the top down, so each row is read before it is overwritten.
  for (int r = 0; r + 1 < kScrollRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kScrollRows - 1].fill(' ');
  ++scrolls_;
}

void Screen::ClearScrollArea() {
  for (int r = 0; r < kScrollRows; ++r) cells_[r].fill(' ');
  row_ = 1;
  column_ = 1;
}

}  // namespace usermaint
