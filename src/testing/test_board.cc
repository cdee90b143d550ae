/*
 * Gives each run a fresh context over the same files, clock and stop signal, so changes to those
 * carry over from one run to the next. The screen checks read the latest context and need a Run
 * first.
 */
#include "testing/test_board.h"

#include <gtest/gtest.h>

namespace usermaint::testing {

RunOutcome FakeBoard::Run() {
  ctx = std::make_unique<RunContext>(Env{&fs, &clock, &stop});
  ctx->max_blank = max_blank;
  ctx->watchers = watchers;
  return RunDriver(*ctx);
}

RunOutcome FakeBoard::Run(const BoardConfig& config) {
  fs.Put("config.dat", config.Text());
  return Run();
}

std::string FakeBoard::Row(int row) const { return std::string(ctx->screen.Row(row)); }

void FakeBoard::ExpectScreen(const std::vector<std::pair<int, std::string>>& rows) const {
  for (int row = 1; row <= 25; ++row) {
    std::string expected;
    // The last entry for a row wins; entries outside 1 to 25 are never compared.
    for (const auto& [r, text] : rows)
      if (r == row) expected = text;
    EXPECT_EQ(Row(row), Padded(expected)) << "row " << row;
  }
}

void FakeBoard::ExpectCursor(int row, int column) const {
  EXPECT_EQ(ctx->screen.CursorRow(), row);
  EXPECT_EQ(ctx->screen.CursorColumn(), column);
}

}  // namespace usermaint::testing
