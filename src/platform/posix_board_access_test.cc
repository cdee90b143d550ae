#include "platform/posix_board_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "testing/scratch_dir.h"

namespace usermaint {
namespace {

namespace fs = std::filesystem;

class PosixBoardAccessTest : public ::testing::Test {
 protected:
  void PutConfig() { std::ofstream(config_) << "0\r\n"; }

  testing::ScratchDir dir_{"usermaint-lock"};
  std::string config_ = dir_ / "config.dat";
};

TEST_F(PosixBoardAccessTest, OneHolderAtATimeAndTheNextOneAfterIt) {
  PutConfig();
  auto first = std::make_unique<PosixBoardAccess>(config_);
  BoardAccess::Lock taken = first->TakeLock(false);
  EXPECT_EQ(taken.state, BoardAccess::Lock::kTaken);
  ASSERT_TRUE(taken.owner);
  EXPECT_EQ(taken.owner->user, getuid());
  EXPECT_EQ(taken.owner->group, getgid());

  PosixBoardAccess second(config_);
  EXPECT_EQ(second.TakeLock(false).state, BoardAccess::Lock::kHeldByAnother);
  first.reset();  // the first run ends
  PosixBoardAccess third(config_);
  EXPECT_EQ(third.TakeLock(false).state, BoardAccess::Lock::kTaken);
}

TEST_F(PosixBoardAccessTest, AWaitingRunGetsTheLockWhenTheHolderLetsItGo) {
  PutConfig();
  auto holder = std::make_unique<PosixBoardAccess>(config_);
  ASSERT_EQ(holder->TakeLock(false).state, BoardAccess::Lock::kTaken);
  PosixBoardAccess waiting(config_);
  std::future<BoardAccess::Lock::State> got =
      std::async(std::launch::async, [&] { return waiting.TakeLock(true).state; });
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the lock was taken while held";
  holder.reset();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get(), BoardAccess::Lock::kTaken);
}

TEST_F(PosixBoardAccessTest, NoConfigurationIsNoBoardAndIsNotCreated) {
  PosixBoardAccess board(config_);
  BoardAccess::Lock lock = board.TakeLock(false);
  EXPECT_EQ(lock.state, BoardAccess::Lock::kNoBoard);
  EXPECT_FALSE(lock.owner);
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(PosixBoardAccessTest, ADirectoryOrAPipeIsNoBoardButHasAnOwner) {
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "directory");
    fs::remove_all(config_);
    ASSERT_EQ(pipe ? mkfifo(config_.c_str(), 0600) : mkdir(config_.c_str(), 0700), 0);
    PosixBoardAccess board(config_);
    BoardAccess::Lock lock = board.TakeLock(false);  // a pipe without a writer: no wait
    EXPECT_EQ(lock.state, BoardAccess::Lock::kNoBoard);
    ASSERT_TRUE(lock.owner);
    EXPECT_EQ(lock.owner->user, getuid());
  }
}

}  // namespace
}  // namespace usermaint
