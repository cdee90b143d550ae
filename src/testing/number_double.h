// A number as the scanner holds it, as the nearest double: for tests that give the value a
// text reads as in the plain form of a real number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/number_scan.h"

namespace usermaint::testing {

// The nearest double (infinite far beyond its range, 0 far below it), as strtod gives it.
inline double DoubleOf(const NumberValue& value) {
  if (value.digits.empty()) return 0;
  int64_t power = value.point - static_cast<int64_t>(value.digits.size());
  power = std::clamp<int64_t>(power, -100'000, 100'000);
  std::string text = value.digits + "e" + std::to_string(power);
  double magnitude = std::strtod(text.c_str(), nullptr);
  return value.negative ? -magnitude : magnitude;
}

}  // namespace usermaint::testing
