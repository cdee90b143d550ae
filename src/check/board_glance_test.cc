#include "check/board_glance.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/board_bytes.h"

namespace usermaint {
namespace {

UserRecord RecordOf(const std::string& bytes) {
  UserRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record;
}

// The rows of the chart at the edges of their spans, by calendar days before 1 June 2026.
TEST(BoardGlanceTest, EachLastCallFallsInTheRowOfItsDays) {
  const ClockReading today{2026, 6, 1, 3, 0, 0, 0};
  struct {
    const char* last_on;
    LastCallRow row;
  } cases[] = {
      {"06-01-26 10:00", kDays0To7},     {"05-25-26 10:00", kDays0To7},      // 7 days
      {"05-24-26 10:00", kDays8To30},    {"05-02-26 10:00", kDays8To30},     // 30
      {"05-01-26 10:00", kDays31To90},   {"03-03-26 10:00", kDays31To90},    // 90
      {"03-02-26 10:00", kDays91To180},  {"12-03-25 10:00", kDays91To180},   // 180
      {"12-02-25 10:00", kDays181To365}, {"06-01-25 10:00", kDays181To365},  // 365
      {"05-31-25 10:00", kYears1To2},    {"06-01-24 10:00", kYears1To2},     // 730
      {"05-31-24 10:00", kYears2To5},    {"06-01-21 10:00", kYears2To5},     // 1,826
      {"05-31-21 10:00", kOlder},        {"01-01-80 00:00", kOlder},
      {"06-02-26 10:00", kAfterToday},   {"12-31-78 23:59", kAfterToday},  // 2078
      {"02-29-25 10:00", kUnreadable},   {"99-99-99 99:99", kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_on);
    EXPECT_EQ(LastCallRowOf(RecordOf(testing::Record("ANN", 20, c.last_on)), today), c.row);
  }
  // No user: an empty slot and a blanked record, whatever their last calls.
  EXPECT_EQ(LastCallRowOf(RecordOf(testing::Record("", 20, "06-01-26 10:00")), today), kNoUser);
  EXPECT_EQ(LastCallRowOf(RecordOf(testing::BlankBytes()), today), kNoUser);
}

}  // namespace
}  // namespace usermaint
