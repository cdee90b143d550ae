/*
 * Runs the display against a screen model and a simulated terminal. Printing on screen_ notifies
 * display_, which draws through ansi_; the bytes that come out are both kept in output_ and fed to
 * terminal_. The tests advance clock_ by hand, so they decide which change finds a frame due. They
 * then compare the terminal's cells and cursor with the model, or count writes, glyphs and bells.
 */
#include "screen/terminal.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/ansi_display.h"
#include "screen/cp437.h"
#include "screen/screen.h"
#include "testing/fake_env.h"
#include "testing/fake_terminal.h"

namespace usermaint {
namespace {

// The byte in a cell (1-based).
unsigned char CellOf(const Screen& screen, int row, int column) {
  return static_cast<unsigned char>(screen.Row(row)[column - 1]);
}

using namespace std::string_literals;

// Decodes the one UTF-8 sequence of a glyph. The mask keeps the payload bits of the lead byte: for
// E2 96 88, extra is 2, the lead gives 2, and the two following bytes make it 0x96 and then
// 0x2588. The glyph must be well formed and not empty, as nothing is checked here.
char32_t GlyphOf(unsigned char byte) {
  std::string_view glyph = Cp437Glyph(byte);
  unsigned char lead = static_cast<unsigned char>(glyph[0]);
  int extra = glyph.size() - 1;
  char32_t code = extra == 0 ? lead : lead & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) code = (code << 6) | (glyph[k] & 0x3f);
  return code;
}

class TerminalDisplayTest : public ::testing::Test {
 protected:
  TerminalDisplayTest()
      : ansi_([this](std::string_view bytes) {
          output_ += bytes;
          terminal_.Feed(bytes);
        }),
        display_(screen_, clock_, ansi_) {
    screen_.SetObserver(&display_);
  }

  // The terminal shows what the model holds, cursor included.
  void ExpectTerminalShowsScreen() {
    // Counts each wrong cell but describes just the first five, so a badly broken frame stays
    // readable.
    int wrong = 0;
    for (int row = 1; row <= Screen::kRows; ++row)
      for (int column = 1; column <= Screen::kColumns; ++column)
        if (terminal_.At(row, column) != GlyphOf(CellOf(screen_, row, column)) && wrong++ < 5)
          ADD_FAILURE() << "cell " << row << "," << column << " shows U+" << std::hex
                        << static_cast<uint32_t>(terminal_.At(row, column)) << " for byte "
                        << std::dec << int(CellOf(screen_, row, column));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(terminal_.Row(), screen_.CursorRow());
    // After a character in column 80 the model's cursor may stand past the edge, where a terminal
    // has no column to show it.
    EXPECT_EQ(terminal_.Column(), std::min(screen_.CursorColumn(), Screen::kColumns));
  }

  void ExpectNoFaults() {
    for (const std::string& fault : terminal_.Faults()) ADD_FAILURE() << fault;
  }

  // The order of these members matters, since it is the order of construction: the sink of ansi_
  // writes to terminal_ and output_, and display_ is built from screen_, clock_ and ansi_.
  Screen screen_;
  testing::FixedClock clock_;
  testing::FakeTerminal terminal_;
  std::string output_;
  AnsiDisplay ansi_;
  TerminalDisplay display_;
};

TEST_F(TerminalDisplayTest, SendsNothingBeforeTheFirstClearScreen) {
  screen_.PrintLine("banner");
  // Enough time passes for a frame, and Finish below does not look at the clock, so it is only the
  // missing clear that holds the output back.
  clock_.Advance(1000);
  screen_.Locate(5, 5);
  screen_.PrintText("\a more");
  clock_.Advance(1000);
  display_.Finish();
  EXPECT_EQ(output_, "");
}

TEST_F(TerminalDisplayTest, FirstClearScreenErasesTheTerminalAndLaterOnesDoNot) {
  screen_.ClearScreen();
  EXPECT_EQ(terminal_.Clears(), 1);
  EXPECT_EQ(terminal_.Row(), 1);
  EXPECT_EQ(terminal_.Column(), 1);
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(terminal_.At(row, column), U' ');

  screen_.Locate(3, 3);
  screen_.PrintText("text");
  clock_.Advance(100);
  screen_.ClearScreen();
  clock_.Advance(100);
  display_.Finish();
  EXPECT_EQ(terminal_.Clears(), 1);  // the second clear is drawn as changed cells
  ExpectTerminalShowsScreen();
  ExpectNoFaults();
}

TEST_F(TerminalDisplayTest, DrawsAtMostOneFrameEach33Milliseconds) {
  screen_.ClearScreen();
  int writes = terminal_.Writes();
  clock_.Advance(10);
  screen_.PrintText("A");
  clock_.Advance(22);  // 32 ms since the clear
  screen_.PrintText("B");
  EXPECT_EQ(terminal_.Writes(), writes);
  clock_.Advance(1);  // 33 ms
  screen_.PrintText("C");
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  ExpectTerminalShowsScreen();

  // The next interval runs from the frame at 33 ms, not from the clear: D at 65 ms has to wait,
  // and E at 66 ms sends both.
  clock_.Advance(32);
  screen_.PrintText("D");
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  EXPECT_EQ(terminal_.At(1, 4), U' ');
  clock_.Advance(1);
  screen_.PrintText("E");
  EXPECT_EQ(terminal_.Writes(), writes + 2);
  ExpectTerminalShowsScreen();
  ExpectNoFaults();
}

TEST_F(TerminalDisplayTest, ManyChangesInOneFrameCostOneWrite) {
  screen_.ClearScreen();
  int writes = terminal_.Writes();
  // The clock stands still here, so no line finds a frame due. The frame at 33 ms compares only
  // the final rows with what was sent, however many lines went by.
  for (int i = 0; i < 1000; ++i) screen_.PrintLine("line " + std::to_string(i));
  EXPECT_EQ(terminal_.Writes(), writes);
  clock_.Advance(33);
  screen_.PrintLine("last");
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  ExpectTerminalShowsScreen();
}

TEST_F(TerminalDisplayTest, SendsOnlyTheCellsThatChanged) {
  screen_.ClearScreen();
  // Rows 1 to 24 get the letters B to Y, so the z printed later differs from what its cell holds.
  for (int row = 1; row <= 24; ++row) {
    screen_.Locate(row, 1);
    screen_.PrintText(std::string(80, static_cast<char>('A' + row)));
  }
  clock_.Advance(100);
  display_.Finish();
  ExpectTerminalShowsScreen();

  screen_.Locate(12, 40);
  clock_.Advance(100);
  screen_.PrintText("z");
  EXPECT_EQ(terminal_.GlyphsInLastWrite(), 1);
  EXPECT_EQ(terminal_.At(12, 40), U'z');
  ExpectTerminalShowsScreen();

  // Rewriting cells with what they already hold sends no glyph.
  screen_.Locate(5, 1);
  clock_.Advance(100);
  screen_.PrintText(std::string(80, static_cast<char>('A' + 5)));
  // A frame still goes out, for the cursor. Had none been written, this would still count the one
  // glyph of the z.
  EXPECT_EQ(terminal_.GlyphsInLastWrite(), 0);
  ExpectTerminalShowsScreen();
  ExpectNoFaults();
}

// Paints one text at a place, as a pass that holds its rows back does.
class DeferredText : public DeferredOutput {
 public:
  // Reads row and text when it is called, not when it is deferred, so a test can change both while
  // the output is held.
  void Paint(Screen& screen) noexcept override {
    ++paints;
    screen.Locate(row, 10);
    screen.PrintText(text);
  }
  int row = 1;
  std::string text;
  int paints = 0;
};

// A frame shows held output as if it had been printed; a frame that does not fall due
// paints nothing.
TEST_F(TerminalDisplayTest, AFrameShowsDeferredOutput) {
  screen_.ClearScreen();
  DeferredText held;
  held.row = 10;
  held.text = "held back";
  int writes = terminal_.Writes();
  clock_.Advance(5);
  screen_.Defer(held);
  EXPECT_EQ(terminal_.Writes(), writes);
  EXPECT_EQ(held.paints, 0);
  held.text = "held back, then changed";
  // Now 45 ms after the clear, a frame is due. Two Defer calls lead to one Paint, with the newer
  // text: 23 characters from column 10, which puts the last d in column 32.
  clock_.Advance(40);
  screen_.Defer(held);
  EXPECT_EQ(held.paints, 1);
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  EXPECT_EQ(terminal_.At(10, 32), U'd');
  ExpectTerminalShowsScreen();

  held.row = 11;
  held.text = "at the end";
  // Only 5 ms after the last frame, Defer draws nothing; the second Paint comes from Finish, which
  // settles the screen before it compares cells.
  clock_.Advance(5);
  screen_.Defer(held);
  display_.Finish();
  EXPECT_EQ(held.paints, 2);
  EXPECT_EQ(terminal_.At(11, 10), U'a');
  ExpectTerminalShowsScreen();
  ExpectNoFaults();
}

TEST_F(TerminalDisplayTest, FinishDrawsWhatIsLeftAndPlacesTheCursor) {
  screen_.ClearScreen();
  clock_.Advance(5);
  screen_.Locate(10, 10);
  screen_.PrintText("not yet drawn");
  EXPECT_EQ(terminal_.At(10, 10), U' ');
  display_.Finish();
  ExpectTerminalShowsScreen();
  EXPECT_EQ(terminal_.Row(), 10);
  // The 13 characters printed from column 10 leave the cursor in column 23.
  EXPECT_EQ(terminal_.Column(), 23);
  ExpectNoFaults();
}

TEST_F(TerminalDisplayTest, FinishPlacesTheCursorMovedAfterTheLastOutput) {
  // As the corrupted-configuration message does: two lines, then the cursor to row 22.
  screen_.ClearScreen();
  screen_.Locate(5, 5);
  screen_.PrintLine("first");
  clock_.Advance(100);
  screen_.Locate(6, 5);
  screen_.PrintLine("second");
  // Printing "second" used up the frame that was due, and a move only marks the display dirty, so
  // it is left to Finish to send the new position.
  screen_.Locate(22, 1);
  display_.Finish();
  ExpectTerminalShowsScreen();
  EXPECT_EQ(terminal_.Row(), 22);
  EXPECT_EQ(terminal_.Column(), 1);
}

TEST_F(TerminalDisplayTest, CursorPastColumn80IsShownInColumn80) {
  screen_.ClearScreen();
  screen_.Locate(7, 71);
  screen_.PrintText("0123456789");
  display_.Finish();
  EXPECT_EQ(terminal_.Row(), 7);
  EXPECT_EQ(terminal_.Column(), 80);
  ExpectTerminalShowsScreen();
  ExpectNoFaults();
}

TEST_F(TerminalDisplayTest, ABellByteRingsOnce) {
  screen_.ClearScreen();
  clock_.Advance(100);
  screen_.PrintText("\a");
  EXPECT_EQ(terminal_.Bells(), 1);
  clock_.Advance(100);
  screen_.PrintText("x");
  display_.Finish();
  EXPECT_EQ(terminal_.Bells(), 1);

  // A bell inside a throttled frame rings when that frame is drawn, once.
  clock_.Advance(100);
  screen_.PrintText("y");
  clock_.Advance(1);
  screen_.PrintText("\a");
  EXPECT_EQ(terminal_.Bells(), 1);
  display_.Finish();
  EXPECT_EQ(terminal_.Bells(), 2);
  // Nothing is dirty any more, so this call returns before it compares the bell counts.
  display_.Finish();
  EXPECT_EQ(terminal_.Bells(), 2);
  ExpectNoFaults();
}

TEST_F(TerminalDisplayTest, NoScreenByteReachesTheTerminalAsAControlCode) {
  // The hostile literal below is split where a hex escape meets a character that is also a hex
  // digit: \x1bc would be read as a single escape, not as ESC and the letter c.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // Sequences a hostile name or path might hold.
  const std::string hostile =
      "\x1b[2J\x1b]0;title\a\x1b[?25l\x1b"
      "c\x9b"
      "31m\x90q\x9c";
  screen_.ClearScreen();
  // A fixed seed makes each run print the same texts at the same places. The result is taken from
  // the upper 16 bits because the low bits of such a generator repeat quickly; the lowest one
  // merely alternates.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int frames_checked = 0;
  // A frame shows the whole model as it stands.
  auto check_any_frame = [&](int writes_before) {
    // Without a new write the terminal rightly lags behind the model, so there is nothing to
    // compare.
    if (terminal_.Writes() == writes_before) return;
    ExpectTerminalShowsScreen();
    ++frames_checked;
  };
  for (int i = 0; i < 200; ++i) {
    int writes = terminal_.Writes();
    screen_.Locate(1 + next(25), 1 + next(80));
    check_any_frame(writes);
    // Each step is 0 or 20 ms and a frame needs 33, so at least two long steps lie between frames:
    // some prints are drawn and others are held.
    clock_.Advance(next(2) * 20);
    std::string text = i % 3 == 0 ? hostile : every_byte.substr(next(256)) + every_byte;
    writes = terminal_.Writes();
    screen_.PrintText(text);
    check_any_frame(writes);
    clock_.Advance(next(2) * 20);
  }
  display_.Finish();
  ExpectTerminalShowsScreen();
  // Guards against a run in which hardly a frame fell due and the comparisons above were skipped.
  EXPECT_GT(frames_checked, 10);
  ExpectNoFaults();
  // ESC and BEL are let through because the display sends them itself, for its sequences and the
  // bell. Line ends are not, as rows are reached by moving the cursor.
  for (unsigned char b : output_) {
    if (b < 0x20) {
      EXPECT_TRUE(b == 0x1b || b == 0x07) << "byte " << int(b);
    }
  }
  // DEL lies above 0x20, so the loop does not catch it.
  EXPECT_EQ(output_.find('\x7f'), std::string::npos);
}

}  // namespace
}  // namespace usermaint
