#include "platform/windows_board_access.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace usermaint {
namespace {

namespace fs = std::filesystem;
using Lock = BoardAccess::Lock;

// A board's directory of the test's own, with a "config.dat" unless told otherwise; the
// current directory while the object lives.
class Board {
 public:
  explicit Board(bool with_config = true) {
    path_ = fs::temp_directory_path() / ("usermaint-lock-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(++made_));
    fs::create_directories(path_);
    before_ = fs::current_path();
    fs::current_path(path_);
    if (with_config) {
      HANDLE h = CreateFileA("config.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(h);
    }
  }
  ~Board() {
    fs::current_path(before_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  static inline int made_ = 0;
  fs::path path_;
  fs::path before_;
};

WindowsBoardAccess ForARun() { return {"config.dat", kBoardLockFileName, false}; }
WindowsBoardAccess ForADryRun() { return {"config.dat", kBoardLockFileName, true}; }

TEST(WindowsBoardLock, OneRunAtATimeHoldsTheBoardByItsLockFile) {
  Board board;
  WindowsBoardAccess first = ForARun();
  Lock taken = first.TakeLock(false);
  ASSERT_EQ(taken.state, Lock::kTaken) << taken.failure;
  EXPECT_TRUE(taken.file.has_value()) << "config.dat's identity, for the run to check";
  EXPECT_FALSE(taken.owner.has_value()) << "no owner on Windows";
  EXPECT_TRUE(fs::is_regular_file(kBoardLockFileName));
  EXPECT_EQ(WindowsBoardAccess::HolderOf(kBoardLockFileName), GetCurrentProcessId());
  {
    WindowsBoardAccess second = ForARun();
    EXPECT_EQ(second.TakeLock(false).state, Lock::kHeldByAnother);
    WindowsBoardAccess dry = ForADryRun();
    EXPECT_EQ(dry.TakeLock(false).state, Lock::kHeldByAnother) << "a dry run gives way too";
  }
  // config.dat stays open to the board's programs, for writing too, while the lock is held.
  HANDLE setup = CreateFileA("config.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(setup, INVALID_HANDLE_VALUE) << "config.dat itself is never held";
  CloseHandle(setup);
}

TEST(WindowsBoardLock, TheLockGoesWithItsHolderAndAWaitingRunTakesItThen) {
  Board board;
  auto first = std::make_unique<WindowsBoardAccess>("config.dat", kBoardLockFileName, false);
  ASSERT_EQ(first->TakeLock(false).state, Lock::kTaken);
  HANDLE let_go = CreateThread(
      nullptr, 0,
      [](void* holder) -> DWORD {
        Sleep(300);
        static_cast<std::unique_ptr<WindowsBoardAccess>*>(holder)->reset();
        return 0;
      },
      &first, 0, nullptr);
  const uint64_t start = GetTickCount64();
  WindowsBoardAccess waiting = ForARun();
  EXPECT_EQ(waiting.TakeLock(true).state, Lock::kTaken);
  EXPECT_GE(GetTickCount64() - start, 250u) << "it waited for the first to let go";
  WaitForSingleObject(let_go, INFINITE);
  CloseHandle(let_go);
}

TEST(WindowsBoardLock, DryRunsShareTheLockAndCreateNothing) {
  Board board;
  {
    WindowsBoardAccess dry = ForADryRun();
    EXPECT_EQ(dry.TakeLock(false).state, Lock::kTaken);
    EXPECT_FALSE(fs::exists(kBoardLockFileName)) << "a board no run has held: nothing made";
  }
  { ASSERT_EQ(ForARun().TakeLock(false).state, Lock::kTaken); }  // makes the lock file
  WindowsBoardAccess one = ForADryRun();
  WindowsBoardAccess two = ForADryRun();
  EXPECT_EQ(one.TakeLock(false).state, Lock::kTaken);
  EXPECT_EQ(two.TakeLock(false).state, Lock::kTaken);
  WindowsBoardAccess run = ForARun();
  EXPECT_EQ(run.TakeLock(false).state, Lock::kHeldByAnother) << "a run waits for the dry runs";
}

TEST(WindowsBoardLock, WithoutConfigDatNothingIsLockedOrMade) {
  Board board(false);
  WindowsBoardAccess access = ForARun();
  Lock lock = access.TakeLock(false);
  EXPECT_EQ(lock.state, Lock::kNoBoard);
  EXPECT_FALSE(lock.file.has_value());
  EXPECT_FALSE(fs::exists(kBoardLockFileName));
}

TEST(WindowsBoardLock, ALockFileThatIsADirectoryStopsTheRunNamingIt) {
  Board board;
  fs::create_directory(kBoardLockFileName);
  WindowsBoardAccess access = ForARun();
  Lock lock = access.TakeLock(false);
  EXPECT_EQ(lock.state, Lock::kFailed);
  EXPECT_NE(lock.failure.find(kBoardLockFileName), std::string::npos) << lock.failure;
}

TEST(WindowsBoardLock, NoOwnersIdentityIsTakenOnWindows) {
  WindowsBoardAccess access = ForARun();
  EXPECT_FALSE(access.RunsAsRoot());
  EXPECT_FALSE(access.BecomeOwner(BoardOwner{1000, 1000}).empty());
}

}  // namespace
}  // namespace usermaint
