#include "base/dry_run_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "base/run_error.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::FakeFileSystem;

std::string ReadWhole(FileSystem& files, const std::string& path) {
  std::unique_ptr<FileHandle> file = files.Open(path, OpenMode::kReadOnly);
  std::string bytes(file->Size(), '\0');
  bytes.resize(file->ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

TEST(DryRunFileSystemTest, TwoPathsToOneFileShareTheChanges) {
  FakeFileSystem underneath;
  underneath.Put("users.dat", "abcdef");
  underneath.Link("link.dat", "users.dat");
  DryRunFileSystem dry(underneath);
  std::unique_ptr<FileHandle> first = dry.Open("users.dat", OpenMode::kRecordFile);
  std::unique_ptr<FileHandle> second = dry.Open("link.dat", OpenMode::kRecordFile);
  first->WriteAt(2, "XY", 2);
  second->WriteAt(6, "++", 2);
  EXPECT_EQ(ReadWhole(dry, "link.dat"), "abXYef++");
  EXPECT_EQ(first->Size(), 8u);
  EXPECT_EQ(first->Identity(), second->Identity());
  EXPECT_EQ(first->Identity(), underneath.Inspect("users.dat").identity);
  EXPECT_EQ(underneath.Get("users.dat"), "abcdef");
}

// What the run has not written is what lies underneath when it is read: another program's
// write meanwhile shows, but for the bytes the run wrote itself, user file and log alike.
TEST(DryRunFileSystemTest, WhatTheRunDidNotWriteIsReadUnderneathWhenAsked) {
  const std::string before(3 * 4096 + 100, 'a');
  FakeFileSystem underneath;
  underneath.Put("users.dat", before);
  underneath.Put("maint.log", "old lines");
  DryRunFileSystem dry(underneath);
  std::unique_ptr<FileHandle> file = dry.Open("users.dat", OpenMode::kRecordFile);
  std::unique_ptr<FileHandle> log = dry.Open("maint.log", OpenMode::kRecordFile);
  file->WriteAt(5000, "XY", 2);
  underneath.Put("users.dat", std::string(before.size(), 'b'));  // another program's write
  underneath.Put("maint.log", "new lines");
  std::string bytes(before.size(), '\0');
  ASSERT_EQ(file->ReadAt(0, bytes.data(), bytes.size()), before.size());
  std::string expected(before.size(), 'b');
  expected.replace(5000, 2, "XY");
  EXPECT_EQ(bytes, expected);
  std::string line(9, '\0');
  log->ReadAt(0, line.data(), line.size());
  EXPECT_EQ(line, "new lines");
  EXPECT_EQ(underneath.Get("users.dat"), std::string(before.size(), 'b'));
}

// Writes that overlap, adjoin, lie apart, lengthen the file past a gap, and cuts: the file
// reads at every step as the same operations on its bytes in a string, for many seeded
// sequences, with extents long enough to be left apart from a write that adjoins them; read
// whole and from anywhere.
TEST(DryRunFileSystemTest, WritesAndCutsReadBackAsOnTheBytesThemselves) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto below = [&random](uint64_t n) {
      return std::uniform_int_distribution<uint64_t>(0, n - 1)(random);
    };
    const uint64_t reach = seed % 4 == 0 ? 3 << 20 : 20000;
    std::string model(static_cast<size_t>(below(reach)), '\0');
    for (char& c : model) c = static_cast<char>('a' + below(26));
    FakeFileSystem underneath;
    underneath.Put("f", model);
    const std::string original = model;
    DryRunFileSystem dry(underneath);
    std::unique_ptr<FileHandle> file = dry.Open("f", OpenMode::kRecordFile);
    uint64_t cursor = 0;
    for (int step = 0; step < 60; ++step) {
      const uint64_t kind = below(10);
      if (kind == 0) {
        const uint64_t length = below(reach);
        file->Truncate(length);
        model.resize(static_cast<size_t>(length), '\0');
        continue;
      }
      // Mostly onwards from the last write, as a pass writes; now and then anywhere.
      const uint64_t offset = kind < 6 ? cursor : below(reach);
      const size_t n = static_cast<size_t>(kind < 6 ? 128 * (1 + below(600)) : 1 + below(5000));
      std::string data(n, static_cast<char>('A' + step % 26));
      file->WriteAt(offset, data.data(), n);
      if (model.size() < offset + n) model.resize(static_cast<size_t>(offset + n), '\0');
      model.replace(static_cast<size_t>(offset), n, data);
      cursor = offset + n;
      ASSERT_EQ(file->Size(), model.size());
      std::string bytes(model.size(), '\0');
      ASSERT_EQ(file->ReadAt(0, bytes.data(), bytes.size()), model.size());
      ASSERT_EQ(bytes, model) << "after step " << step;
      // And from anywhere, in and past the extents, to past the end.
      const uint64_t from = below(model.size() + 1);
      std::string window(static_cast<size_t>(below(8000)), '\0');
      const std::string expected = model.substr(static_cast<size_t>(from), window.size());
      ASSERT_EQ(file->ReadAt(from, window.data(), window.size()), expected.size());
      ASSERT_EQ(window.substr(0, expected.size()), expected) << "after step " << step;
    }
    EXPECT_EQ(underneath.Get("f"), original);
  }
}

TEST(DryRunFileSystemTest, AFileTheRunCreatesExistsOnlyInMemory) {
  FakeFileSystem underneath;
  underneath.Link("link.dat", "new.dat");  // a link to a file yet to be made
  DryRunFileSystem dry(underneath);
  EXPECT_THROW(
      {
        try {
          dry.Open("new.dat", OpenMode::kReadOnly);
        } catch (const RunError& e) {
          EXPECT_EQ(e.number(), kFileNotFound);
          throw;
        }
      },
      RunError);
  std::unique_ptr<FileHandle> made = dry.Open("new.dat", OpenMode::kRecordFile);
  EXPECT_EQ(made->Size(), 0u);
  made->WriteAt(0, "hello", 5);
  EXPECT_FALSE(underneath.Exists("new.dat"));
  EXPECT_EQ(made->Identity().device, kInMemoryDevice);
  // Reached again by a link and by a read-only open: the same file, as written.
  EXPECT_EQ(dry.Open("link.dat", OpenMode::kRecordFile)->Identity(), made->Identity());
  EXPECT_EQ(ReadWhole(dry, "new.dat"), "hello");
  PathFacts facts = dry.Inspect("link.dat");
  EXPECT_TRUE(facts.exists);
  EXPECT_EQ(facts.size, 5u);
  EXPECT_FALSE(underneath.Inspect("new.dat").exists);
  // Another file made in memory has an identity of its own.
  EXPECT_NE(dry.Open("other.dat", OpenMode::kRecordFile)->Identity(), made->Identity());
}

int ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunError& e) {
    return e.number();
  }
  return 0;
}

TEST(DryRunFileSystemTest, RefusedAccessFailsWhereTheRealRunFails) {
  FakeFileSystem underneath;
  underneath.Put("read-only", "abc");
  underneath.SetAccess("read-only", true, false);
  underneath.Put("write-only", "abc");
  underneath.SetAccess("write-only", false, true);
  underneath.Put("no-access", "abc");
  underneath.SetAccess("no-access", false, false);
  underneath.MakeDirectory("dir");
  underneath.RefuseCreate("nodir/x", kPathNotFound);
  DryRunFileSystem dry(underneath);
  char buffer[3];

  std::unique_ptr<FileHandle> read_only = dry.Open("read-only", OpenMode::kRecordFile);
  EXPECT_EQ(read_only->ReadAt(0, buffer, 3), 3u);
  EXPECT_EQ(ErrorOf([&] { read_only->WriteAt(0, "x", 1); }), kPathFileAccessError);

  std::unique_ptr<FileHandle> write_only = dry.Open("write-only", OpenMode::kRecordFile);
  EXPECT_EQ(write_only->Size(), 3u);
  EXPECT_EQ(write_only->ReadAt(0, buffer, 0), 0u);  // reading nothing asks for nothing
  EXPECT_EQ(ErrorOf([&] { write_only->ReadAt(0, buffer, 3); }), kPathFileAccessError);
  EXPECT_EQ(ErrorOf([&] { write_only->WriteAt(3, "x", 1); }), 0);

  EXPECT_EQ(ErrorOf([&] { dry.Open("write-only", OpenMode::kReadOnly); }), kPathFileAccessError);
  EXPECT_EQ(ErrorOf([&] { dry.Open("no-access", OpenMode::kRecordFile); }), kPathFileAccessError);
  EXPECT_EQ(ErrorOf([&] { dry.Open("dir", OpenMode::kRecordFile); }), kPathFileAccessError);
  EXPECT_EQ(ErrorOf([&] { dry.Open("nodir/x", OpenMode::kRecordFile); }), kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { dry.Open("", OpenMode::kRecordFile); }), kBadFileNameOrNumber);
  // The same numbers as the file system underneath gives a run that opens them for real.
  EXPECT_EQ(ErrorOf([&] { underneath.Open("nodir/x", OpenMode::kRecordFile); }), kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { underneath.Open("no-access", OpenMode::kRecordFile); }),
            kPathFileAccessError);
  EXPECT_EQ(
      ErrorOf([&] { underneath.Open("read-only", OpenMode::kRecordFile)->WriteAt(0, "x", 1); }),
      kPathFileAccessError);
}

// Rounds of random writes and reads (and, `with_cuts`, cuts) of every size and place through
// a dry run over a file of random length, against the same on a string; the file underneath
// must stay as it was.
void RandomOperationsAgreeWithAString(std::mt19937& random, OpenMode mode, bool with_cuts) {
  for (int round = 0; round < 20; ++round) {
    std::string original(std::uniform_int_distribution<size_t>(0, 20000)(random), '\0');
    for (char& c : original) c = static_cast<char>('a' + random() % 26);
    FakeFileSystem underneath;
    underneath.Put("f", original);
    DryRunFileSystem dry(underneath);
    std::unique_ptr<FileHandle> file = dry.Open("f", mode);
    std::string expected = original;
    for (int step = 0; step < 60; ++step) {
      uint64_t offset = std::uniform_int_distribution<uint64_t>(0, expected.size() + 9000)(random);
      size_t n = std::uniform_int_distribution<size_t>(1, 5000)(random);
      unsigned kind = random() % (with_cuts ? 3 : 2);
      if (kind == 0) {
        std::string data(n, static_cast<char>('A' + step % 26));
        file->WriteAt(offset, data.data(), n);
        if (expected.size() < offset + n) expected.resize(offset + n, '\0');
        expected.replace(offset, n, data);
      } else if (with_cuts && kind == 1) {
        uint64_t length = std::uniform_int_distribution<uint64_t>(0, expected.size())(random);
        file->Truncate(length);
        expected.resize(length);
      } else {
        std::string got(n, '?');
        got.resize(file->ReadAt(offset, got.data(), n));
        std::string want = offset < expected.size() ? expected.substr(offset, n) : "";
        ASSERT_EQ(got, want) << "round " << round << " step " << step;
      }
      ASSERT_EQ(file->Size(), expected.size());
    }
    EXPECT_EQ(ReadWhole(dry, "f"), expected);
    EXPECT_EQ(underneath.Get("f"), original);
  }
}

TEST(DryRunFileSystemTest, ReadsGiveBackEveryWriteOverTheFileUnderneath) {
  std::mt19937 random(7);
  RandomOperationsAgreeWithAString(random, OpenMode::kRecordFile, false);
}

// Cutting a file (an undo gives back a partial last record that a run lengthened) among
// reads and writes: past the cut the file reads as zero bytes when it grows again.
TEST(DryRunFileSystemTest, ACutFileReadsAsCutAndGrowsAgainWithZeroBytes) {
  std::mt19937 random(11);
  RandomOperationsAgreeWithAString(random, OpenMode::kExistingRecordFile, true);
  // A file that must exist is not made in memory.
  FakeFileSystem underneath;
  DryRunFileSystem dry(underneath);
  try {
    dry.Open("missing", OpenMode::kExistingRecordFile);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kFileNotFound);
  }
  EXPECT_FALSE(dry.Inspect("missing").exists);
}

// Memory that runs out while a dry run reads a file through its handle (here in the file
// system underneath) stops the run with error 7 naming the file, as the path it was opened
// by tells.
TEST(DryRunFileSystemTest, MemoryRunningOutWhileReadingAFileNamesTheFile) {
  FakeFileSystem underneath;
  underneath.Put("USERS.DAT", std::string(3 * 4096, 'u'));
  bool out_of_memory = false;
  underneath.fault = [&out_of_memory](testing::FakeOp op, const std::string&) {
    if (out_of_memory && op == testing::FakeOp::kRead) throw std::bad_alloc();
    return 0;
  };
  DryRunFileSystem dry(underneath);
  std::unique_ptr<FileHandle> file = dry.Open("USERS.DAT", OpenMode::kRecordFile);
  out_of_memory = true;
  char buffer[128];
  try {
    file->ReadAt(4096, buffer, sizeof buffer);
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 7);
    EXPECT_EQ(error.path(), "USERS.DAT");
  }
}

}  // namespace
}  // namespace usermaint
