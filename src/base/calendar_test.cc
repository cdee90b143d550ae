/*
 * Checks the day counting in calendar.h with tables of literal dates and the results worked out
 * for them. Clock readings made by Day go through ReadToday, and the resulting Today feeds
 * IdleDays, while ElapsedDays gets its level date from DecodeLevelDate or from a LevelDate built
 * in place. Rows run in loops under SCOPED_TRACE, so a failure names the row it came from. Inputs
 * that must raise RunError are run in a try block, where returning normally counts as a failure.
 */
#include "base/calendar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::Day;

struct TodayCase {
  ClockReading date;
  int16_t day_of_year;
  const char* year_text;
};

// No leap day is counted, so 29 February 1992 (31 + 29) and 1 March 1992 (59 + 1) both give 60,
// and 15 March 1992 gives 59 + 15 = 74. The year text keeps its leading zero: 2000 gives "00".
TEST(ReadToday, GivesTheDayOfYearAndTheTwoDigitYear) {
  const std::vector<TodayCase> cases = {
      {Day(1992, 1, 10), 10, "92"},   {Day(1992, 3, 15), 74, "92"}, {Day(1991, 7, 15), 196, "91"},
      {Day(1991, 12, 31), 365, "91"}, {Day(1992, 2, 29), 60, "92"}, {Day(1992, 3, 1), 60, "92"},
      {Day(1991, 3, 1), 60, "91"},    {Day(1991, 1, 1), 1, "91"},   {Day(2000, 1, 5), 5, "00"},
      {Day(2026, 3, 15), 74, "26"},
  };
  for (const TodayCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month) + "-" +
                 std::to_string(c.date.day));
    Today today = ReadToday(c.date);
    EXPECT_EQ(today.day_of_year, c.day_of_year);
    EXPECT_EQ(today.year_text, c.year_text);
  }
}

TEST(DayOfYear, UsesTheMonthOffsetsOfAYearWithoutLeapDay) {
  // Written out here rather than taken from MonthOffsetOf, so that a wrong offset there cannot
  // agree with itself.
  const int16_t offsets[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  for (int month = 1; month <= 12; ++month) {
    SCOPED_TRACE(month);
    // Months below 10 need the padding, since a month text of one digit is not accepted. With day
    // 07 the result is the offset plus 7, for March 59 + 7 = 66.
    std::string text = (month < 10 ? "0" : "") + std::to_string(month) + "-07-91 10:00";
    EXPECT_EQ(DayOfYear(text), offsets[month - 1] + 7);
  }
  EXPECT_EQ(DayOfYear("02-29-91 00:00"), 60);
  EXPECT_EQ(DayOfYear("03-01-91 00:00"), 60);
  EXPECT_EQ(DayOfYear("12-31-91 00:00"), 365);
  EXPECT_EQ(DayOfYear("01-01-80 00:00"), 1);
  // The day is the number its text reads as: blanks read as 0, a lone digit as itself.
  EXPECT_EQ(DayOfYear("03-  -91 00:00"), 59);
  EXPECT_EQ(DayOfYear("03- 7-91 00:00"), 66);
}

struct IdleCase {
  const char* what;
  ClockReading today;
  // A std::string, since one row holds 14 zero bytes, which a C string would cut to nothing.
  std::string last_on;
  std::optional<int16_t> idle;  // nullopt: unknown, the user stays
};

// In the same year the result is today's day less the last call's: 74 - 20 = 54, or 74 - 91 = -17
// for a date still to come. For any earlier year it is what was left of that year plus today's
// day, (365 - 334) + 74 = 105 for 30 November, however many years lie between. A year text above
// today's is placed between 1980 and 2079 first, so "98" seen from 2026 is 1998 but "79" is 2079,
// which is in the future.
TEST(IdleDays, FollowsTheCalendarRules) {
  const ClockReading mar15_1992 = Day(1992, 3, 15);
  const ClockReading jan10_1992 = Day(1992, 1, 10);
  const ClockReading mar15_2026 = Day(2026, 3, 15);
  const std::vector<IdleCase> cases = {
      // The worked examples.
      {"same year", mar15_1992, "01-20-92 14:05", 54},
      {"today", mar15_1992, "03-15-92 08:00", 0},
      {"later this year", mar15_1992, "04-01-92 08:00", -17},
      {"previous year", mar15_1992, "11-30-91 09:00", 105},
      {"years back count as the previous year", mar15_1992, "11-30-88 09:00", 105},
      {"31 Dec seen 10 Jan", jan10_1992, "12-31-91 23:59", 10},
      {"31 Dec three years back seen 10 Jan", jan10_1992, "12-31-88 23:59", 10},
      // Month texts that are not "01" to "12": unknown, and the day text is not read.
      {"month 13", mar15_1992, "13-01-91 00:00", std::nullopt},
      {"month 00", mar15_1992, "00-01-91 00:00", std::nullopt},
      {"month with a blank", mar15_1992, " 1-01-91 00:00", std::nullopt},
      {"month of letters", mar15_1992, "ab-01-91 00:00", std::nullopt},
      {"month of zero bytes", mar15_1992, std::string(14, '\0'), std::nullopt},
      {"bad month, day text that would not read", mar15_1992, "14-.%-91 00:00", std::nullopt},
      // A year text above today's: the two digits on the calendar from 1980.
      {"1998 seen from 2026", mar15_2026, "06-01-98 10:00", 287},  // (365 - 152) + 74
      {"1980 seen from 2026", mar15_2026, "12-31-80 10:00", 74},
      {"1999 seen from 2000", Day(2000, 1, 5), "12-01-99 10:00", 35},  // (365 - 335) + 5
      {"2027 seen from 2026 is in the future", mar15_2026, "01-01-27 10:00", std::nullopt},
      {"2079 seen from 2026 is in the future", mar15_2026, "01-01-79 10:00", std::nullopt},
      {"1992 seen from 1991 is in the future", Day(1991, 6, 1), "01-01-92 10:00", std::nullopt},
      {"year text of a digit and a letter", mar15_2026, "01-01-9A 10:00", std::nullopt},
      {"year text of letters", mar15_2026, "01-01-AB 10:00", std::nullopt},
      // Year texts that compare below today's take the earlier-year rule, digits or not.
      {"blank year text", mar15_2026, "01-20-   10:00", 365 - 20 + 74},
      {"year text of punctuation", mar15_1992, "01-20-!! 10:00", 365 - 20 + 74},
      // Equal year texts: the same-year rule, negative too.
      {"same year 2026", mar15_2026, "01-20-26 10:00", 54},
      {"later in 2026", mar15_2026, "12-31-26 10:00", 74 - 365},
      {"1 January seen on 1 January", Day(1991, 1, 1), "01-01-91 00:00", 0},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.what);
    Today today = ReadToday(c.today);
    // Guards the table itself: a mistyped row stops the test here instead of showing up as a wrong
    // idle count.
    ASSERT_EQ(c.last_on.size(), 14u);
    EXPECT_EQ(IdleDays(c.last_on, today), c.idle);
  }
}

// The month here is a valid "03", so the day text does get read; with a bad month the result is
// nullopt before that. One row for each of the three ways the year can compare.
TEST(IdleDays, ADayTextThatDoesNotReadIsTypeMismatch) {
  const struct {
    ClockReading today;
    const char* last_on;
  } cases[] = {
      {Day(1992, 3, 15), "03-.%-92 00:00"},  // same year
      {Day(1992, 3, 15), "03-.&-91 00:00"},  // earlier year
      {Day(2026, 3, 15), "03-.%-98 00:00"},  // earlier year on the calendar from 1980
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_on);
    try {
      IdleDays(c.last_on, ReadToday(c.today));
      FAIL() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), 13);
    }
  }
}

struct DecodeCase {
  unsigned char first;
  unsigned char second;
  int16_t year;
  int16_t month;
  int16_t day;
};

// The word splits into 7 bits of year from 1980, 4 of month and 5 of day: 0x166F is 11, 3 and 15,
// so 15 March 1991. Months 0, 13 and 15 and day 0 come back as stored, so a caller has to check
// the month before using ElapsedDays.
TEST(DecodeLevelDate, ReadsTheDosDateWordHighByteFirst) {
  const std::vector<DecodeCase> cases = {
      {0x16, 0x6F, 1991, 3, 15}, {0x17, 0x94, 1991, 12, 20}, {0x14, 0xC1, 1990, 6, 1},
      {0x00, 0x00, 1980, 0, 0},  {0x20, 0x20, 1996, 1, 0},   {0xFF, 0xFF, 2107, 15, 31},
      {0x01, 0xA0, 1980, 13, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.second));
    LevelDate date = DecodeLevelDate(c.first, c.second);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
  }
}

struct ElapsedCase {
  unsigned char first;
  unsigned char second;
  ClockReading today;
  int16_t elapsed;
};

// The result is the rounded year difference in days, plus today's day of year, less that of the
// level date. For 20 December 1991 seen on 10 January 1992 that is 365 + 10 - 354 = 21.
TEST(ElapsedDays, WorkedExamples) {
  const std::vector<ElapsedCase> cases = {
      {0x16, 0x6F, Day(1991, 4, 14), 30},  {0x16, 0x6F, Day(1991, 4, 15), 31},
      {0x17, 0x94, Day(1992, 1, 10), 21},  {0x14, 0xC1, Day(1992, 6, 1), 730},
      {0x14, 0xC1, Day(1993, 6, 1), 1096}, {0x16, 0x6F, Day(1991, 3, 15), 0},
      {0x16, 0x6F, Day(1992, 3, 16), 366},  // one year and one day
  };
  for (const ElapsedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.today.year) + "-" + std::to_string(c.today.month) + "-" +
                 std::to_string(c.today.day));
    Today today = ReadToday(c.today);
    // The year comes straight from the row's clock reading; only the day of year depends on
    // ReadToday.
    EXPECT_EQ(ElapsedDays(DecodeLevelDate(c.first, c.second), static_cast<int16_t>(c.today.year),
                          today.day_of_year),
              c.elapsed);
  }
}

TEST(ElapsedDays, ALevelDateOneYearAheadSeenOnItsDayIsMinus365) {
  // 1 June 1993 (year 13, month 6, day 1) seen on 1 June 1992.
  LevelDate june_1993 = DecodeLevelDate(13 << 1, (6 << 5) | 1);
  // Makes sure the bytes packed by hand mean the intended year before the result is judged.
  ASSERT_EQ(june_1993.year, 1993);
  Today today = ReadToday(Day(1992, 6, 1));
  EXPECT_EQ(ElapsedDays(june_1993, 1992, today.day_of_year), -365);
}

// Halves show the rounding: 2 years are 730.5 and give 730, 6 years are 2191.5 and give 2192.
// Negative differences mirror the positive ones.
TEST(ElapsedDays, WholeYearsCount365AndAQuarterRoundedHalfToEven) {
  const struct {
    int difference;
    int16_t days;
  } cases[] = {{0, 0},      {1, 365},    {2, 730},    {3, 1096},    {4, 1461},
               {5, 1826},   {6, 2192},   {10, 3652},  {-1, -365},   {-2, -730},
               {-3, -1096}, {-6, -2192}, {89, 32507}, {-89, -32507}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.difference);
    // 1 January with day 0 of the level date and day 0 of today leave the years alone.
    int level_year = c.difference >= 0 ? 1980 : 2107;
    // Starting from 1980 going up and from 2107 going down keeps both years within what a packed
    // date can hold.
    LevelDate date{static_cast<int16_t>(level_year), 1, 0};
    EXPECT_EQ(ElapsedDays(date, static_cast<int16_t>(level_year + c.difference), 0), c.days);
  }
}

// 90 years are 32872.5 days, more than the 32767 an int16_t holds, while 89 years give 32507 and
// still fit.
TEST(ElapsedDays, NinetyYearsEitherWayIsOverflow) {
  // 127 is the widest gap between two packed years, 1980 to 2107.
  for (int difference : {90, -90, 127}) {
    SCOPED_TRACE(difference);
    int level_year = difference > 0 ? 1980 : 2107;
    LevelDate date{static_cast<int16_t>(level_year), 6, 1};
    try {
      // Day 152 is 1 June (151 + 1), the level date's own day, so the year difference alone causes
      // the error.
      ElapsedDays(date, static_cast<int16_t>(level_year + difference), 152);
      FAIL() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), 6);
    }
  }
}

}  // namespace
}  // namespace usermaint
