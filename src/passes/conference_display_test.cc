#include "passes/conference_display.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/board_bytes.h"

namespace usermaint {
namespace {

using testing::Padded;

// Notes each change it hears of, as a terminal display does before it decides to draw.
class CountingObserver : public ScreenObserver {
 public:
  void OnClear() override { ++changes; }
  void OnChange() override { ++changes; }
  void OnCursorMove() override { ++changes; }
  int changes = 0;
};

// The progress line of a search through a file, at column 10 of `row`, literally.
void ShowProgress(Screen& screen, int row, const std::string& path, int64_t record, int64_t count) {
  screen.Locate(row, 10);
  screen.PrintLine("Processing record      of      in file " + path);
  screen.Locate(row, 27);
  screen.PrintNumberLine(record);
  screen.Locate(row, 35);
  screen.PrintNumberLine(count);
}

// How far a record's display goes: every record shows its progress; a named one the search
// and its result (a search that does not find the name goes through every main record); a
// found one the user updated. A display may also stop early, as one whose search fails does.
struct Step {
  enum { kProgress, kSearching, kSearched, kUpdated } upto;
  std::string name;
  int64_t last;
};

// Every record's display shown output by output, as a record-by-record search shows it.
void ShowEagerly(Screen& screen, const std::string& path, const std::string& user_file, int64_t r,
                 int64_t n, const Step& step, int64_t count) {
  screen.Locate(10, 10);
  screen.PrintLine(std::string(69, ' '));
  ShowProgress(screen, 10, path, r, n);
  if (step.upto == Step::kProgress) return;
  screen.Locate(14, 10);
  screen.PrintLine("Searching for: " + step.name);
  if (step.upto == Step::kSearching) return;
  int64_t last = step.upto == Step::kSearched ? count : step.last;
  for (int64_t m = 1; m <= last; ++m) ShowProgress(screen, 12, user_file, m, count);
  if (step.upto == Step::kSearched) return;
  screen.Locate(16, 10);
  screen.PrintLine("Last user updated: " + step.name);
}

void ShowDeferred(ConferenceDisplay& display, int64_t r, const Step& step, int64_t count) {
  display.Progress(r);
  if (step.upto == Step::kProgress) return;
  display.Searching(step.name);
  if (step.upto == Step::kSearching) return;
  if (step.upto == Step::kSearched) {
    display.NotFound(count, IsPlainText(step.name));
    return;
  }
  display.Found(step.last, count, IsPlainText(step.name));
}

void ExpectSameScreen(const Screen& held, const Screen& eager) {
  for (int row = 1; row <= Screen::kRows; ++row)
    ASSERT_EQ(held.Row(row), eager.Row(row)) << "row " << row;
  ASSERT_EQ(held.CursorRow(), eager.CursorRow());
  ASSERT_EQ(held.CursorColumn(), eager.CursorColumn());
  ASSERT_EQ(held.BellCount(), eager.BellCount());
  ASSERT_EQ(held.ScrollCount(), eager.ScrollCount());
}

const std::vector<std::string> kPaths = {
    "conf.dat",
    std::string(30, 'd'),                        // the label reaches column 78
    std::string(32, 'd'),                        // the label ends in column 80
    std::string(33, 'd'),                        // one byte too long: the fit rule moves it
    "/srv/board/conferences/long/a/b/conf.dat",  // wraps onto the next row
    "bell\x07.dat",
    "tab\x09and\x0B"
    "home.dat",
    "a\x1C\x1D\x1E\x1Fmoves.dat",
    "scrolls" + std::string(14, '\n'),
    std::string(1100, 'p'),  // plain, but wraps down past row 24: scrolls
    "clears\x0C.dat",
};

const std::vector<std::string> kNames = {
    Padded("ALICE", 31),
    Padded("bob", 31),
    std::string(31, 'Z'),
    std::string(1, '\0') + std::string(30, ' '),
    Padded("RINGS\x07", 31),
    Padded("\x0A\x0D\x07"
           "EVE\x0B\x09TAB",
           31),
    Padded("\x0C\x1C\x1D\x1E\x1F"
           "ZED",
           31),
    Padded(std::string(13, '\n') + "DROP", 31),
};

// Held and shown at once, the screens agree at every record a terminal frame could fall on,
// and at the end of the file, for every mix of plain and hostile texts.
TEST(ConferenceDisplay, EveryFrameAndTheEndAgreeWithShowingEveryRecord) {
  std::mt19937 random(2024);
  auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int board = 0; board < 400; ++board) {
    SCOPED_TRACE(board);
    const std::string& path = kPaths[below(kPaths.size())];
    const std::string& user_file = kPaths[below(kPaths.size())];
    const int64_t count = std::vector<int64_t>{0, 1, 9, 10, 120}[below(5)];
    const int64_t n = 1 + static_cast<int64_t>(below(40));
    const bool hostile_names = below(3) == 0;
    const size_t frame_odds = 1 + below(8);  // a frame after one record in this many

    Screen eager;
    Screen held;
    CountingObserver observer;
    held.SetObserver(&observer);
    for (Screen* screen : {&eager, &held}) {
      screen->ClearScreen();
      screen->PrintLine("banner");
    }
    {
      ConferenceDisplay display(held, path, user_file, n);
      for (int64_t r = 1; r <= n; ++r) {
        Step step{static_cast<decltype(Step::upto)>(below(4)),
                  kNames[below(hostile_names ? kNames.size() : 4)],
                  count < 1 ? count : 1 + static_cast<int64_t>(below(static_cast<size_t>(count)))};
        ShowEagerly(eager, path, user_file, r, n, step, count);
        int changes = observer.changes;
        {
          Screen::Batch batch(held);
          ShowDeferred(display, r, step, count);
        }
        ASSERT_GT(observer.changes, changes) << "record " << r << " unseen by a display";
        if (below(frame_odds) == 0) {
          held.Settle();  // what a terminal display does before it draws
          ExpectSameScreen(held, eager);
        }
      }
    }
    ExpectSameScreen(held, eager);  // the cells themselves, no Settle first: all is painted
  }
}

// Output of any other kind comes after what the display holds.
TEST(ConferenceDisplay, OtherOutputPaintsWhatIsDeferredFirst) {
  Screen eager;
  Screen held;
  ConferenceDisplay display(held, "conf.dat", "users.dat", 5);
  Step step{Step::kUpdated, Padded("ALICE", 31), 3};
  for (int64_t r = 1; r <= 2; ++r) {
    ShowEagerly(eager, "conf.dat", "users.dat", r, 5, step, 7);
    ShowDeferred(display, r, step, 7);
  }
  bool painted = true;  // the cells as they are, no Settle first
  for (int row = 1; row <= Screen::kRows; ++row) painted &= held.Row(row) == eager.Row(row);
  EXPECT_FALSE(painted) << "the display has deferred nothing";
  for (Screen* screen : {&eager, &held}) {
    screen->Locate(14, 20);
    screen->PrintText("over");
  }
  ExpectSameScreen(held, eager);
}

}  // namespace
}  // namespace usermaint
