// The texts the system shows and logs for numbers, dates and times, and text comparison.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

// A sign position (a blank, or "-" for a negative number), then the digits; no trailing blank.
std::string NumberText(int64_t number);

// The number with its thousands grouped by commas, for reading: 10672 as "10,672", -1234 as
// "-1,234".
std::string GroupedNumber(int64_t number);

// mm-dd-yyyy.
std::string DateText(const ClockReading& now);

// hh:mm:ss, the seconds rounded to the nearest (hundredths of 50 or more round up); the
// carry stops at the hours, so the last half second before midnight shows hour 24.
std::string TimeText(const ClockReading& now);

// yyyy-mm-dd hh:mm:ss, the seconds as read: how the messages of the undo and the check name
// a run of an undo journal, by the moment it started.
std::string RunStartText(const ClockReading& started);

// Byte-wise comparison as unsigned values; the shorter of two equal prefixes is the less.
// Negative, zero or positive.
int CompareText(std::string_view a, std::string_view b);

}  // namespace usermaint
