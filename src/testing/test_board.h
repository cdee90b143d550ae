// A harness that drives a whole run on a board held in memory, with the checks of the screen
// it leaves. The bytes of the board come from board_bytes.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "context/run_context.h"
#include "run/run_driver.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"

namespace usermaint::testing {

// A whole run on a board in memory. The files go into `fs` before Run; afterwards the files,
// the screen as the run left it and the run's context are there to be looked at. A fault hook
// set on `fs` before Run may use `ctx`, which exists from the run's start.
class FakeBoard {
 public:
  explicit FakeBoard(ClockReading now) : clock(now) {}

  // Runs once on the files as they are, with a new context.
  RunOutcome Run();
  // Writes config.dat from `config`, then runs once.
  RunOutcome Run(const BoardConfig& config);

  // A row of the screen, 1-based.
  std::string Row(int row) const;
  // The screen holds exactly these rows (1-based) and blanks elsewhere.
  void ExpectScreen(const std::vector<std::pair<int, std::string>>& rows) const;
  void ExpectCursor(int row, int column) const;

  FakeFileSystem fs;
  FixedClock clock;
  NoStopSignal stop;
  std::optional<int> max_blank;  // given to every run's context
  std::vector<ChangeWatcher*> watchers;  // given to every run's context
  std::unique_ptr<RunContext> ctx;
};

}  // namespace usermaint::testing
