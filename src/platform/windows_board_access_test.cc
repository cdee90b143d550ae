/*
 * Plays several runs against one board inside a single process, which works because LockFileEx
 * ties a lock to the handle it was taken through: two access objects contend as two runs would.
 * The paths are relative, so a test that touches files makes its Board first, to enter a fresh
 * directory. Being declared first, the Board is also destroyed last, after the access objects have
 * closed the lock file that would otherwise block its removal.
 */
#include "platform/windows_board_access.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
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
    // Process number and counter keep directories apart, such as "usermaint-lock-4321-2" for the
    // second board made by process 4321.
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
    // Windows does not remove a directory that is a process's current one, so this step comes
    // before the removal. The removal takes an error code because a destructor must not throw.
    fs::current_path(before_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  static inline int made_ = 0;
  fs::path path_;
  fs::path before_;
};

// The class cannot be copied, so the braces build the object directly in the caller's variable.
WindowsBoardAccess Access() { return {"config.dat", kBoardLockFileName}; }

TEST(WindowsBoardLock, OneRunAtATimeHoldsTheBoardByItsLockFile) {
  Board board;
  WindowsBoardAccess first = Access();
  EXPECT_TRUE(first.FindConfig().has_value()) << "config.dat's identity, for the run to check";
  Lock taken = first.TakeLock(LockUse::kAlone);
  ASSERT_EQ(taken.state, Lock::kTaken) << taken.failure;
  EXPECT_TRUE(fs::is_regular_file(kBoardLockFileName));
  EXPECT_EQ(WindowsBoardAccess::HolderOf(kBoardLockFileName), GetCurrentProcessId());
  {
    WindowsBoardAccess second = Access();
    Lock held = second.TakeLock(LockUse::kAlone);
    EXPECT_EQ(held.state, Lock::kBusy);
    EXPECT_EQ(held.holder, uint64_t{GetCurrentProcessId()}) << "the holder is named";
    WindowsBoardAccess dry = Access();
    EXPECT_EQ(dry.TakeLock(LockUse::kShared).state, Lock::kBusy) << "a dry run gives way too";
  }
  // config.dat stays open to the board's programs, for writing too, while the lock is held.
  HANDLE setup = CreateFileA("config.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  // Opened with share mode 0, this succeeds only if no other handle to the file is open, so it
  // also shows that FindConfig closed its own.
  EXPECT_NE(setup, INVALID_HANDLE_VALUE) << "config.dat itself is never held";
  CloseHandle(setup);
}

TEST(WindowsBoardLock, TheLockGoesWithItsHolderAndAWaitingRunTakesItThen) {
  Board board;
  auto first = std::make_unique<WindowsBoardAccess>("config.dat", kBoardLockFileName);
  ASSERT_EQ(first->TakeLock(LockUse::kAlone).state, Lock::kTaken);
  // The thread destroys `first` through its address, so the test leaves that pointer alone from
  // here until it has waited for the thread.
  HANDLE let_go = CreateThread(
      nullptr, 0,
      [](void* holder) -> DWORD {
        Sleep(300);
        static_cast<std::unique_ptr<WindowsBoardAccess>*>(holder)->reset();
        return 0;
      },
      &first, 0, nullptr);
  const uint64_t start = GetTickCount64();
  WindowsBoardAccess waiting = Access();
  // TakeLock has to come before WaitForLock, even when it finds the board busy: it opens the
  // handle that the wait then locks.
  ASSERT_EQ(waiting.TakeLock(LockUse::kAlone).state, Lock::kBusy);
  EXPECT_EQ(waiting.WaitForLock(std::nullopt).state, Lock::kTaken);
  // Less than the 300 ms slept, since the thread may start sleeping before `start` is read and the
  // tick count moves in coarse steps.
  EXPECT_GE(GetTickCount64() - start, 250u) << "it waited for the first to let go";
  WaitForSingleObject(let_go, INFINITE);
  CloseHandle(let_go);
}

TEST(WindowsBoardLock, AWaitOfSomeSecondsGivesUpOnceTheyHavePassed) {
  Board board;
  WindowsBoardAccess holder = Access();
  ASSERT_EQ(holder.TakeLock(LockUse::kAlone).state, Lock::kTaken);
  WindowsBoardAccess waiting = Access();
  ASSERT_EQ(waiting.TakeLock(LockUse::kAlone).state, Lock::kBusy);
  const uint64_t start = GetTickCount64();
  // The deadline lies 1000 ms ahead and the last sleep is cut to what remains, so the wait ends
  // close to it; the upper bound leaves room for a slow machine.
  EXPECT_EQ(waiting.WaitForLock(1).state, Lock::kBusy);
  const uint64_t took = GetTickCount64() - start;
  EXPECT_GE(took, 950u);
  EXPECT_LT(took, 3000u);
}

TEST(WindowsBoardLock, DryRunsShareTheLockAndCreateNothing) {
  Board board;
  {
    WindowsBoardAccess dry = Access();
    EXPECT_EQ(dry.TakeLock(LockUse::kShared).state, Lock::kNone);
    EXPECT_FALSE(fs::exists(kBoardLockFileName)) << "a board no run has held: nothing made";
  }
  { ASSERT_EQ(Access().TakeLock(LockUse::kAlone).state, Lock::kTaken); }  // makes the lock file
  // The temporary above ended with its statement, which emptied the lock file and released it but
  // left it in place, so shared runs now find one to open.
  WindowsBoardAccess one = Access();
  WindowsBoardAccess two = Access();
  EXPECT_EQ(one.TakeLock(LockUse::kShared).state, Lock::kTaken);
  EXPECT_EQ(two.TakeLock(LockUse::kShared).state, Lock::kTaken);
  WindowsBoardAccess run = Access();
  Lock held = run.TakeLock(LockUse::kAlone);
  EXPECT_EQ(held.state, Lock::kBusy) << "a run waits for the dry runs";
  // HolderOf reads no digits from the emptied file and gives 0, which BusyWithAnother turns into
  // no holder.
  EXPECT_EQ(held.holder, std::nullopt) << "the run before took its process number along";
}

TEST(WindowsBoardLock, WithoutConfigDatThereIsNoBoardToFind) {
  Board board(false);
  EXPECT_FALSE(Access().FindConfig().has_value());
  EXPECT_FALSE(fs::exists(kBoardLockFileName));
}

TEST(WindowsBoardLock, ALockFileThatIsADirectoryFails) {
  Board board;
  fs::create_directory(kBoardLockFileName);
  WindowsBoardAccess access = Access();
  Lock lock = access.TakeLock(LockUse::kAlone);
  EXPECT_EQ(lock.state, Lock::kFailed);
  EXPECT_FALSE(lock.failure.empty());
  // A shared run treats every failure to open the lock file as no lock to share, not only a
  // missing file.
  WindowsBoardAccess dry = Access();
  EXPECT_EQ(dry.TakeLock(LockUse::kShared).state, Lock::kNone) << "a dry run goes without";
}

TEST(WindowsBoardLock, TheHeldLockFileIsStillNamedUntilAnotherIsPutInItsPlace) {
  Board board;
  WindowsBoardAccess access = Access();
  ASSERT_EQ(access.TakeLock(LockUse::kAlone).state, Lock::kTaken);
  EXPECT_TRUE(access.LockStillNamed());
  // Another file renamed in its place, where the file system lets a held lock file be
  // replaced, is no longer the file held.
  HANDLE other = CreateFileA("other.lock", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // Opened without sharing, the file could not be renamed while this handle is open.
  CloseHandle(other);
  // The held handle does not share deletion, which normally makes this move fail; the path then
  // still names the held file and true is expected.
  const bool replaced = MoveFileExA("other.lock", kBoardLockFileName, MOVEFILE_REPLACE_EXISTING);
  EXPECT_EQ(access.LockStillNamed(), !replaced);
  WindowsBoardAccess none = Access();
  EXPECT_FALSE(none.LockStillNamed()) << "nothing held";
}

TEST(WindowsBoardLock, NoOwnersIdentityIsTakenOnWindows) {
  // No Board is needed, as neither call touches a file.
  WindowsBoardAccess access = Access();
  EXPECT_FALSE(access.RunsAsRoot());
  EXPECT_FALSE(access.BecomeOwner(BoardOwner{1000, 1000}).empty());
}

}  // namespace
}  // namespace usermaint
