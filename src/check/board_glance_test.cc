#include "check/board_glance.h"

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

UserRecord RecordOf(const std::string& bytes) {
  UserRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record;
}

// The rows of the chart at the edges of their spans, by the idle days a run counts on
// 1 June 2026 (day 152 of the year): a call in an earlier year counts the rest of that year
// and today's day of the year, whatever the year.
TEST(BoardGlanceTest, EachLastCallFallsInTheRowOfTheRunsIdleDays) {
  const Today today = ReadToday({2026, 6, 1, 3, 0, 0, 0});
  struct {
    const char* last_on;
    LastCallRow row;
  } cases[] = {
      {"06-01-26 10:00", kDays0To7},     {"05-25-26 10:00", kDays0To7},      // 7 days
      {"05-24-26 10:00", kDays8To30},    {"05-02-26 10:00", kDays8To30},     // 30
      {"05-01-26 10:00", kDays31To90},   {"03-03-26 10:00", kDays31To90},    // 90
      {"03-02-26 10:00", kDays91To180},  {"12-03-25 10:00", kDays91To180},   // 180
      {"12-02-25 10:00", kDays181To365}, {"06-01-25 10:00", kDays181To365},  // 365
      {"12-03-80 10:00", kDays91To180},  {"06-01-99 10:00", kDays181To365},  // years ago
      {"05-31-25 10:00", kDays366To729}, {"01-01-80 00:00", kDays366To729},  // 516
      {"02-29-25 10:00", kDays366To729},                                     // day 60
      {"06-02-26 10:00", kAfterToday},   {"12-31-26 23:59", kAfterToday},
      {"12-31-78 23:59", kNoCount},      {"99-99-99 99:99", kNoCount},  // 2078, month 99
      {"13-01-91 10:00", kNoCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_on);
    EXPECT_EQ(LastCallRowOf(RecordOf(testing::Record("ANN", 20, c.last_on)), today), c.row);
  }
  // The longest count: a call on the first day of a year, seen on the last day of the next.
  EXPECT_EQ(LastCallRowOf(RecordOf(testing::Record("ANN", 20, "01-01-25 10:00")),
                          ReadToday({2026, 12, 31, 3, 0, 0, 0})),
            kDays366To729);
  // No user: an empty slot and a blanked record, whatever their last calls.
  EXPECT_EQ(LastCallRowOf(RecordOf(testing::Record("", 20, "06-01-26 10:00")), today), kNoUser);
  EXPECT_EQ(LastCallRowOf(RecordOf(testing::BlankBytes()), today), kNoUser);
}

// The chart and the what-ifs count the same days: for a MaxIdleDays at a row's edge, the
// users a run would purge as idle are those of the rows above it.
TEST(BoardGlanceTest, TheChartAndThePurgesByMaxIdleDaysAgree) {
  const ClockReading now{2026, 6, 1, 3, 0, 0, 0};
  const char* calls[] = {"06-01-26 10:00", "05-01-26 10:00", "12-02-25 10:00", "06-01-25 10:00",
                         "05-31-25 10:00", "01-01-80 00:00", "12-03-80 10:00", "06-01-99 10:00"};
  testing::FakeFileSystem files;
  std::string bytes;
  for (const char* call : calls) bytes += testing::Record("ANN", 20, call);
  files.Put("USERS.DAT", bytes);
  RunConfig config;
  config.max_idle_days = 180;
  config.upper_level = 100;
  config.lower_level = 5;
  config.user_file = "USERS.DAT";
  const BoardGlance glance = GlanceAtMainFile(files, config, now);
  ASSERT_TRUE(glance.read);
  const int64_t above_180 = glance.last_call[kDays181To365] + glance.last_call[kDays366To729];
  const int64_t above_365 = glance.last_call[kDays366To729];
  EXPECT_EQ(above_180, 5);
  EXPECT_EQ(above_365, 2);
  for (const IdleWhatIf& what_if : glance.idle) {
    SCOPED_TRACE(what_if.max_idle_days);
    if (what_if.max_idle_days == 180) {
      EXPECT_EQ(what_if.purged_idle, above_180);
    }
    if (what_if.max_idle_days == 365) {
      EXPECT_EQ(what_if.purged_idle, above_365);
    }
  }
}

// The main user file is read whole, past one block of reading ahead, its partial last record
// counted as a run counts it; a missing file has no records, and one that cannot be read is
// not seen.
TEST(BoardGlanceTest, TheMainFileIsReadAsARunReadsIt) {
  const ClockReading now{2026, 6, 1, 3, 0, 0, 0};
  std::string idle;
  for (int i = 0; i < 700; ++i) idle += testing::Record("ANN", 20, "01-01-80 00:00");
  const std::string partial = testing::Record("BOB", 20, "06-01-26 10:00").substr(0, 100);
  struct {
    const char* name;
    bool put;
    std::string bytes;
    bool fails;
    bool read;
    int64_t records;
    int64_t long_idle;
  } cases[] = {
      {"more than a block", true, idle, false, true, 700, 700},
      {"a partial last record", true, idle + partial, false, true, 701, 700},
      {"missing", false, "", false, true, 0, 0},
      {"a read that fails", true, idle, true, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeFileSystem files;
    if (c.put) files.Put("USERS.DAT", c.bytes);
    if (c.fails)
      files.fault = [](testing::FakeOp op, const std::string&) {
        return op == testing::FakeOp::kRead ? kDeviceIoError : 0;
      };
    RunConfig config;
    config.max_idle_days = 180;
    config.upper_level = 100;
    config.lower_level = 5;
    config.user_file = "USERS.DAT";
    const BoardGlance glance = GlanceAtMainFile(files, config, now);
    EXPECT_EQ(glance.read, c.read);
    EXPECT_EQ(glance.records, c.records);
    EXPECT_EQ(glance.last_call[kDays366To729], c.long_idle);
  }
}

}  // namespace
}  // namespace usermaint
