#include "platform/file_leases.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>

#include "base/env.h"
#include "platform/posix_env.h"
#include "testing/scratch_dir.h"

namespace usermaint {
namespace {

// A user file in a scratch directory under /tmp, opened through a leasing file system.
class FileLeasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(path_, std::ios::binary) << std::string(4096, 'u');
    int fd = ::open(path_.c_str(), O_RDWR);
    FileLeases::Lease probe = leases_.Take(fd);
    leasable_ = probe.slot >= 0;
    FileLeases::Release(probe);
    ::close(fd);
  }
  std::unique_ptr<FileHandle> OpenUserFile() { return files_.Open(path_, OpenMode::kRecordFile); }

  // Opens the file in a child process, as another program would; the seconds the open took.
  double OpenElsewhere() {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) _exit(::open(path_.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  FileLeases leases_;
  PosixFileSystem files_{&leases_};
  testing::ScratchDir dir_{"usermaint-leases"};
  std::string path_ = dir_ / "users.dat";
  bool leasable_ = false;
};

TEST_F(FileLeasesTest, AFileHeldAloneStaysSoUntilAnotherProgramOpensIt) {
  if (!leasable_) GTEST_SKIP() << "no lease on this file system";
  std::unique_ptr<FileHandle> file = OpenUserFile();
  EXPECT_TRUE(file->HeldAlone());
  char byte = 0;
  file->ReadAt(0, &byte, 1);
  file->WriteAt(0, "x", 1);
  EXPECT_TRUE(file->HeldAlone()) << "its own reads and writes keep it";
  // The other open goes through at once, not after the kernel's lease-break time.
  EXPECT_LT(OpenElsewhere(), 5.0);
  EXPECT_FALSE(file->HeldAlone());
}

TEST_F(FileLeasesTest, AFileOpenElsewhereIsNotHeldAlone) {
  int other = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  std::unique_ptr<FileHandle> file = OpenUserFile();
  EXPECT_FALSE(file->HeldAlone());
  ::close(other);
}

TEST_F(FileLeasesTest, ASecondOpenByTheRunItselfGoesThroughAndEndsTheFirstHandlesClaim) {
  if (!leasable_) GTEST_SKIP() << "no lease on this file system";
  std::unique_ptr<FileHandle> first = OpenUserFile();
  ASSERT_TRUE(first->HeldAlone());
  // As a log or a conference file that is the same file by another path: the open is
  // refused while the lease stands, given up by the run's own handler, and made again.
  std::unique_ptr<FileHandle> second = files_.Open(path_, OpenMode::kAppendLog);
  EXPECT_FALSE(first->HeldAlone());
  EXPECT_FALSE(second->HeldAlone());
}

TEST_F(FileLeasesTest, AClosedFileLetsTheNextOpenHoldItAlone) {
  if (!leasable_) GTEST_SKIP() << "no lease on this file system";
  OpenUserFile()->Close();
  EXPECT_TRUE(OpenUserFile()->HeldAlone());
}

TEST_F(FileLeasesTest, AStopFromTheTerminalGivesTheLeasesUp) {
  if (!leasable_) GTEST_SKIP() << "no lease on this file system";
  std::unique_ptr<FileHandle> file = OpenUserFile();
  ASSERT_TRUE(file->HeldAlone());
  // The stop is taken in a child, which holds a lease of its own; the parent opens the file
  // while the child is stopped, which must go through at once.
  file.reset();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // a group of its own, whose parent is in this session: the stop is taken
    std::unique_ptr<FileHandle> held = OpenUserFile();
    if (!held->HeldAlone()) _exit(2);
    raise(SIGTSTP);  // stops here until continued
    _exit(held->HeldAlone() ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_LT(OpenElsewhere(), 5.0);
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no lease at first; 3: still held alone after";
}

TEST(FileLeases, ABreakReachesARunStartedWithSigioBlocked) {
  testing::ScratchDir dir("usermaint-leases");
  const std::string path = dir / "users.dat";
  std::ofstream(path, std::ios::binary) << std::string(256, 'u');
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    // As a run whose parent left SIGIO blocked.
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    FileLeases leases;
    PosixFileSystem files(&leases);
    std::unique_ptr<FileHandle> file = files.Open(path, OpenMode::kRecordFile);
    char alone = file->HeldAlone() ? 'y' : 'n';
    if (write(ready[1], &alone, 1) != 1) _exit(4);
    char opened = 0;
    if (read(done[0], &opened, 1) != 1) _exit(4);
    _exit(alone == 'n' ? 2 : file->HeldAlone() ? 3 : 0);
  }
  char alone = 0;
  ASSERT_EQ(read(ready[0], &alone, 1), 1);
  auto start = std::chrono::steady_clock::now();
  int other = ::open(path.c_str(), O_RDONLY);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(done[1], "o", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::close(other);
  if (alone == 'n') GTEST_SKIP() << "no lease on this file system";
  EXPECT_LT(took, 5.0) << "the lease was not given up at once";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: still held alone after the other open";
}

}  // namespace
}  // namespace usermaint
