#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace usermaint {
namespace {

// The byte in a cell (1-based).
unsigned char CellOf(const Screen& screen, int row, int column) {
  return static_cast<unsigned char>(screen.Row(row)[column - 1]);
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

// A row as a string: `text` from `column` on, blanks elsewhere.
std::string RowWith(int column, const std::string& text) {
  std::string row = Blanks(Screen::kColumns);
  row.replace(column - 1, text.size(), text);
  return row;
}

// Every row filled with its own letter ('A' for row 1 ... 'Y' for row 25), so that any cell
// a case touches shows.
void FillRows(Screen& screen) {
  for (int row = 1; row <= Screen::kRows; ++row) {
    screen.Locate(row, 1);
    screen.PrintText(std::string(Screen::kColumns, static_cast<char>('A' + row - 1)));
  }
}

std::string Filled(int row) {
  return std::string(Screen::kColumns, static_cast<char>('A' + row - 1));
}

void ExpectCursor(const Screen& screen, int row, int column) {
  EXPECT_EQ(screen.CursorRow(), row);
  EXPECT_EQ(screen.CursorColumn(), column);
}

// Puts the cursor past the end of `row`, the state left by a character written in column 80.
void StandPastEnd(Screen& screen, int row) {
  screen.Locate(row, 80);
  screen.PrintText("#");
  ASSERT_EQ(screen.CursorRow(), row);
  ASSERT_EQ(screen.CursorColumn(), 81);
}

TEST(ScreenTest, StartsBlankWithCursorHome) {
  Screen screen;
  for (int row = 1; row <= Screen::kRows; ++row) EXPECT_EQ(screen.Row(row), Blanks(80));
  ExpectCursor(screen, 1, 1);
}

TEST(ScreenTest, ClearScreenBlanksAllTwentyFiveRowsAndHomesTheCursor) {
  Screen screen;
  FillRows(screen);
  screen.Locate(22, 17);
  screen.ClearScreen();
  for (int row = 1; row <= Screen::kRows; ++row) EXPECT_EQ(screen.Row(row), Blanks(80)) << row;
  ExpectCursor(screen, 1, 1);
}

// The fit rule: a text longer than the room left (80 - column + 1, 0 past column 80) starts
// in column 1 of the next row, unless the cursor is in column 1 already.
struct FitCase {
  const char* name;
  int column;  // 81 stands for "past column 80"
  size_t length;
  bool line;      // PrintLine rather than PrintText
  int first_row;  // where the first byte lands
  int first_column;
  int end_row;  // the cursor afterwards
  int end_column;
};

class FitRuleTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRuleTest, PlacesTheText) {
  const FitCase& c = GetParam();
  Screen screen;
  if (c.column == 81)
    StandPastEnd(screen, 10);
  else
    screen.Locate(10, c.column);
  std::string text;
  for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
  if (c.line)
    screen.PrintLine(text);
  else
    screen.PrintText(text);
  if (c.length > 0) {
    EXPECT_EQ(CellOf(screen, c.first_row, c.first_column), 'a');
    // The cell before the first byte is untouched (blank, or the marker past the end).
    if (c.first_column > 1) {
      EXPECT_EQ(CellOf(screen, c.first_row, c.first_column - 1), ' ');
    }
  }
  ExpectCursor(screen, c.end_row, c.end_column);
  // Moved to the next row: the row it stood on keeps nothing of the text.
  if (c.length > 0 && c.first_row == 11) {
    EXPECT_EQ(screen.Row(10), c.column == 81 ? RowWith(80, "#") : Blanks(80));
  }
  // Bytes are written consecutively, wrapping into the next row.
  if (c.length > 0) {
    int row = c.first_row, column = c.first_column;
    for (size_t i = 0; i < c.length; ++i) {
      if (column > 80) {
        ++row;
        column = 1;
      }
      ASSERT_EQ(CellOf(screen, row, column), text[i]) << "byte " << i;
      ++column;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitRuleTest,
    ::testing::Values(
        // 72 bytes at column 10 (room 71): a line end first, then from column 1.
        FitCase{"Line72AtColumn10", 10, 72, true, 11, 1, 12, 1},
        // 71 bytes at column 10 fill columns 10 to 80; the line end moves one row only.
        FitCase{"Line71AtColumn10", 10, 71, true, 10, 10, 11, 1},
        FitCase{"Text71AtColumn10", 10, 71, false, 10, 10, 10, 81},
        FitCase{"Text72AtColumn10", 10, 72, false, 11, 1, 11, 73},
        // In column 1 a text longer than a row is not moved; it wraps.
        FitCase{"Text100AtColumn1", 1, 100, false, 10, 1, 11, 21},
        FitCase{"Text80AtColumn1", 1, 80, false, 10, 1, 10, 81},
        FitCase{"Text1AtColumn80", 80, 1, false, 10, 80, 10, 81},
        FitCase{"Text2AtColumn80", 80, 2, false, 11, 1, 11, 3},
        // Past column 80 the room is 0: any text starts on the next row.
        FitCase{"Text1PastEnd", 81, 1, false, 11, 1, 11, 2},
        FitCase{"Line1PastEnd", 81, 1, true, 11, 1, 12, 1},
        FitCase{"EmptyTextPastEnd", 81, 0, false, 0, 0, 10, 81},
        FitCase{"EmptyLinePastEnd", 81, 0, true, 0, 0, 11, 1},
        FitCase{"EmptyLineAtColumn40", 40, 0, true, 0, 0, 11, 1}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(ScreenTest, FitRuleCountsControlBytesInTheLength) {
  Screen screen;
  screen.Locate(10, 80);
  screen.PrintText("\a\a");  // two bytes, room 1
  ExpectCursor(screen, 11, 1);
  EXPECT_EQ(screen.Row(10), Blanks(80));
  // Past column 80 the room is 0, so even a one-byte text of a line end first moves on.
  StandPastEnd(screen, 12);
  screen.PrintText("\n");
  ExpectCursor(screen, 14, 1);
  StandPastEnd(screen, 15);
  screen.PrintText("\a");
  ExpectCursor(screen, 16, 1);
}

TEST(ScreenTest, PrintNumberLineCountsTheTrailingBlank) {
  struct Case {
    int column;
    int64_t number;
    int row;  // where the number text starts
    int start;
    const char* text;
    int end_row;
  };
  // " 1234" and a blank take 6 columns: at column 75 they fit exactly, at 76 they do not.
  const Case cases[] = {
      {75, 1234, 10, 75, " 1234 ", 11},  {76, 1234, 11, 1, " 1234 ", 12},
      {76, 123, 10, 76, " 123 ", 11},    {76, -123, 10, 76, "-123 ", 11},
      {77, -123, 11, 1, "-123 ", 12},    {10, 0, 10, 10, " 0 ", 11},
      {1, -32768, 10, 1, "-32768 ", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "column " << c.column << " number " << c.number);
    Screen screen;
    screen.Locate(10, c.column);
    screen.PrintNumberLine(c.number);
    std::string expected = RowWith(c.start, c.text);
    EXPECT_EQ(screen.Row(c.row), expected);
    if (c.row == 11) {
      EXPECT_EQ(screen.Row(10), Blanks(80));
    }
    ExpectCursor(screen, c.end_row, 1);
  }
}

TEST(ScreenTest, PrintNumberLineOfZeroShowsBlankZeroBlank) {
  Screen screen;
  screen.Locate(5, 1);
  screen.PrintText("xxxxx");
  screen.Locate(5, 1);
  screen.PrintNumberLine(0);
  EXPECT_EQ(screen.Row(5), RowWith(1, " 0 xx"));
  ExpectCursor(screen, 6, 1);
}

TEST(ScreenTest, ShownBytesTakeOneCellEach) {
  const std::vector<unsigned char> controls = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
  for (int b = 0; b < 256; ++b) {
    bool is_control = false;
    for (unsigned char c : controls) is_control |= c == b;
    if (is_control) continue;
    Screen screen;
    screen.Locate(3, 3);
    screen.PrintText(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(CellOf(screen, 3, 3), b) << "byte " << b;
    EXPECT_EQ(screen.CursorRow(), 3) << "byte " << b;
    EXPECT_EQ(screen.CursorColumn(), 4) << "byte " << b;
  }
}

TEST(ScreenTest, ByteZeroIsACellAndDoesNotEndTheText) {
  Screen screen;
  screen.Locate(4, 10);
  screen.PrintLine(std::string("a\0b", 3));
  EXPECT_EQ(CellOf(screen, 4, 10), 'a');
  EXPECT_EQ(CellOf(screen, 4, 11), 0);
  EXPECT_EQ(CellOf(screen, 4, 12), 'b');
  ExpectCursor(screen, 5, 1);
}

// The control bytes, from given cursor positions, over a screen full of letters.
struct ControlCase {
  const char* name;
  unsigned char byte;
  int row, column;  // 81 = past column 80
  int end_row, end_column;
  int blanks_row;  // the row where blanks were written (0: none)
  int blanks_from, blanks_to;
  bool scrolled;
};

class ControlByteTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlByteTest, CarriesOutTheByte) {
  const ControlCase& c = GetParam();
  Screen screen;
  FillRows(screen);
  // Past column 80 the byte follows a full row in the same text, so that the fit rule
  // (which a one-byte text past column 80 meets) plays no part.
  const std::string full_row(80, '#');
  if (c.column == 81) {
    screen.Locate(c.row, 1);
    screen.PrintText(full_row);
  }
  std::vector<std::string> before;
  for (int row = 1; row <= Screen::kRows; ++row) before.emplace_back(screen.Row(row));
  uint64_t bells = screen.BellCount();
  const std::string byte(1, static_cast<char>(c.byte));
  if (c.column == 81) {
    screen.Locate(c.row, 1);
    screen.PrintText(full_row + byte);
  } else {
    screen.Locate(c.row, c.column);
    screen.PrintText(byte);
  }
  ExpectCursor(screen, c.end_row, c.end_column);
  EXPECT_EQ(screen.BellCount(), bells + (c.byte == 7 ? 1 : 0));

  std::vector<std::string> expected = before;
  if (c.scrolled) {
    for (int row = 0; row + 1 < Screen::kScrollRows; ++row) expected[row] = before[row + 1];
    expected[Screen::kScrollRows - 1] = Blanks(80);
  }
  if (c.blanks_row)
    for (int column = c.blanks_from; column <= c.blanks_to; ++column)
      expected[c.blanks_row - 1][column - 1] = ' ';
  for (int row = 1; row <= Screen::kRows; ++row)
    EXPECT_EQ(screen.Row(row), expected[row - 1]) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlByteTest,
    ::testing::Values(ControlCase{"BellShowsNothing", 7, 5, 10, 5, 10, 0, 0, 0, false},
                      ControlCase{"BellPastEnd", 7, 5, 81, 5, 81, 0, 0, 0, false},
                      // Tab: blanks up to the next stop (9, 17, 25 ...), at least one.
                      ControlCase{"TabFromColumn1", 9, 5, 1, 5, 9, 5, 1, 8, false},
                      ControlCase{"TabFromColumn8", 9, 5, 8, 5, 9, 5, 8, 8, false},
                      ControlCase{"TabFromAStop", 9, 5, 9, 5, 17, 5, 9, 16, false},
                      ControlCase{"TabFromColumn73", 9, 5, 73, 5, 81, 5, 73, 80, false},
                      ControlCase{"TabFromColumn80", 9, 5, 80, 5, 81, 5, 80, 80, false},
                      ControlCase{"TabPastEnd", 9, 5, 81, 6, 9, 6, 1, 8, false},
                      ControlCase{"TabPastEndOfRow24", 9, 24, 81, 24, 9, 24, 1, 8, true},
                      // Line feed and carriage return: line end.
                      ControlCase{"LineFeed", 10, 5, 10, 6, 1, 0, 0, 0, false},
                      ControlCase{"CarriageReturn", 13, 5, 10, 6, 1, 0, 0, 0, false},
                      ControlCase{"LineFeedPastEnd", 10, 5, 81, 6, 1, 0, 0, 0, false},
                      ControlCase{"CarriageReturnPastEnd", 13, 5, 81, 6, 1, 0, 0, 0, false},
                      ControlCase{"LineFeedOnRow24Scrolls", 10, 24, 10, 24, 1, 0, 0, 0, true},
                      ControlCase{"CarriageReturnOnRow24Scrolls", 13, 24, 10, 24, 1, 0, 0, 0, true},
                      ControlCase{"LineFeedOnRow25Scrolls", 10, 25, 10, 24, 1, 0, 0, 0, true},
                      ControlCase{"LineFeedOnRow23", 10, 23, 10, 24, 1, 0, 0, 0, false},
                      // Home.
                      ControlCase{"Home", 11, 20, 30, 1, 1, 0, 0, 0, false},
                      ControlCase{"HomePastEnd", 11, 20, 81, 1, 1, 0, 0, 0, false},
                      // Right.
                      ControlCase{"Right", 28, 5, 10, 5, 11, 0, 0, 0, false},
                      ControlCase{"RightFromColumn79", 28, 5, 79, 5, 80, 0, 0, 0, false},
                      ControlCase{"RightFromColumn80", 28, 5, 80, 6, 1, 0, 0, 0, false},
                      ControlCase{"RightFromColumn80Row23", 28, 23, 80, 24, 1, 0, 0, 0, false},
                      ControlCase{"RightFromColumn80Row24", 28, 24, 80, 24, 80, 0, 0, 0, false},
                      ControlCase{"RightFromColumn79Row24", 28, 24, 79, 24, 80, 0, 0, 0, false},
                      ControlCase{"RightPastEnd", 28, 5, 81, 6, 1, 0, 0, 0, false},
                      // Left.
                      ControlCase{"Left", 29, 5, 10, 5, 9, 0, 0, 0, false},
                      ControlCase{"LeftFromColumn2", 29, 5, 2, 5, 1, 0, 0, 0, false},
                      ControlCase{"LeftFromColumn1", 29, 5, 1, 4, 80, 0, 0, 0, false},
                      ControlCase{"LeftFromColumn1Row1", 29, 1, 1, 1, 1, 0, 0, 0, false},
                      ControlCase{"LeftFromColumn2Row1", 29, 1, 2, 1, 1, 0, 0, 0, false},
                      ControlCase{"LeftFromColumn1Row24", 29, 24, 1, 23, 80, 0, 0, 0, false},
                      ControlCase{"LeftPastEnd", 29, 5, 81, 5, 80, 0, 0, 0, false},
                      // Up.
                      ControlCase{"Up", 30, 5, 10, 4, 10, 0, 0, 0, false},
                      ControlCase{"UpFromRow2", 30, 2, 80, 1, 80, 0, 0, 0, false},
                      ControlCase{"UpFromRow1", 30, 1, 10, 1, 10, 0, 0, 0, false},
                      ControlCase{"UpFromRow25", 30, 25, 3, 24, 3, 0, 0, 0, false},
                      // Down.
                      ControlCase{"Down", 31, 5, 10, 6, 10, 0, 0, 0, false},
                      ControlCase{"DownFromRow23", 31, 23, 1, 24, 1, 0, 0, 0, false},
                      ControlCase{"DownFromRow24", 31, 24, 10, 24, 10, 0, 0, 0, false},
                      ControlCase{"DownFromRow1", 31, 1, 80, 2, 80, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

TEST(ScreenTest, FormFeedClearsTheScrollingAreaOnly) {
  for (int start_column : {1, 40, 81}) {
    SCOPED_TRACE(start_column);
    Screen screen;
    FillRows(screen);
    if (start_column == 81)
      StandPastEnd(screen, 12);
    else
      screen.Locate(12, start_column);
    screen.PrintText("\f");
    for (int row = 1; row <= Screen::kScrollRows; ++row)
      EXPECT_EQ(screen.Row(row), Blanks(80)) << row;
    EXPECT_EQ(screen.Row(25), Filled(25));
    ExpectCursor(screen, 1, 1);
  }
}

TEST(ScreenTest, CursorMovesThenWritesWhereTheyLeadTo) {
  Screen screen;
  screen.Locate(5, 10);
  // Right twice, left once, up, down twice, then shown bytes; a tab and a line end.
  screen.PrintText("\x1c\x1c\x1d\x1e\x1f\x1fX\tY\rZ");
  EXPECT_EQ(CellOf(screen, 6, 11), 'X');
  EXPECT_EQ(CellOf(screen, 6, 17), 'Y');
  EXPECT_EQ(CellOf(screen, 7, 1), 'Z');
  EXPECT_EQ(screen.Row(4), Blanks(80));
  EXPECT_EQ(screen.Row(5), Blanks(80));
  ExpectCursor(screen, 7, 2);
}

TEST(ScreenTest, TabsCoverExistingCellsWithBlanks) {
  Screen screen;
  screen.Locate(2, 1);
  screen.PrintText(std::string(30, 'x'));
  screen.Locate(2, 3);
  screen.PrintText("a\tb\t\tc");
  EXPECT_EQ(screen.Row(2), RowWith(1, "xxa     b               cxxxxx"));
}

TEST(ScreenTest, PastColumn80TheNextShownByteGoesToTheNextRow) {
  Screen screen;
  screen.Locate(7, 1);
  screen.PrintText(std::string(80, 'a'));
  ExpectCursor(screen, 7, 81);
  screen.PrintText("");  // nothing moves
  ExpectCursor(screen, 7, 81);
  screen.PrintText("b");
  EXPECT_EQ(screen.Row(7), std::string(80, 'a'));
  EXPECT_EQ(screen.Row(8), RowWith(1, "b"));
  ExpectCursor(screen, 8, 2);
}

TEST(ScreenTest, TextEndingInColumn80ThenALineEndMovesOneRow) {
  struct Case {
    int column;
    size_t length;
  };
  for (Case c : {Case{1, 80}, Case{71, 10}, Case{80, 1}}) {
    SCOPED_TRACE(c.column);
    Screen screen;
    screen.Locate(8, c.column);
    screen.PrintLine(std::string(c.length, 'q'));
    ExpectCursor(screen, 9, 1);
    screen.PrintText("r");
    EXPECT_EQ(screen.Row(9), RowWith(1, "r"));
    EXPECT_EQ(screen.Row(10), Blanks(80));
  }
  // The same with the line end as a byte of the text, and PrintLine of the empty text.
  Screen screen;
  screen.Locate(8, 1);
  screen.PrintText(std::string(80, 'q') + "\r");
  ExpectCursor(screen, 9, 1);
  screen.Locate(8, 71);
  screen.PrintText(std::string(10, 'q'));
  screen.PrintLine("");
  ExpectCursor(screen, 9, 1);
}

TEST(ScreenTest, PrintLineOfTheEmptyTextKeepsTheRow) {
  Screen screen;
  screen.Locate(5, 1);
  screen.PrintText("hello world");
  screen.Locate(5, 3);
  screen.PrintLine("");
  EXPECT_EQ(screen.Row(5), RowWith(1, "hello world"));
  ExpectCursor(screen, 6, 1);
}

TEST(ScreenTest, LineEndOnRow24ScrollsRowsOneTo24AndKeepsRow25) {
  Screen screen;
  FillRows(screen);
  screen.Locate(24, 5);
  screen.PrintLine("new");
  for (int row = 1; row <= 22; ++row) EXPECT_EQ(screen.Row(row), Filled(row + 1)) << row;
  EXPECT_EQ(screen.Row(23), Filled(24).replace(4, 3, "new"));
  EXPECT_EQ(screen.Row(24), Blanks(80));
  EXPECT_EQ(screen.Row(25), Filled(25));
  ExpectCursor(screen, 24, 1);
  EXPECT_EQ(screen.ScrollCount(), 1u);
}

TEST(ScreenTest, LineEndOnRow25ScrollsRowsOneTo24) {
  Screen screen;
  FillRows(screen);
  screen.Locate(25, 1);
  screen.PrintLine("Z");
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(screen.Row(row), Filled(row + 1)) << row;
  EXPECT_EQ(screen.Row(24), Blanks(80));
  EXPECT_EQ(screen.Row(25), "Z" + Filled(25).substr(1));
  ExpectCursor(screen, 24, 1);
}

TEST(ScreenTest, LongTextWrapsAndScrollsAtTheBottom) {
  Screen screen;
  screen.Locate(1, 1);
  screen.PrintText("top");
  screen.Locate(25, 1);
  screen.PrintText("bottom");
  screen.Locate(24, 1);
  std::string text(200, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('0' + i / 80);
  screen.PrintText(text);
  EXPECT_EQ(screen.Row(22), std::string(80, '0'));
  EXPECT_EQ(screen.Row(23), std::string(80, '1'));
  EXPECT_EQ(screen.Row(24), RowWith(1, std::string(40, '2')));
  EXPECT_EQ(screen.Row(25), RowWith(1, "bottom"));
  EXPECT_EQ(screen.Row(1), Blanks(80));  // "top" scrolled away
  ExpectCursor(screen, 24, 41);
  EXPECT_EQ(screen.ScrollCount(), 2u);
}

TEST(ScreenTest, FitRuleLineEndOnRow24Scrolls) {
  Screen screen;
  screen.Locate(24, 70);
  screen.PrintText("x");
  screen.Locate(24, 75);
  screen.PrintLine("0123456789");
  EXPECT_EQ(screen.Row(22), RowWith(70, "x"));
  EXPECT_EQ(screen.Row(23), RowWith(1, "0123456789"));
  EXPECT_EQ(screen.Row(24), Blanks(80));
  ExpectCursor(screen, 24, 1);
  EXPECT_EQ(screen.ScrollCount(), 2u);
  // The text went to the row that has scrolled up since.
  Screen again;
  again.Locate(24, 75);
  again.PrintText("0123456789");
  EXPECT_EQ(again.Row(23), Blanks(80));
  EXPECT_EQ(again.Row(24), RowWith(1, "0123456789"));
  ExpectCursor(again, 24, 11);
}

class CountingObserver : public ScreenObserver {
 public:
  void OnClear() override { ++clears; }
  void OnChange() override { ++changes; }
  int clears = 0;
  int changes = 0;
};

TEST(ScreenTest, ObserverHearsOfClearsOutputAndCursorMoves) {
  Screen screen;
  CountingObserver observer;
  screen.SetObserver(&observer);
  screen.ClearScreen();
  EXPECT_EQ(observer.clears, 1);
  int changes = observer.changes;
  screen.PrintText("a");
  EXPECT_GT(observer.changes, changes);
  changes = observer.changes;
  // A display shows the cursor too, so a move of the cursor alone is a change.
  screen.Locate(22, 1);
  EXPECT_GT(observer.changes, changes);
}

TEST(ScreenTest, ClearRowBlanksOneRowAndTellsTheObserver) {
  Screen screen;
  CountingObserver observer;
  screen.SetObserver(&observer);
  for (int row : {24, 25}) {
    screen.Locate(row, 1);
    screen.PrintText(std::string(80, 'x'));
  }
  screen.Locate(3, 7);
  int changes = observer.changes;
  screen.ClearRow(25);
  EXPECT_EQ(screen.Row(25), std::string(80, ' '));
  EXPECT_EQ(screen.Row(24), std::string(80, 'x'));
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 7);
  EXPECT_EQ(observer.changes, changes + 1);
}

TEST(ScreenTest, ABatchTellsTheObserverOnceWhenItEnds) {
  Screen screen;
  CountingObserver observer;
  screen.SetObserver(&observer);
  {
    Screen::Batch batch(screen);
    screen.Locate(10, 10);
    screen.PrintLine("label");
    {
      Screen::Batch inner(screen);
      screen.PrintNumberLine(7);
    }
    EXPECT_EQ(observer.changes, 0) << "nothing is told while a batch is open";
  }
  EXPECT_EQ(observer.changes, 1);
  EXPECT_EQ(screen.Row(10).substr(9, 5), "label");
  { Screen::Batch empty(screen); }
  EXPECT_EQ(observer.changes, 1) << "a batch without output tells nothing";
}

}  // namespace
}  // namespace usermaint

namespace usermaint {
namespace {

// A text is plain exactly when printing it copies it cell for cell: every byte value, at
// every place of texts of several lengths, among neighbours of several kinds.
TEST(ScreenTest, IsPlainTextAgreesWithWhatPrintingDoes) {
  for (size_t length : {1, 7, 8, 9, 31, 46}) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        for (char neighbour : {'A', ' ', '\0', '\x7F', '\xFF'}) {
          std::string text(length, neighbour);
          text[at] = static_cast<char>(byte);
          Screen screen;
          screen.Locate(3, 1);
          screen.PrintText(text);
          bool copied = screen.Row(3).substr(0, length) == text && screen.CursorRow() == 3 &&
                        screen.CursorColumn() == static_cast<int>(length) + 1 &&
                        screen.BellCount() == 0;
          ASSERT_EQ(IsPlainText(text), copied)
              << "length " << length << " byte " << byte << " at " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace usermaint
