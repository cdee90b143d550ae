// Day counting on a calendar of fixed month lengths and no leap day (days of the year 1 to
// 365): idle days since a last call, the packed level date and the days since it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

// Days before each month of a non-leap year; nullopt for anything but 1 to 12.
std::optional<int16_t> MonthOffsetOf(int month);
// The same for a month text, which must be exactly "01" to "12".
std::optional<int16_t> MonthOffsetOf(std::string_view month_text);

// Day of year of a text with the month at positions 1-2 and the day at 4-5 (a date text
// or a last-call text); nullopt when the month text is not one of "01" to "12". The day
// text is read as a number; a type mark that does not fit it raises RunError 13.
std::optional<int16_t> DayOfYear(std::string_view date_text);

// Today, as the purge sees it for the whole scan, the level expiry included.
struct Today {
  int16_t day_of_year = 0;
  std::string year_text;  // the last two digits of the year
  int year = 0;           // the four-digit year
  // The year as the level expiry counts it: positions 7-10 of the date text, as a number.
  int16_t current_year = 0;
};
Today ReadToday(const ClockReading& now);

// Days since a last call (mm-dd-yy hh:mm); nullopt when they cannot be known: an unknown
// month, a last call dated after this year, or a year that is not two digits.
std::optional<int16_t> IdleDays(std::string_view last_on, const Today& today);

struct LevelDate {
  int16_t year;   // 1980 to 2107
  int16_t month;  // 0 to 15; only 1 to 12 is a month
  int16_t day;    // 0 to 31
};
// The two bytes as stored: the DOS packed date word, high byte first.
LevelDate DecodeLevelDate(unsigned char first, unsigned char second);

// Days since a level date whose month is 1 to 12, each whole year of difference counting as
// 365.25 days rounded. RunError 6 (with no file) when the year difference is 90 or more.
int16_t ElapsedDays(const LevelDate& date, int16_t current_year, int16_t today_day_of_year);

}  // namespace usermaint
