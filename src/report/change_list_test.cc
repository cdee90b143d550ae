/*
 * Checks the text functions that need no run or file: the summary line, names shown as glyphs, and
 * level dates. Each test compares the whole string, so a change of wording or padding shows up
 * here.
 */
#include "report/change_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace usermaint {
namespace {

TEST(ChangeTextTest, SummaryWithoutChangesAndInOneFile) {
  ChangeCounts counts;
  EXPECT_EQ(SummaryLine(counts), "no record changed");
  counts.unchanged = 1;
  EXPECT_EQ(SummaryLine(counts), "no record changed; 1 record left as it was");
  counts = {};
  counts.purged_placeholders = 1000;
  counts.files = 1;
  EXPECT_EQ(SummaryLine(counts),
            "purged 1,000, demoted 0, conference records updated 0 and blanked 0, in 1 file");
}

TEST(ChangeTextTest, NamesShowEveryByteAsAGlyphWithoutTrailingBlanks) {
  // The explicit length 7 keeps the zero byte and what follows it; 24 more spaces fill the name to
  // 31 bytes.
  EXPECT_EQ(ShownName(std::string("A\0B\r\n\t ", 7) + std::string(24, ' ')), "A B♪◙○");
  EXPECT_EQ(ShownName(std::string(31, ' ')), "");
  EXPECT_EQ(ShownName("\x7f\x80\xb0"), "⌂Ç░");
}

TEST(ChangeTextTest, ALevelDateIsMonthDayYearPaddedWithZeros) {
  EXPECT_EQ(LevelDateText({2026, 12, 1}), "12-01-2026");
  EXPECT_EQ(LevelDateText({1980, 0, 0}), "00-00-1980");
  EXPECT_EQ(LevelDateText({2107, 15, 31}), "15-31-2107");
  // Whatever the numbers, the form of "%02d-%02d-%04d".
  const int16_t values[] = {0,     1,  9,  10,  99,  100,  999,  1000,  9999,  10000,
                            32767, -1, -9, -10, -99, -100, -999, -1000, -32768};
  for (int16_t value : values) {
    SCOPED_TRACE(value);
    // The first date puts the value in the year, the second in both month and day, so both widths
    // meet negative and overlong numbers.
    for (const LevelDate& date : {LevelDate{value, 1, 1}, LevelDate{1990, value, value}}) {
      char expected[40];
      std::snprintf(expected, sizeof expected, "%02d-%02d-%04d", date.month, date.day, date.year);
      EXPECT_EQ(LevelDateText(date), expected);
    }
  }
}

}  // namespace
}  // namespace usermaint
