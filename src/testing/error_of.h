// The number of the RunError an operation raises, for the tests of operations that have no
// file of their own (value texts, the number reading and the integer conversion).
#pragma once

#include <gtest/gtest.h>

#include "base/run_error.h"

namespace usermaint::testing {

// Runs `f` and returns the number of the RunError it raises (0 when none), checking that
// the error names no file.
template <typename F>
int ErrorOf(F f) {
  try {
    f();
  } catch (const RunError& e) {
    EXPECT_EQ(e.path(), "");
    return e.number();
  }
  return 0;
}

}  // namespace usermaint::testing
