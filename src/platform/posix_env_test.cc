#include "platform/posix_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/scratch_dir.h"

namespace usermaint {
namespace {

namespace fs = std::filesystem;

// A scratch directory, made the current one for the test, as a run's board directory is.
class PosixInspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    fs::current_path(old_);
    // A directory the test locked, opened again so that it can be removed.
    fs::permissions(dir_.path() / "locked", fs::perms::owner_all, fs::perm_options::add,
                    ignore_errors_);
  }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The error number an open of the path for a user file meets, after the first write
  // when `write` is set; 0 when all goes through.
  int OpenError(const std::string& path, bool write) {
    try {
      std::unique_ptr<FileHandle> file = files_.Open(path, OpenMode::kRecordFile);
      if (write) file->WriteAt(0, "x", 1);
    } catch (const RunError& e) {
      return e.number();
    }
    return 0;
  }

  static int Predicted(const PathFacts& facts) {
    if (facts.lookup_error) return facts.lookup_error;
    if (!facts.exists) return facts.create_error;
    if (!facts.regular || (!facts.readable && !facts.writable)) return kPathFileAccessError;
    return 0;
  }

  testing::ScratchDir dir_{"usermaint-inspect"};
  fs::path old_;
  std::error_code ignore_errors_;
  PosixFileSystem files_;
};

TEST_F(PosixInspectTest, AnExistingFileByItsIdentity) {
  Write("users.dat", std::string(300, 'u'));
  fs::create_symlink("users.dat", "link.dat");
  PathFacts facts = files_.Inspect("users.dat");
  EXPECT_EQ(facts.lookup_error, 0);
  EXPECT_TRUE(facts.exists);
  EXPECT_TRUE(facts.regular);
  EXPECT_EQ(facts.size, 300u);
  EXPECT_TRUE(facts.readable);
  EXPECT_TRUE(facts.writable);
  EXPECT_EQ(facts.identity, files_.Open("users.dat", OpenMode::kReadOnly)->Identity());
  EXPECT_EQ(files_.Inspect("link.dat").identity, facts.identity);
  EXPECT_EQ(files_.Inspect("./users.dat").identity, facts.identity);
  fs::create_directory("adir");
  EXPECT_TRUE(files_.Inspect("adir").exists);
  EXPECT_FALSE(files_.Inspect("adir").regular);
}

TEST_F(PosixInspectTest, AMissingFileByWhereItWouldBeMade) {
  fs::create_directory("data");
  fs::create_directory_symlink("data", "alias");
  fs::create_symlink("data/new.dat", "dangling.dat");
  std::string made = (dir_.path() / "data" / "new.dat").string();
  for (const char* path : {"data/new.dat", "./data/new.dat", "alias/new.dat", "dangling.dat",
                           "data/../data/new.dat"}) {
    SCOPED_TRACE(path);
    PathFacts facts = files_.Inspect(path);
    EXPECT_FALSE(facts.exists);
    EXPECT_EQ(facts.create_error, 0);
    EXPECT_EQ(facts.created_at, made);
  }
  EXPECT_FALSE(fs::exists("data/new.dat"));
}

// Whatever Inspect finds, an open of the same path as a user file then meets: the same
// error number, or none; and a file it calls writable takes a write.
TEST_F(PosixInspectTest, WhatItFindsIsWhatAnOpenMeets) {
  Write("users.dat", "abc");
  Write("read-only.dat", "abc");
  fs::permissions("read-only.dat", fs::perms::owner_read);
  Write("no-access.dat", "abc");
  fs::permissions("no-access.dat", fs::perms::none);
  fs::create_directory("adir");
  fs::create_directory("locked");
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink("loop1", "loop2");
  fs::create_symlink("loop2", "loop1");
  fs::create_symlink("nodir/x.dat", "dangling-nodir.dat");
  mkfifo("pipe", 0600);
  std::vector<std::string> paths = {"users.dat",
                                    "read-only.dat",
                                    "no-access.dat",
                                    "adir",
                                    "pipe",
                                    "missing.dat",
                                    "nodir/x.dat",
                                    "users.dat/x",
                                    "locked/new.dat",
                                    "loop1",
                                    "dangling-nodir.dat",
                                    std::string(300, 'n'),
                                    ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    PathFacts facts = files_.Inspect(path);
    int predicted = Predicted(facts);
    EXPECT_EQ(OpenError(path, false), predicted);
    if (predicted == 0 && facts.exists) {
      EXPECT_EQ(OpenError(path, true), facts.writable ? 0 : kPathFileAccessError);
    }
  }
  // Nothing was made by the looks alone: only the opens made files.
  EXPECT_EQ(Predicted(files_.Inspect("")), kBadFileNameOrNumber);
  EXPECT_EQ(Predicted(files_.Inspect(std::string(300, 'n'))), kBadFileName);
  EXPECT_EQ(Predicted(files_.Inspect("nodir/x.dat")), kPathNotFound);
  EXPECT_EQ(Predicted(files_.Inspect("users.dat/x")), kPathNotFound);
  EXPECT_EQ(Predicted(files_.Inspect("dangling-nodir.dat")), kPathNotFound);
  EXPECT_EQ(Predicted(files_.Inspect("loop1")), kPathFileAccessError);
  EXPECT_EQ(Predicted(files_.Inspect("adir")), kPathFileAccessError);
}

TEST_F(PosixInspectTest, LookingChangesNothing) {
  Write("users.dat", "abc");
  fs::create_symlink("made-by-a-run.dat", "dangling.dat");
  struct stat before {};
  ASSERT_EQ(stat("users.dat", &before), 0);
  for (const char* path : {"users.dat", "missing.dat", "dangling.dat", "nodir/x"})
    files_.Inspect(path);
  struct stat after {};
  ASSERT_EQ(stat("users.dat", &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_FALSE(fs::exists("missing.dat"));
  EXPECT_FALSE(fs::exists("made-by-a-run.dat"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace usermaint
