/*
 * Turns date texts and packed two-byte dates into day numbers, and counts days from them to today.
 * Texts are read by position: month at 0, day at 3, year from 6. ReadToday prepares the values
 * that IdleDays compares a last call with.
 */
#include "base/calendar.h"

#include <array>
#include <chrono>

#include "base/number_scan.h"
#include "base/value_text.h"

namespace usermaint {

namespace {
constexpr std::array<int16_t, 12> kMonthOffset = {0,   31,  59,  90,  120, 151,
                                                  181, 212, 243, 273, 304, 334};

// Keeps the low 16 bits, so 32768 becomes -32768 instead of raising an error.
int16_t Wrap(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<int16_t> MonthOffsetOf(int month) {
  if (month < 1 || month > 12) return std::nullopt;
  return kMonthOffset[month - 1];
}

std::optional<int16_t> MonthOffsetOf(std::string_view month_text) {
  if (month_text.size() != 2 || !IsDigit(month_text[0]) || !IsDigit(month_text[1]))
    return std::nullopt;
  return MonthOffsetOf((month_text[0] - '0') * 10 + (month_text[1] - '0'));
}

// Leap days are not counted: 29 February (31 + 29) and 1 March (59 + 1) both give 60.
std::optional<int16_t> DayOfYear(std::string_view date_text) {
  std::optional<int16_t> offset = MonthOffsetOf(date_text.substr(0, 2));
  if (!offset) return std::nullopt;
  int16_t day = ToInteger(TextValue(date_text.substr(3, 2)));
  return Wrap(*offset + day);
}

Today ReadToday(const ClockReading& now) {
  std::string date = DateText(now);
  Today today;
  today.day_of_year = *DayOfYear(date);
  today.year_text = date.substr(8, 2);
  today.year = now.year;
  today.current_year = ToInteger(TextValue(std::string_view(date).substr(6, 4)));
  return today;
}

namespace {
// The year of a two-digit year text on the calendar that starts in 1980.
std::optional<int> CalendarYear(std::string_view year_text) {
  if (year_text.size() != 2 || !IsDigit(year_text[0]) || !IsDigit(year_text[1]))
    return std::nullopt;
  int yy = (year_text[0] - '0') * 10 + (year_text[1] - '0');
  return yy >= 80 ? 1900 + yy : 2000 + yy;
}

// Counts as if the last call fell in the year just before, however long ago it was: 20 December
// (354) to 5 January gives 11 + 5 = 16.
int16_t IdleSinceEarlierYear(std::string_view last_on, const Today& today) {
  return Wrap((365 - *DayOfYear(last_on)) + today.day_of_year);
}
}  // namespace

std::optional<int16_t> IdleDays(std::string_view last_on, const Today& today) {
  // Checked first because the paths below dereference DayOfYear, which is empty for a bad month.
  if (!MonthOffsetOf(last_on.substr(0, 2))) return std::nullopt;
  std::string_view year_text = last_on.substr(6, 2);
  int order = CompareText(today.year_text, year_text);
  if (order > 0) return IdleSinceEarlierYear(last_on, today);
  if (order == 0) return Wrap(today.day_of_year - *DayOfYear(last_on));
  // The year text is greater than this year's: a two-digit year of the 1980s or 1990s seen
  // after 1999, or a last call dated in the future.
  std::optional<int> year = CalendarYear(year_text);
  // In 2024, "99" means 1999 and is counted, while "25" means 2025 and gives no result.
  if (year && *year < today.year) return IdleSinceEarlierYear(last_on, today);
  return std::nullopt;
}

LevelDate DecodeLevelDate(unsigned char first, unsigned char second) {
  LevelDate date;
  date.year = static_cast<int16_t>(1980 + (first >> 1));
  // The month straddles the bytes: 89 and 159 give year 1980 + 44, month 8 + 4 and day 31.
  date.month = static_cast<int16_t>(8 * (first & 1) + (second >> 5));
  date.day = static_cast<int16_t>(second & 31);
  return date;
}

// The month must be 1 to 12, since its offset is dereferenced unchecked.
int16_t ElapsedDays(const LevelDate& date, int16_t current_year, int16_t today_day_of_year) {
  int16_t difference = Wrap(current_year - date.year);
  int16_t years = ToInteger(difference * 365.25);
  return Wrap(years + today_day_of_year - date.day - *MonthOffsetOf(date.month));
}

}  // namespace usermaint
