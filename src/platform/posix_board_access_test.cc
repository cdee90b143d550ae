/*
 * Exercises PosixBoardAccess on real files in a scratch directory: who gets the board's lock, what
 * a refusal reports, how long a wait lasts, and what is found of the configuration and the
 * directory. One PosixBoardAccess object stands for one run and holds its lock until destroyed, so
 * a test keeps the pointer for as long as it needs a holder. Two such objects in one process
 * compete as two runs would. Only the tests that name the holder's process fork a second one.
 */
#include "platform/posix_board_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "testing/scratch_dir.h"

namespace usermaint {
namespace {

namespace fs = std::filesystem;
using State = BoardAccess::Lock::State;

class PosixBoardAccessTest : public ::testing::Test {
 protected:
  void PutConfig() { std::ofstream(config_) << "0\r\n"; }
  // Used as a temporary, the board is destroyed at the end of the statement and any lock it took
  // goes with it; a test that must go on holding stores the result.
  std::unique_ptr<PosixBoardAccess> Board() {
    return std::make_unique<PosixBoardAccess>(dir_.path().string());
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  testing::ScratchDir dir_{"usermaint-lock"};
  std::string config_ = dir_ / "config.dat";
  std::string lock_file_ = dir_ / kBoardLockFileName;
};

TEST_F(PosixBoardAccessTest, OneRunAtATimeOnALockFileOfItsOwnLeftInPlace) {
  auto first = Board();
  EXPECT_EQ(first->TakeLock(LockUse::kAlone).state, State::kTaken);
  struct stat st {};
  // lstat, so that a link standing at the name would show as a link and not as its target.
  ASSERT_EQ(lstat(lock_file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 0);

  // Neither refused attempt may leave anything behind, or the last attempt of this test would not
  // succeed.
  EXPECT_EQ(Board()->TakeLock(LockUse::kAlone).state, State::kBusy);
  EXPECT_EQ(Board()->TakeLock(LockUse::kShared).state, State::kBusy);
  first.reset();  // the first run ends
  // The file's presence therefore says nothing about whether the board is held; only the lock on
  // it does.
  EXPECT_TRUE(fs::exists(lock_file_));
  EXPECT_EQ(Board()->TakeLock(LockUse::kAlone).state, State::kTaken);
}

TEST_F(PosixBoardAccessTest, RunsThatChangeNothingShareTheLockAndKeepARunOut) {
  auto board = Board();
  ASSERT_EQ(board->TakeLock(LockUse::kAlone).state, State::kTaken);  // makes the lock file
  // Let go first, as a run holding the lock alone would keep out the two shared ones.
  board.reset();
  auto one = Board();
  auto two = Board();
  EXPECT_EQ(one->TakeLock(LockUse::kShared).state, State::kTaken);
  EXPECT_EQ(two->TakeLock(LockUse::kShared).state, State::kTaken);
  EXPECT_EQ(Board()->TakeLock(LockUse::kAlone).state, State::kBusy);
}

TEST_F(PosixBoardAccessTest, ASharedLockWithoutALockFileIsNoneAndCreatesNothing) {
  EXPECT_EQ(Board()->TakeLock(LockUse::kShared).state, State::kNone);
  EXPECT_FALSE(fs::exists(lock_file_));
  // Nor does a lock file that is no regular file stop a dry run.
  ASSERT_EQ(mkdir(lock_file_.c_str(), 0700), 0);
  EXPECT_EQ(Board()->TakeLock(LockUse::kShared).state, State::kNone);
}

TEST_F(PosixBoardAccessTest, ALockFileThatIsNotARegularFileOfItsOwnFails) {
  const std::string target = dir_ / "target";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string failure;
    // Whether `target` exists after the attempt. For the link to nothing, true would mean that the
    // open had followed the link and created a file elsewhere.
    bool target_there;
  };
  // Nobody opens the pipe's other end, so an open that waited for one would hang the test instead
  // of failing it.
  const Case cases[] = {
      {"a link to a file not there", [&] { fs::create_symlink(target, lock_file_); },
       "a symbolic link", false},
      {"a link to a file there",
       [&] {
         std::ofstream(target) << "";
         fs::create_symlink(target, lock_file_);
       },
       "a symbolic link", true},
      {"a directory", [&] { fs::create_directory(lock_file_); }, "not a regular file", false},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(lock_file_.c_str(), 0600), 0); }, "not a regular file",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link itself and not what it points to, hence the separate removal of the target; a
    // name that is missing is no error.
    fs::remove_all(lock_file_);
    fs::remove_all(target);
    // An ASSERT failing inside `make` leaves only that function; the checks below still run.
    c.make();
    BoardAccess::Lock lock = Board()->TakeLock(LockUse::kAlone);
    EXPECT_EQ(lock.state, State::kFailed);
    EXPECT_EQ(lock.failure, c.failure);
    EXPECT_EQ(fs::exists(target), c.target_there) << "the link's target was created";
  }
}

TEST_F(PosixBoardAccessTest, ALockFileOfAnotherUsersFails) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  std::ofstream(lock_file_) << "";
  ASSERT_EQ(chown(lock_file_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  BoardAccess::Lock lock = Board()->TakeLock(LockUse::kAlone);
  EXPECT_EQ(lock.state, State::kFailed);
  // The second name is root's because the test has been skipped for any other effective user.
  EXPECT_EQ(lock.failure, "owned by user nobody, not by user root");
}

// A run in another process, holding the board until told to let go.
class Holder {
 public:
  // Returns only once the child has reported on its lock, so the caller can compete for it at
  // once. `ready` carries that one byte; `go` carries none, its closing being the signal.
  Holder(const std::string& directory, LockUse use) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);  // so that the parent's close of it ends the read below
      // Made after the fork, so that the lock belongs to the child's process id and the parent
      // shares no descriptor that would keep it held.
      PosixBoardAccess board(directory);
      char taken = board.TakeLock(use).state == State::kTaken ? 'y' : 'n';
      (void)!write(ready[1], &taken, 1);
      char done;
      (void)!read(go[0], &done, 1);
      // Ends without running destructors or exit handlers, so the child's copy of the fixture and
      // of the test program cleans up nothing the parent still uses. The kernel closes its
      // descriptors, which drops the lock.
      _exit(0);
    }
    // With this copy left open, a child that died before writing would leave the read below
    // waiting forever instead of returning 0.
    close(ready[1]);
    close(go[0]);
    char taken = 'n';
    EXPECT_EQ(read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    close(ready[0]);
    go_ = go[1];
  }
  ~Holder() { Release(); }
  void Release() {
    // Makes a second call harmless, such as the destructor's after an explicit release.
    if (go_ < 0) return;
    // Has to come before waitpid: the child exits only when its read ends, so waiting first would
    // block both processes.
    close(go_);
    go_ = -1;
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  int go_ = -1;
};

TEST_F(PosixBoardAccessTest, TheHeldLockFileIsStillNamedUntilRemovedOrReplaced) {
  auto board = Board();
  ASSERT_EQ(board->TakeLock(LockUse::kAlone).state, State::kTaken);
  EXPECT_TRUE(board->LockStillNamed());
  fs::remove(lock_file_);
  EXPECT_FALSE(board->LockStillNamed()) << "removed";
  auto second = Board();
  ASSERT_EQ(second->TakeLock(LockUse::kAlone).state, State::kTaken) << "a new lock file";
  // The name exists again but leads to another file, so a check for mere existence would be wrong
  // here. `board` still has the removed file open, which keeps its inode number from being given
  // to the new one.
  EXPECT_FALSE(board->LockStillNamed());
  EXPECT_TRUE(second->LockStillNamed());
  std::ofstream(dir_ / "other") << "";
  fs::rename(dir_ / "other", lock_file_);
  EXPECT_FALSE(second->LockStillNamed()) << "replaced";
}

TEST_F(PosixBoardAccessTest, ALockFileOthersCouldOpenIsReplacedByOneOfMode0600) {
  ASSERT_EQ(Board()->TakeLock(LockUse::kAlone).state, State::kTaken);
  // Each mode lets the group or others read or write. A failure's trace shows it in decimal: 0644
  // appears as 420.
  for (mode_t mode : {0644, 0620, 0604, 0602, 0640}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(lock_file_.c_str(), mode), 0);
    struct stat old {};
    ASSERT_EQ(lstat(lock_file_.c_str(), &old), 0);
    // One who opened it while its mode let them, holding it shared.
    const int reader = open(lock_file_.c_str(), O_RDONLY);
    // Held throughout the attempt below: an exclusive lock on this same file would be refused, so
    // kTaken shows that the lock is on the replacement.
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    auto board = Board();
    const BoardAccess::Lock lock = board->TakeLock(LockUse::kAlone);
    // Closed only after the replacement is made. Until then the old inode cannot be freed and its
    // number reused, which the comparison of inode numbers below relies on.
    close(reader);
    EXPECT_EQ(lock.state, State::kTaken) << lock.failure;
    EXPECT_EQ(lock.note,
              "usermaint: .usermaint.lock could be opened by other users; replaced by one of "
              "mode 0600");
    EXPECT_TRUE(board->LockStillNamed());
    struct stat now {};
    ASSERT_EQ(lstat(lock_file_.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_FALSE(fs::exists(lock_file_ + ".new"));
  }
  // A shared holder changes nothing; the mode of one only its owner may open is kept.
  ASSERT_EQ(chmod(lock_file_.c_str(), 0644), 0);
  EXPECT_EQ(Board()->TakeLock(LockUse::kShared).note, "");
  EXPECT_EQ(fs::status(lock_file_).permissions(), fs::perms(0644));
  ASSERT_EQ(chmod(lock_file_.c_str(), 0700), 0);
  EXPECT_EQ(Board()->TakeLock(LockUse::kAlone).note, "");
}

TEST_F(PosixBoardAccessTest, ALeftoverNewLockFileIsMadeAgain) {
  ASSERT_EQ(Board()->TakeLock(LockUse::kAlone).state, State::kTaken);
  ASSERT_EQ(chmod(lock_file_.c_str(), 0644), 0);
  // Has content, so that the size of 0 checked below shows these bytes did not end up in the lock
  // file.
  std::ofstream(lock_file_ + ".new") << "left by a run stopped before its rename";
  auto board = Board();
  EXPECT_EQ(board->TakeLock(LockUse::kAlone).state, State::kTaken);
  EXPECT_EQ(fs::file_size(lock_file_), 0u);
  EXPECT_FALSE(fs::exists(lock_file_ + ".new"));
}

TEST_F(PosixBoardAccessTest, AHeldLockNamesTheProcessHoldingIt) {
  // kAlone has to come first: it creates the lock file, which a shared run would not do.
  for (LockUse use : {LockUse::kAlone, LockUse::kShared}) {
    if (use == LockUse::kShared) {
      ASSERT_TRUE(fs::exists(lock_file_));  // made by the run before
    }
    // A separate process is needed because F_GETLK, which MarkedHolder asks, does not report locks
    // of the calling process. The destructor ends the child before the next pass.
    Holder holder(dir_.path().string(), use);
    BoardAccess::Lock lock = Board()->TakeLock(LockUse::kAlone);
    EXPECT_EQ(lock.state, State::kBusy);
    EXPECT_EQ(lock.holder, static_cast<uint64_t>(holder.pid()));
  }
}

TEST_F(PosixBoardAccessTest, AHolderThatTookOnlyTheFlockIsNotNamed) {
  ASSERT_EQ(Board()->TakeLock(LockUse::kAlone).state, State::kTaken);  // makes the lock file
  int fd = open(lock_file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // as flock(1) holds it
  BoardAccess::Lock lock = Board()->TakeLock(LockUse::kAlone);
  EXPECT_EQ(lock.state, State::kBusy);
  // flock records no process id that another program could ask for, so the lock is busy with no
  // holder named.
  EXPECT_EQ(lock.holder, std::nullopt);
  close(fd);
}

TEST_F(PosixBoardAccessTest, AWaitingRunGetsTheLockWhenTheHolderLetsItGo) {
  auto holder = Board();
  ASSERT_EQ(holder->TakeLock(LockUse::kAlone).state, State::kTaken);
  auto waiting = Board();
  ASSERT_EQ(waiting->TakeLock(LockUse::kAlone).state, State::kBusy);
  // Declared after `waiting`, so destroyed before it: the destructor of a future from std::async
  // waits for its thread, which keeps the captured board alive for as long as it is used.
  std::future<State> got =
      std::async(std::launch::async, [&] { return waiting->WaitForLock(std::nullopt).state; });
  // A timeout is the wanted result: the waiting thread has not returned while the lock is held.
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the lock was taken while held";
  holder.reset();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get(), State::kTaken);
}

TEST_F(PosixBoardAccessTest, AWaitOfSomeSecondsGivesUpOnceTheyHavePassed) {
  auto holder = Board();
  ASSERT_EQ(holder->TakeLock(LockUse::kAlone).state, State::kTaken);
  for (unsigned seconds : {0u, 1u}) {
    auto waiting = Board();
    ASSERT_EQ(waiting->TakeLock(LockUse::kShared).state, State::kBusy);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting->WaitForLock(seconds).state, State::kBusy);
    auto took = std::chrono::steady_clock::now() - start;
    // Bounds on both sides: 0 seconds must give up within 500 ms, 1 second must take from 1 s to
    // under 1.5 s.
    EXPECT_GE(took, std::chrono::seconds(seconds));
    EXPECT_LT(took, std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
  }
  // And takes the lock when it comes free within them.
  auto waiting = Board();
  ASSERT_EQ(waiting->TakeLock(LockUse::kAlone).state, State::kBusy);
  // Longer than the 10 seconds allowed below, so a wait that merely ran out could not pass for one
  // that got the lock.
  std::future<State> got =
      std::async(std::launch::async, [&] { return waiting->WaitForLock(30).state; });
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  holder.reset();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get(), State::kTaken);
}

TEST_F(PosixBoardAccessTest, TheConfigurationIsFoundAsTheRunWillOpenIt) {
  EXPECT_EQ(Board()->FindConfig(), std::nullopt);
  // The relative target is resolved from the link's own directory, so it means the `elsewhere.dat`
  // made beside it below.
  fs::create_symlink("elsewhere.dat", config_);
  EXPECT_EQ(Board()->FindConfig(), std::nullopt) << "a link that leads nowhere";
  ASSERT_EQ(mkdir((dir_ / "elsewhere.dat").c_str(), 0700), 0);
  EXPECT_EQ(Board()->FindConfig(), std::nullopt) << "a directory";
  ASSERT_EQ(rmdir((dir_ / "elsewhere.dat").c_str()), 0);
  std::ofstream(dir_ / "elsewhere.dat") << "0\r\n";
  struct stat st {};
  // Taken from the target, so the identity expected is that of the file the link leads to, not of
  // the link.
  ASSERT_EQ(stat((dir_ / "elsewhere.dat").c_str(), &st), 0);
  EXPECT_EQ(Board()->FindConfig(),
            (FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
}

TEST_F(PosixBoardAccessTest, TheBoardIsLookedAtAsItIsWithoutFollowingALink) {
  // Set outright, so the result does not depend on the mode the scratch directory was created
  // with.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  BoardLook look = Board()->LookAtBoard();
  EXPECT_EQ(look.directory, fs::canonical(dir_.path()).string());
  EXPECT_EQ(look.directory_owner.user, geteuid());
  EXPECT_FALSE(look.open_to_others);
  EXPECT_FALSE(look.config_present);
  // Write access for the group (0775) or for others (0757) is enough, and the sticky bit of 01777
  // does not excuse it.
  for (mode_t open : {0775, 0757, 01777}) {
    ASSERT_EQ(chmod(dir_.path().c_str(), open), 0);
    EXPECT_TRUE(Board()->LookAtBoard().open_to_others) << std::oct << open;
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  // Following this link would reach a directory that root owns; for any other user the owner check
  // below thus shows that the link itself was looked at.
  fs::create_symlink("/", config_);
  look = Board()->LookAtBoard();
  EXPECT_TRUE(look.config_present);
  EXPECT_TRUE(look.config_is_link);
  EXPECT_EQ(look.config_owner.user, geteuid());
}

}  // namespace
}  // namespace usermaint
