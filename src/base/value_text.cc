/*
 * Formats numbers and clock readings as fixed-layout texts, and compares texts by bytes. The
 * functions share no state and take their time from the reading passed in, so the same input gives
 * the same text.
 */
#include "base/value_text.h"

#include <cstdio>

namespace usermaint {

std::string NumberText(int64_t number) {
  std::string text = number < 0 ? "-" : " ";
  // Negating in unsigned arithmetic keeps the lowest int64_t defined: its magnitude, 2^63, does
  // not fit the signed type.
  uint64_t magnitude =
      number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  text += std::to_string(magnitude);
  return text;
}

std::string GroupedNumber(int64_t number) {
  uint64_t magnitude =
      number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  std::string digits = std::to_string(magnitude);
  std::string grouped = number < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 10672 at i = 2, three are
    // left, giving 10,672. The test i > 0 prevents a leading comma in 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

namespace {
std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}
}  // namespace

std::string DateText(const ClockReading& now) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", now.year);
  return TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + year;
}

std::string TimeText(const ClockReading& now) {
  // The carry runs upwards: 23:59:59 with 50 hundredths makes 60 seconds, then 60 minutes, then
  // hour 24, shown as 24:00:00.
  int seconds = now.second + (now.hundredths >= 50 ? 1 : 0);
  int minutes = now.minute + seconds / 60;
  int hours = now.hour + minutes / 60;
  return TwoDigits(hours) + ":" + TwoDigits(minutes % 60) + ":" + TwoDigits(seconds % 60);
}

int CompareText(std::string_view a, std::string_view b) { return a.compare(b); }

std::string RunStartText(const ClockReading& started) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", started.year, started.month,
                started.day, started.hour, started.minute, started.second);
  return text;
}

}  // namespace usermaint
