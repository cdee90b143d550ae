/*
 * Runs tables of inputs through the number, date, time and comparison functions and checks the
 * exact text or sign that comes back. The rows sit mostly at the edges: sign changes, the ends of
 * integer ranges, carries and bytes above 127. Each test builds its own data, so they can run in
 * any order, and a failed number, time or comparison row prints its input.
 */
#include "base/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "testing/error_of.h"

namespace usermaint {
namespace {

using namespace std::string_literals;

using testing::ErrorOf;

TEST(NumberTextTest, SignPositionThenDigits) {
  struct Case {
    int64_t number;
    const char* text;
  };
  // Zero takes the blank sign position like a positive number. The last row has no positive
  // counterpart in int64_t, so it fails if the magnitude is ever computed by signed negation.
  const Case cases[] = {
      {7, " 7"},
      {0, " 0"},
      {-5, "-5"},
      {10, " 10"},
      {-10, "-10"},
      {32767, " 32767"},
      {-32768, "-32768"},
      {100000, " 100000"},
      {2147483647, " 2147483647"},
      {-2147483648LL, "-2147483648"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.number), c.text) << c.number;
}

// 999 and 1000 lie on either side of the first comma, and 1234567 needs two. The negative rows
// show that the sign does not count as a digit: -1234 has its comma after the 1, as 1234 does.
TEST(GroupedNumberTest, ThousandsAreGroupedByCommas) {
  for (auto [number, text] :
       std::vector<std::pair<int64_t, std::string>>{{0, "0"},
                                                    {7, "7"},
                                                    {999, "999"},
                                                    {1000, "1,000"},
                                                    {10672, "10,672"},
                                                    {32767, "32,767"},
                                                    {1234567, "1,234,567"},
                                                    {-5, "-5"},
                                                    {-1234, "-1,234"},
                                                    {-32768, "-32,768"},
                                                    {INT64_MIN, "-9,223,372,036,854,775,808"}})
    EXPECT_EQ(GroupedNumber(number), text) << number;
}

TEST(DateTextTest, MonthDayFourDigitYear) {
  struct Case {
    ClockReading now;
    const char* text;
  };
  const Case cases[] = {
      {{1992, 3, 5, 10, 0, 0, 0}, "03-05-1992"},
      {{1999, 12, 31, 23, 59, 59, 99}, "12-31-1999"},
      {{2000, 1, 1, 0, 0, 0, 0}, "01-01-2000"},
      {{2024, 10, 9, 12, 0, 0, 0}, "10-09-2024"},
      {{1980, 1, 1, 0, 0, 0, 0}, "01-01-1980"},
      // The year keeps all four of its digits from 2100 on.
      {{2100, 3, 1, 0, 0, 0, 0}, "03-01-2100"},
      {{2199, 12, 31, 0, 0, 0, 0}, "12-31-2199"},
  };
  // The length check states the fixed width apart from the rows: two digits, two digits and four,
  // with two hyphens, make 10.
  for (const Case& c : cases) {
    std::string text = DateText(c.now);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 10u);
  }
}

TEST(TimeTextTest, RoundsToTheNearestSecondAndCarriesUpToTheHours) {
  struct Case {
    int hour, minute, second, hundredths;
    const char* text;
  };
  // The rows pair 49 with 50 hundredths to fix the rounding point, then carry through one field
  // (10:14:59.50 to 10:15:00) or two (10:59:59.70 to 11:00:00).
  const Case cases[] = {
      {10, 15, 30, 50, "10:15:31"}, {10, 15, 30, 49, "10:15:30"}, {10, 59, 59, 70, "11:00:00"},
      {10, 14, 59, 50, "10:15:00"}, {9, 5, 7, 99, "09:05:08"},    {0, 0, 0, 0, "00:00:00"},
      {0, 0, 0, 49, "00:00:00"},    {23, 59, 59, 49, "23:59:59"}, {23, 59, 59, 50, "24:00:00"},
      {23, 59, 59, 99, "24:00:00"}, {23, 59, 58, 50, "23:59:59"}, {12, 34, 59, 50, "12:35:00"},
  };
  for (const Case& c : cases) {
    // The date is the same for every row because TimeText reads only the hour, minute, second and
    // hundredths.
    ClockReading now{1991, 3, 14, c.hour, c.minute, c.second, c.hundredths};
    std::string text = TimeText(now);
    EXPECT_EQ(text, c.text) << c.hour << ":" << c.minute << ":" << c.second << "." << c.hundredths;
    EXPECT_EQ(text.size(), 8u);
  }
}

// CompareText promises only a negative, zero or positive result, so its value is reduced to -1, 0
// or 1 before it is compared with the table.
int Sign(int n) { return (n > 0) - (n < 0); }

TEST(CompareTextTest, ByteWiseUnsignedShorterIsLess) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // Two 31-byte names that differ only in the last byte, so a comparison that stopped early would
  // call them equal.
  std::string name(31, 'N');
  std::string other = name;
  other.back() = 'M';
  // The s suffix keeps zero bytes inside the strings: the last row differs only after one, and
  // would compare equal if a zero byte ended the text. The rows with bytes from 0x80 up would
  // change sign if bytes were compared as signed.
  const Case cases[] = {
      {"T", "t", -1},      {"t", "T", 1},         {"T", "T", 0},
      {name, other, 1},    {name, name, 0},       {"0", "00", -1},
      {"00", "0", 1},      {"\xc8", "2", 1},  // 200 against 50
      {"\x80", "\x7f", 1}, {"\xff", "a", 1},      {"", "", 0},
      {"", "\0"s, -1},     {"ab ", "ab", 1},      {"ab", "abc", -1},
      {"abd", "abcz", 1},  {"a\0c"s, "a\0b"s, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sign(CompareText(c.a, c.b)), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
}

}  // namespace
}  // namespace usermaint
