#include "base/ansi_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/display_contract.h"
#include "testing/fake_terminal.h"

namespace usermaint::testing {
namespace {

// The ANSI form over a terminal in memory, which records every write it takes.
class AnsiForm {
 public:
  Display& display() { return display_; }
  char32_t At(int row, int column) const { return terminal_.At(row, column); }
  int Row() const { return terminal_.Row(); }
  int Column() const { return terminal_.Column(); }
  std::string Unavailable() const { return {}; }
  const FakeTerminal& terminal() const { return terminal_; }
  const std::vector<std::string>& writes() const { return writes_; }

 private:
  FakeTerminal terminal_;
  std::vector<std::string> writes_;
  AnsiDisplay display_{[this](std::string_view text) {
    writes_.emplace_back(text);
    terminal_.Feed(text);
  }};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Ansi, DisplayContract, AnsiForm);

// A frame is one write of the sequences a terminal knows; a Show with nothing drawn writes
// nothing.
TEST(AnsiDisplayTest, AFrameIsOneWriteOfTheSequencesATerminalKnows) {
  AnsiForm form;
  form.display().Show();
  EXPECT_TRUE(form.writes().empty());
  form.display().Erase();
  form.display().Put(2, 3, "ab");
  form.display().Bell();
  form.display().MoveCursor(24, 80);
  form.display().Show();
  ASSERT_EQ(form.writes().size(), 1u);
  EXPECT_EQ(form.writes()[0], "\x1b[H\x1b[2J\x1b[2;3Hab\a\x1b[24;80H");
  EXPECT_EQ(form.terminal().Bells(), 1);
  EXPECT_TRUE(form.terminal().Faults().empty());
  form.display().Show();
  EXPECT_EQ(form.writes().size(), 1u);
}

}  // namespace
}  // namespace usermaint::testing
