/*
 * Exercises the expiry check and the demotion together, from record bytes in a fake file system to
 * the bytes left after the change group has run. The fixture puts the record under test between
 * two filler records, so a write that strays or a lost reading position shows up in the file or in
 * the next record read. Expected day counts are pinned from both sides: a limit one day below the
 * count must demote, and a limit equal to it must not.
 */
#include "passes/level_expiry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "context/change_group.h"
#include "context/run_context.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"
#include "testing/record_bytes.h"

namespace usermaint {
namespace {

using testing::Bytes;
using testing::Day;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::FixedClock;
using testing::NoStopSignal;
using testing::PutLevel;
using testing::WithLevel;

// A record whose every byte differs from its neighbours', with the given level and level date.
std::string UserBytes(int16_t level, unsigned char first, unsigned char second, int salt) {
  // The fill values lie between 0x21 and 0xF0, so no filler byte is zero or a space. As 5 and 0xD0
  // share no factor, the 128 values are all different, and a byte copied from the wrong offset is
  // noticed. The salt shifts the pattern, which keeps records 1, 2 and 3 apart.
  std::string bytes(128, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(0x21 + (i * 5 + static_cast<size_t>(salt) * 17) % 0xD0);
  PutLevel(bytes, level);
  bytes[58] = static_cast<char>(first);
  bytes[59] = static_cast<char>(second);
  return bytes;
}

// Record 2 of a three-record main user file goes through the check.
class LevelExpiryTest : public ::testing::Test {
 protected:
  struct Result {
    bool demoted = false;
    std::string file;
    int writes = 0;
    std::string next_read;  // the record ReadNext gives after the check
  };

  // Takes the same steps as a run: today is read once, record 2 is checked, and a demotion goes
  // through a change group. An error from ExpiryCheck leaves this method before a group exists, so
  // nothing is written, but the fault hook then stays set and the caller has to clear it.
  Result Check(ClockReading today, int16_t level_days, int16_t expired_level,
               const std::string& record, ClockReading year_clock = {}) {
    fs.Put("users.dat", UserBytes(0, 0, 0, 1) + record + UserBytes(0, 0, 0, 3));
    Result result;
    // The hook only counts writes to the user file; returning 0 lets each operation go ahead. It
    // refers to the local result, so it has to be cleared before that goes out of scope.
    fs.fault = [&result](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite && path == "users.dat") ++result.writes;
      return 0;
    };
    clock.Set(today);
    ctx.config.level_days = level_days;
    ctx.config.expired_level = expired_level;
    const Today today_read = ReadToday(clock.Now());
    // A year of 1980, as in the default argument, means the clock stays where it is.
    if (year_clock.year != 1980) clock.Set(year_clock);  // the clock moves on after ReadToday
    RecordFile file = RecordFile::Open(fs, "users.dat");
    file.ReadNext();
    UserRecord read = file.ReadNext();
    std::optional<LevelDate> run_out = ExpiryCheck(ctx.config, today_read, read, file.path());
    result.demoted = run_out.has_value();
    if (run_out) {
      WriteAhead sinks(ctx.env, ctx.watchers);
      ChangeGroup group(ctx, sinks, file);
      group.Add(Demote(expired_level, 2, read, file.Present(), *run_out));
      group.Make();
    }
    // Making the change must not move the reading position: the pass goes on to record 3, not back
    // to record 2.
    const UserRecord& next = file.ReadNext();
    result.next_read = Bytes(next);
    file.Close();
    result.file = fs.Get("users.dat");
    fs.fault = nullptr;
    return result;
  }

  std::string Expected(const std::string& record) {
    return UserBytes(0, 0, 0, 1) + record + UserBytes(0, 0, 0, 3);
  }

  FakeFileSystem fs;
  FixedClock clock;
  NoStopSignal stop;
  // Holds pointers to the three fakes above, so it is declared after them and destroyed before
  // them.
  RunContext ctx{Env{&fs, &clock, &stop}};
};

struct ExpiryCase {
  const char* what;
  ClockReading today;
  int16_t level_days;
  unsigned char first;  // the level date bytes
  unsigned char second;
  bool demoted;
};

// The dates are stored high byte first, with seven bits of year since 1980, four of month and five
// of day: 0x166F gives year 11, month 3, day 15, which is 15 March 1991. The expected counts for
// one and two years leave out 29 February 1992: 1 June 1990 to 1 June 1992 counts as 730, though
// the calendar has 731.
TEST_F(LevelExpiryTest, DemotesOnlyWhenMoreThanLevelDaysHavePassed) {
  const std::vector<ExpiryCase> cases = {
      {"30 days after 15 Mar 1991", Day(1991, 4, 14), 30, 0x16, 0x6F, false},
      {"31 days after 15 Mar 1991", Day(1991, 4, 15), 30, 0x16, 0x6F, true},
      {"LevelDays 0 on the level date itself", Day(1991, 3, 15), 0, 0x16, 0x6F, false},
      {"LevelDays 0 the next day", Day(1991, 3, 16), 0, 0x16, 0x6F, true},
      {"LevelDays 0 a year later", Day(1992, 3, 15), 0, 0x16, 0x6F, true},
      {"a level date later this year", Day(1991, 4, 14), 0, 0x17, 0x94, false},
      {"a level date next year", Day(1990, 12, 31), 0, 0x16, 0x6F, false},
      {"one year and one day is 366 days", Day(1992, 3, 16), 365, 0x16, 0x6F, true},
      {"... and not more than 366", Day(1992, 3, 16), 366, 0x16, 0x6F, false},
      {"two years are 730 days", Day(1992, 6, 1), 729, 0x14, 0xC1, true},
      {"... not 731", Day(1992, 6, 1), 730, 0x14, 0xC1, false},
      {"negative LevelDays demotes on the day itself", Day(1991, 3, 15), -1, 0x16, 0x6F, true},
  };
  for (const ExpiryCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string record = UserBytes(150, c.first, c.second, 2);
    Result result = Check(c.today, c.level_days, 40, record);
    EXPECT_EQ(result.demoted, c.demoted);
    EXPECT_EQ(result.writes, c.demoted ? 1 : 0);
    EXPECT_EQ(result.file, Expected(c.demoted ? WithLevel(record, 40) : record));
    EXPECT_EQ(result.next_read, UserBytes(0, 0, 0, 3)) << "record 3 is read next";
  }
}

// Going from 300 (bytes 2C 01) to -5 (bytes FB FF, low byte first) changes both level bytes, so a
// write of only one of them would fail here.
TEST_F(LevelExpiryTest, ADemotionChangesTheTwoLevelBytesAndNothingElse) {
  std::string record = UserBytes(300, 0x16, 0x6F, 2);
  Result result = Check(Day(1991, 4, 15), 30, -5, record);
  ASSERT_TRUE(result.demoted);
  std::string written = result.file.substr(128, 128);
  for (size_t i = 0; i < 128; ++i) {
    if (i == 46 || i == 47) continue;
    EXPECT_EQ(written[i], record[i]) << "byte " << i;
  }
  EXPECT_EQ(static_cast<unsigned char>(written[46]), 0xFB);
  EXPECT_EQ(static_cast<unsigned char>(written[47]), 0xFF);
  EXPECT_EQ(written.substr(58, 2), "\x16\x6F") << "the level date keeps its bytes";
}

TEST_F(LevelExpiryTest, ExpiredLevelEqualToTheLevelDemotesWithoutAWrite) {
  // The record already holds the bytes the demotion would write: it is left as it is.
  std::string record = UserBytes(40, 0x16, 0x6F, 2);
  Result result = Check(Day(1991, 4, 15), 30, 40, record);
  // The two results have different sources: ExpiryCheck looks at the date alone and never compares
  // levels, while the missing write is up to the change group.
  EXPECT_TRUE(result.demoted);
  EXPECT_EQ(result.writes, 0);
  EXPECT_EQ(result.file, Expected(record));
}

TEST_F(LevelExpiryTest, AMonthThatIsNoMonthDemotesNobodyAndWritesNothing) {
  // Months 0, 13, 14 and 15, with level years so far away that counting days would overflow.
  const struct {
    unsigned char first;
    unsigned char second;
  } dates[] = {{0x00, 0x00}, {0x00, 0x1F}, {0x01, 0xA0}, {0x01, 0xC5}, {0x01, 0xE0}, {0xFF, 0xFF}};
  for (const auto& d : dates) {
    SCOPED_TRACE(std::to_string(d.first) + " " + std::to_string(d.second));
    std::string record = UserBytes(150, d.first, d.second, 2);
    for (ClockReading today : {Day(1991, 4, 15), Day(2099, 12, 31)}) {
      // With the lowest possible limit almost any day count would demote, so only the month check
      // can keep this record as it is.
      Result result = Check(today, -32768, 40, record);
      EXPECT_FALSE(result.demoted);
      EXPECT_EQ(result.writes, 0);
      EXPECT_EQ(result.file, Expected(record));
    }
  }
}

TEST_F(LevelExpiryTest, TheYearIsTodaysEvenWhenTheClockHasMovedOnSince) {
  // Today is 14 April 1991 (day 104), taken as the run started; the clock has since moved
  // into the next year, which must not count: 0 + 104 - 15 - 59 = 30 days, not 395.
  std::string record = UserBytes(150, 0x16, 0x6F, 2);
  // Limits of 29 and 30 pin the count at exactly 30. Had the year come from the moved clock, 395
  // days would demote under both limits.
  Result result = Check(Day(1991, 4, 14), 29, 40, record, Day(1992, 1, 1));
  EXPECT_TRUE(result.demoted);
  result = Check(Day(1991, 4, 14), 30, 40, record, Day(1992, 1, 1));
  EXPECT_FALSE(result.demoted);
}

// Ninety years are at least 90 * 365 = 32850 days, more than the 32767 a 16-bit count can hold, in
// either direction. The error must carry the file's path, which ExpiryCheck adds.
TEST_F(LevelExpiryTest, ALevelDateNinetyYearsAwayIsOverflowInTheUserFile) {
  // 1 June 1980 seen in 2070, and 2107 seen in 2017.
  const struct {
    unsigned char first;
    unsigned char second;
    ClockReading today;
  } cases[] = {{0x00, 0xC1, Day(2070, 6, 1)}, {0xFE, 0xC1, Day(2017, 6, 1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.today.year);
    std::string record = UserBytes(150, c.first, c.second, 2);
    try {
      Check(c.today, 30, 40, record);
      FAIL() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), 6);
      EXPECT_EQ(e.path(), "users.dat");
    }
    // Check ended by throwing, so its hook still refers to a result that is gone; it is cleared
    // before the file system is used again.
    fs.fault = nullptr;
    EXPECT_EQ(fs.Get("users.dat"), Expected(record));
  }
}

// The longest gap that still fits: 89 * 365 = 32485, plus 22 leap days, is 32507, just under
// 32767.
TEST_F(LevelExpiryTest, EightyNineYearsAwayIsStillCounted) {
  std::string record = UserBytes(150, 0x00, 0xC1, 2);  // 1 June 1980
  Result result = Check(Day(2069, 6, 1), 32506, 40, record);
  EXPECT_TRUE(result.demoted);  // 32507 days
  result = Check(Day(2069, 6, 1), 32507, 40, record);
  EXPECT_FALSE(result.demoted);
}

}  // namespace
}  // namespace usermaint
