#include "passes/purge_display.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/board_bytes.h"

namespace usermaint {
namespace {

using testing::Padded;

// Every record's display shown output by output, as a record-by-record purge shows it.
void ShowEagerly(Screen& screen, const std::string& user_file, int64_t k, int64_t n,
                 const std::string* deleted) {
  screen.Locate(10, 10);
  screen.PrintLine("Scanning record       of       in file " + user_file);
  screen.Locate(10, 25);
  screen.PrintNumberLine(k);
  screen.Locate(10, 34);
  screen.PrintNumberLine(n);
  if (!deleted) return;
  screen.Locate(12, 10);
  screen.PrintLine("Deleting " + *deleted + " from file " + user_file);
}

void ExpectSameScreen(const Screen& held, const Screen& eager) {
  for (int row = 1; row <= Screen::kRows; ++row)
    ASSERT_EQ(held.Row(row), eager.Row(row)) << "row " << row;
  ASSERT_EQ(held.CursorRow(), eager.CursorRow());
  ASSERT_EQ(held.CursorColumn(), eager.CursorColumn());
  ASSERT_EQ(held.BellCount(), eager.BellCount());
  ASSERT_EQ(held.ScrollCount(), eager.ScrollCount());
}

// Held and shown at once, the screens agree at every record a terminal frame could fall on
// and at the end of the pass, for plain and hostile paths and names.
TEST(PurgeDisplay, EveryFrameAndTheEndAgreeWithShowingEveryRecord) {
  const std::vector<std::string> paths = {
      "users.dat",
      std::string(20, 'u'),  // the deleting line ends in column 80
      std::string(21, 'u'),  // one byte too long for its row
      std::string(32, 'u'),  // the label ends in column 80
      std::string(33, 'u'),  // the label one byte too long
      "bell\x07.dat",
      "a\x1C\x1D\x1E\x1Fmoves.dat",
      "scrolls" + std::string(14, '\n'),
      std::string(1100, 'p'),  // plain, but wraps down past row 24: scrolls
  };
  const std::vector<std::string> names = {
      Padded("NEWUSER", 31),
      Padded("IDLE USER", 31),
      std::string(31, 'Z'),
      Padded("RINGS\x07", 31),
      Padded("\x0A\x0D\x07"
             "EVE\x0B\x09TAB",
             31),
      Padded(std::string(13, '\n') + "DROP", 31),
  };
  std::mt19937 random(1991);
  auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int board = 0; board < 300; ++board) {
    SCOPED_TRACE(board);
    const std::string& path = paths[below(paths.size())];
    const int64_t n = 1 + static_cast<int64_t>(below(120));
    const bool hostile_names = below(3) == 0;
    const size_t frame_odds = 1 + below(8);
    Screen eager;
    Screen held;
    for (Screen* screen : {&eager, &held}) {
      screen->ClearScreen();
      screen->PrintLine("banner");
    }
    {
      PurgeDisplay display(held, path, n);
      for (int64_t k = 1; k <= n; ++k) {
        const std::string* deleted =
            below(3) == 0 ? &names[below(hostile_names ? names.size() : 3)] : nullptr;
        ShowEagerly(eager, path, k, n, deleted);
        display.Progress(k);
        if (deleted) display.Deleting(*deleted);
        if (below(frame_odds) == 0) {
          held.Settle();  // what a terminal display does before it draws
          ExpectSameScreen(held, eager);
        }
      }
    }
    ExpectSameScreen(held, eager);  // the cells themselves, no Settle first: all is painted
  }
}

}  // namespace
}  // namespace usermaint
