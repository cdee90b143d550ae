/*
 * Checks the display end to end: a real Screen notifies a real TerminalDisplay, whose bytes go
 * both into a string and into a small terminal emulator. The tests then compare the emulator's
 * cells and cursor with the model, or count its writes, glyphs and bells. Time passes only through
 * the clock's Advance, so a test decides exactly which output falls due as a frame. Between frames
 * the emulator may lag behind the model, so the two are compared after a frame or after Finish.
 */
#include "screen/terminal.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "screen/cp437.h"
#include "screen/screen.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

// The byte in a cell (1-based).
unsigned char CellOf(const Screen& screen, int row, int column) {
  return static_cast<unsigned char>(screen.Row(row)[column - 1]);
}

using namespace std::string_literals;

// A 25 x 80 terminal that understands exactly what a display may send: cursor moves
// (ESC [ row ; column H, ESC [ H), the erase ESC [ 2 J, BEL, and UTF-8 glyphs. Anything else
// (another control code, an unknown sequence, a glyph past column 80) is recorded as a fault.
class FakeTerminal {
 public:
  static constexpr char32_t kUnknown = U'?';  // what the terminal showed before the run

  // Starting from a mark other than a blank shows whether the erase was really sent.
  FakeTerminal() {
    for (auto& row : cells_) row.fill(kUnknown);
  }

  void Feed(std::string_view bytes) {
    // One call is one write by the display, so this counts the initial erase and the frames.
    ++writes_;
    glyphs_in_last_write_ = 0;
    for (size_t i = 0; i < bytes.size();) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        // Sequence and Glyph return the index after what they consumed, at least one byte on even
        // after a fault, so the loop ends.
        i = Sequence(bytes, i);
      } else if (b == 0x07) {
        ++bells_;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        Fault("control byte " + std::to_string(b));
        ++i;
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  char32_t At(int row, int column) const { return cells_[row - 1][column - 1]; }
  int Row() const { return row_; }
  int Column() const { return column_; }
  int Bells() const { return bells_; }
  int Writes() const { return writes_; }
  int GlyphsInLastWrite() const { return glyphs_in_last_write_; }
  int Clears() const { return clears_; }
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  void Fault(std::string what) { faults_.push_back(std::move(what)); }

  // Parses one sequence from the ESC at `i`. For ESC [ 12 ; 40 H the parameters become {12, 40},
  // the cursor goes to row 12, column 40, and the index after the H is returned.
  size_t Sequence(std::string_view bytes, size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      Fault("ESC not starting a control sequence");
      return i + 1;
    }
    size_t j = i + 2;
    // One zero is there from the start so that the first digit has a number to extend; `any` tells
    // ESC [ H, which means home, from a move with numbers.
    std::vector<int> params{0};
    bool any = false;
    while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
      if (bytes[j] == ';')
        params.push_back(0);
      else
        params.back() = params.back() * 10 + (bytes[j] - '0'), any = true;
      ++j;
    }
    if (j >= bytes.size()) {
      Fault("unfinished sequence");
      return j;
    }
    char final = bytes[j];
    if (final == 'H' && (!any || params.size() == 2)) {
      row_ = any ? params[0] : 1;
      column_ = any ? params[1] : 1;
      if (row_ < 1 || row_ > 25 || column_ < 1 || column_ > 80)
        Fault("cursor moved off the screen");
    } else if (final == 'J' && params.size() == 1 && params[0] == 2) {
      for (auto& row : cells_) row.fill(U' ');
      ++clears_;
    } else {
      Fault("unexpected sequence " + std::string(bytes.substr(i + 1, j - i)));
    }
    return j + 1;
  }

  size_t Glyph(std::string_view bytes, size_t i) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the number of continuation bytes; 0x80 to 0xBF cannot lead and yields
    // -1.
    int extra = lead < 0x80 ? 0 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
    // The test for a negative `extra` must come first, because adding it to the unsigned index
    // would wrap around.
    if (extra < 0 || i + extra >= bytes.size()) {
      Fault("malformed UTF-8");
      return i + 1;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // more bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    char32_t code = extra == 0 ? lead : lead & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (bytes[i + k] & 0x3f);
    // Some terminals obey these codes even when they arrive as well-formed UTF-8, so decoding
    // alone is not enough.
    if (code >= 0x80 && code <= 0x9f) Fault("C1 control code");
    // Writing column 80 leaves column_ at 81. There is no wrapping here, so the display has to
    // send a cursor move before it writes another glyph.
    if (column_ > 80) {
      Fault("glyph past column 80");
    } else {
      cells_[row_ - 1][column_ - 1] = code;
      ++column_;
    }
    ++glyphs_in_last_write_;
    return i + extra + 1;
  }

  std::array<std::array<char32_t, 80>, 25> cells_;
  int row_ = 1;
  int column_ = 1;
  int bells_ = 0;
  int writes_ = 0;
  int clears_ = 0;
  int glyphs_in_last_write_ = 0;
  std::vector<std::string> faults_;
};

// Decodes the table's glyph the way FakeTerminal does. The display uses the same table, so
// comparisons test which byte reached which cell, not the table's contents.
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
  // The writer reaches output_ and terminal_ through `this`; both are declared before display_, so
  // they exist before it and outlive it.
  TerminalDisplayTest()
      : display_(screen_, clock_, [this](std::string_view bytes) {
          output_ += bytes;
          terminal_.Feed(bytes);
        }) {
    screen_.SetObserver(&display_);
  }

  // The terminal shows what the model holds, cursor included.
  void ExpectTerminalShowsScreen() {
    // Counts all wrong cells but describes only the first five, so that a shifted picture does not
    // flood the log with up to 2000 messages.
    int wrong = 0;
    for (int row = 1; row <= Screen::kRows; ++row)
      for (int column = 1; column <= Screen::kColumns; ++column)
        if (terminal_.At(row, column) != GlyphOf(CellOf(screen_, row, column)) && wrong++ < 5)
          ADD_FAILURE() << "cell " << row << "," << column << " shows U+" << std::hex
                        << static_cast<uint32_t>(terminal_.At(row, column)) << " for byte "
                        << std::dec << int(CellOf(screen_, row, column));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(terminal_.Row(), screen_.CursorRow());
    // The model may stand at column 81 after a full row; the terminal is then expected at 80.
    EXPECT_EQ(terminal_.Column(), std::min(screen_.CursorColumn(), Screen::kColumns));
  }

  void ExpectNoFaults() {
    for (const std::string& fault : terminal_.Faults()) ADD_FAILURE() << fault;
  }

  Screen screen_;
  testing::FixedClock clock_;
  FakeTerminal terminal_;
  std::string output_;
  TerminalDisplay display_;
};

// The waits are far longer than a frame, so it is the missing clear, not the frame limit, that
// keeps the output empty. Finish has to respect that as well.
TEST_F(TerminalDisplayTest, SendsNothingBeforeTheFirstClearScreen) {
  screen_.PrintLine("banner");
  clock_.Advance(1000);
  screen_.Locate(5, 5);
  screen_.PrintText("\a more");
  clock_.Advance(1000);
  display_.Finish();
  EXPECT_EQ(output_, "");
}

// The blanks checked first can come only from the erase, as the emulator began with another mark
// and no frame is due yet.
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
  // The erase was a write too, so the counts are taken relative to it.
  int writes = terminal_.Writes();
  clock_.Advance(10);
  screen_.PrintText("A");
  clock_.Advance(22);  // 32 ms since the clear
  screen_.PrintText("B");
  EXPECT_EQ(terminal_.Writes(), writes);
  // The limit is inclusive: at exactly 33 ms the frame is due, and it carries A and B along with
  // C.
  clock_.Advance(1);  // 33 ms
  screen_.PrintText("C");
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  ExpectTerminalShowsScreen();

  clock_.Advance(32);
  screen_.PrintText("D");
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  // The model already holds D, but only 32 ms have passed since the last frame, so the terminal
  // still shows a blank.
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
  // The clock stands still while the screen scrolls hundreds of times; the frame that follows
  // sends the final picture, not the steps in between.
  for (int i = 0; i < 1000; ++i) screen_.PrintLine("line " + std::to_string(i));
  EXPECT_EQ(terminal_.Writes(), writes);
  clock_.Advance(33);
  screen_.PrintLine("last");
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  ExpectTerminalShowsScreen();
}

// Rows 1 to 24 are filled with B to Y and drawn, which gives the later frames a known picture to
// differ from.
TEST_F(TerminalDisplayTest, SendsOnlyTheCellsThatChanged) {
  screen_.ClearScreen();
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
  // Row 12 held M throughout, so the z is the single difference.
  EXPECT_EQ(terminal_.GlyphsInLastWrite(), 1);
  EXPECT_EQ(terminal_.At(12, 40), U'z');
  ExpectTerminalShowsScreen();

  // Rewriting cells with what they already hold sends no glyph.
  screen_.Locate(5, 1);
  clock_.Advance(100);
  screen_.PrintText(std::string(80, static_cast<char>('A' + 5)));
  // The frame is still written, since the output marked it dirty, but it holds just the cursor
  // move.
  EXPECT_EQ(terminal_.GlyphsInLastWrite(), 0);
  ExpectTerminalShowsScreen();
  ExpectNoFaults();
}

// Paints one text at a place, as a pass that holds its rows back does.
class HeldText : public HeldOutput {
 public:
  // Runs when the screen is settled for a frame. It prints the text as it is at that moment, and
  // `paints` shows how often that happened.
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
TEST_F(TerminalDisplayTest, AFrameShowsHeldOutput) {
  screen_.ClearScreen();
  HeldText held;
  held.row = 10;
  held.text = "held back";
  int writes = terminal_.Writes();
  clock_.Advance(5);
  screen_.Hold(held);
  EXPECT_EQ(terminal_.Writes(), writes);
  EXPECT_EQ(held.paints, 0);
  held.text = "held back, then changed";
  clock_.Advance(40);
  // Now 45 ms have passed since the clear, so this call makes a frame due and the earlier wording
  // is never painted.
  screen_.Hold(held);
  EXPECT_EQ(held.paints, 1);
  EXPECT_EQ(terminal_.Writes(), writes + 1);
  // The 23 characters starting in column 10 end in column 32, so this cell proves that the longer
  // text was used.
  EXPECT_EQ(terminal_.At(10, 32), U'd');
  ExpectTerminalShowsScreen();

  held.row = 11;
  held.text = "at the end";
  clock_.Advance(5);
  screen_.Hold(held);
  // Only 5 ms have passed since the last frame; Finish ignores the limit and paints the held text
  // anyway.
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
  // 13 characters from column 10 leave the cursor in column 23.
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
  // The frame was drawn while "second" was printed and no time passes afterwards, so this move is
  // left for Finish. It must count as a change even though no cell differs.
  screen_.Locate(22, 1);
  display_.Finish();
  ExpectTerminalShowsScreen();
  EXPECT_EQ(terminal_.Row(), 22);
  EXPECT_EQ(terminal_.Column(), 1);
}

TEST_F(TerminalDisplayTest, CursorPastColumn80IsShownInColumn80) {
  screen_.ClearScreen();
  screen_.Locate(7, 71);
  // Ten characters from column 71 fill the row and leave the model's cursor at 81.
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
  // This frame is due and has output, but the bell count has not moved since the last one, so it
  // stays silent.
  screen_.PrintText("x");
  display_.Finish();
  EXPECT_EQ(terminal_.Bells(), 1);

  // A bell inside a throttled frame rings when that frame is drawn, once.
  clock_.Advance(100);
  // This draws a frame, so the bell 1 ms later falls inside the limit and has to wait.
  screen_.PrintText("y");
  clock_.Advance(1);
  screen_.PrintText("\a");
  EXPECT_EQ(terminal_.Bells(), 1);
  display_.Finish();
  EXPECT_EQ(terminal_.Bells(), 2);
  // Nothing has changed since the previous Finish, so this one writes nothing at all.
  display_.Finish();
  EXPECT_EQ(terminal_.Bells(), 2);
  ExpectNoFaults();
}

// Prints all 256 byte values and texts made of escape sequences at scattered places, then checks
// both the picture and the raw bytes sent.
TEST_F(TerminalDisplayTest, NoScreenByteReachesTheTerminalAsAControlCode) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // Sequences a hostile name or path might hold.
  const std::string hostile =
      "\x1b[2J\x1b]0;title\a\x1b[?25l\x1b"
      "c\x9b"
      "31m\x90q\x9c";
  screen_.ClearScreen();
  // A fixed seed makes a failure repeatable. The result is taken from the upper bits, because the
  // low bits of such a generator repeat after few steps.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int frames_checked = 0;
  // A frame shows the whole model as it stands.
  auto check_any_frame = [&](int writes_before) {
    // Without a new write the terminal may rightly be behind the model, so there is nothing to
    // compare.
    if (terminal_.Writes() == writes_before) return;
    ExpectTerminalShowsScreen();
    ++frames_checked;
  };
  for (int i = 0; i < 200; ++i) {
    int writes = terminal_.Writes();
    screen_.Locate(1 + next(25), 1 + next(80));
    check_any_frame(writes);
    // Waits of 0 or 20 ms before and after printing make some outputs fall due and leave others to
    // gather.
    clock_.Advance(next(2) * 20);
    // A random tail of the table comes before the whole table, so the text has 257 to 512 bytes
    // and a given byte lands in different columns from round to round.
    std::string text = i % 3 == 0 ? hostile : every_byte.substr(next(256)) + every_byte;
    writes = terminal_.Writes();
    screen_.PrintText(text);
    check_any_frame(writes);
    clock_.Advance(next(2) * 20);
  }
  display_.Finish();
  ExpectTerminalShowsScreen();
  // Guards against passing without having compared enough frames along the way.
  EXPECT_GT(frames_checked, 10);
  ExpectNoFaults();
  // ESC and BEL are the only control bytes the display sends on its own account. Stray bytes from
  // 0x80 up are caught by the emulator as malformed UTF-8.
  for (unsigned char b : output_) {
    if (b < 0x20) {
      EXPECT_TRUE(b == 0x1b || b == 0x07) << "byte " << int(b);
    }
  }
  // DEL lies above 0x20, so the loop does not cover it.
  EXPECT_EQ(output_.find('\x7f'), std::string::npos);
}

}  // namespace
}  // namespace usermaint
