#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "report/change_list.h"
#include "run/run_driver.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BoardConfig;
using testing::FakeBoard;
using testing::FakeOp;
using testing::Record;

std::string LevelDateBytes(int year, int month, int day) {
  unsigned word = static_cast<unsigned>(((year - 1980) << 9) | (month << 5) | day);
  return {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
}

// A name that would clear a terminal and ring its bell, with two bytes above 127.
const std::string kHostile = "\x1b[2J\x07\xe9\xff";

// Run on 15 April 1991 (day 105): idle more than 30 days purges from level 10 up; levels
// from 100 up expire after 30 days to 120, so a user already at 120 is written back as is.
class ChangeListTest : public ::testing::Test, public FakeBoard {
 protected:
  ChangeListTest() : FakeBoard(ClockReading{1991, 4, 15, 10, 0, 0, 0}) {
    config.conference_count = 1;
    config.conferences = {"conf.dat"};
    config.expired_level = 120;
    const std::string old = LevelDateBytes(1990, 1, 1);
    fs.Put("users.dat", Record("NEWUSER", 0, "04-13-91 22:10") +            // 1 purged
                            Record("IDLE", 20, "01-01-90 10:00") +          // 2 purged
                            Record("RAISED", 150, "04-10-91 10:00", old) +  // 3 demoted
                            Record("MARY", 20, "04-10-91 10:00") +          // 4 stays
                            Record("SAME", 120, "04-10-91 10:00", old) +    // 5 rewritten as is
                            Record(kHostile, 20, "04-10-91 10:00"));        // 6 stays
    fs.Put("conf.dat", Record("MARY", 1, "") + Record("IDLE", 2, "") + Record("RAISED", 3, "") +
                           Record("MARY", 20, "") + Record(kHostile, 2, ""));
  }

  RunOutcome Run() {
    fs.Put("config.dat", config.Text());
    ctx = std::make_unique<RunContext>(Env{&fs, &clock, &stop});
    ctx->watchers.push_back(&list);
    return RunDriver(*ctx);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    list.ForEach([&](const ChangeList::Entry& entry) {
      lines.push_back(ChangeLine(list, entry, ctx->config));
    });
    return lines;
  }

  BoardConfig config;
  ChangeList list{fs};
};

TEST_F(ChangeListTest, EveryChangeInTheOrderMadeWithWhatHappenedAndWhy) {
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "users.dat #1 \"NEWUSER\": purged (a NEWUSER placeholder)",
                         "users.dat #2 \"IDLE\": purged (idle 469 days, more than MaxIdleDays 30)",
                         "users.dat #3 \"RAISED\": level 150 -> 120 (raised 01-01-1990, "
                         "LevelDays 30 ran out)",
                         "conf.dat #1 \"MARY\": updated from users.dat #4 (level 1 -> 20)",
                         "conf.dat #2 \"IDLE\": blanked (no such user in users.dat)",
                         "conf.dat #3 \"RAISED\": updated from users.dat #3 (level 3 -> 120, "
                         "level date 01-00-1996 -> 01-01-1990)",
                         "conf.dat #5 \"←[2J•Θ\u00a0\": updated from users.dat #6 (level 2 -> 20)",
                     }));
  // SAME in users.dat and the second MARY in conf.dat are written back as they were.
  EXPECT_EQ(SummaryLine(list.counts()),
            "purged 2, demoted 1, conference records updated 3 and blanked 1, in 2 files; "
            "2 records left as they were");
}

TEST_F(ChangeListTest, AWriteThatFailsIsNoChange) {
  // conf.dat's records 1 to 3 are one write, record 5 the second, which fails.
  int conference_writes = 0;
  fs.fault = [&](FakeOp op, const std::string& path) {
    return op == FakeOp::kWrite && path == "conf.dat" && ++conference_writes == 2 ? 61 : 0;
  };
  EXPECT_EQ(Run().exit_status, 2);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines.back().starts_with("conf.dat #3 \"RAISED\": updated")) << lines.back();
  EXPECT_EQ(list.counts().updated, 2);
  EXPECT_EQ(list.counts().blanked, 1);
}

TEST_F(ChangeListTest, AMainUserFileReachedByTwoPathsCountsAsOneFile) {
  config.conferences = {"link.dat"};
  fs.Link("link.dat", "users.dat");
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(list.counts().files, 1);
  EXPECT_EQ(list.counts().purged(), 2);
  // The conference pass over the main user file itself: the blanked records find the
  // first blanked record and take their own values back, which changes nothing.
  EXPECT_EQ(list.counts().changed(), 3);
}

TEST_F(ChangeListTest, APartialRecordWrittenBackAsItWasIsMadeWhole) {
  // The conference file is the main user file; its last record, MARY of 100 bytes, finds
  // itself and is written back as it read, zero bytes and all: the file grows.
  config.conferences = {"link.dat"};
  fs.Link("link.dat", "users.dat");
  fs.Put("users.dat", Record("MARY", 20, "04-10-91 10:00").substr(0, 100));
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(fs.Get("users.dat").size(), 128u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"link.dat #1 \"MARY\": updated from users.dat #1 "
                                               "(partial record made whole)"}));
  EXPECT_EQ(list.counts().unchanged, 0);
  EXPECT_EQ(list.counts().updated, 1);
}

}  // namespace
}  // namespace usermaint
