#include "base/dry_run_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "context/run_context.h"
#include "run/run_driver.h"
#include "testing/fake_env.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BoardConfig;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::FixedClock;
using testing::NoStopSignal;
using testing::Record;

// The file system under a dry run: every operation that could change a file is a failure
// of the test.
class WatchedFiles : public FileSystem {
 public:
  std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) override {
    if (mode != OpenMode::kReadOnly && mode != OpenMode::kReadConfig)
      ADD_FAILURE() << "opened for writing: " << path;
    return files.Open(path, mode);
  }
  PathFacts Inspect(const std::string& path) override { return files.Inspect(path); }

  WatchedFiles() {
    files.fault = [](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite || op == FakeOp::kSync) ADD_FAILURE() << "changed: " << path;
      return 0;
    };
  }

  FakeFileSystem files;
};

std::string ReadWhole(FileSystem& files, const std::string& path) {
  std::unique_ptr<FileHandle> file = files.Open(path, OpenMode::kReadOnly);
  std::string bytes(file->Size(), '\0');
  bytes.resize(file->ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

std::string LevelDateBytes(int year, int month, int day) {
  unsigned word = static_cast<unsigned>(((year - 1980) << 9) | (month << 5) | day);
  return {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
}

// A board: its files, and the paths whose contents the runs are compared on (files that
// the run creates among them).
struct Board {
  std::string name;
  std::function<void(FakeFileSystem&)> build;
  std::vector<std::string> paths;
};

const std::string kOld = LevelDateBytes(1990, 1, 1);

std::string MainUsers() {
  return Record("SYSOP", 100, "04-01-91 10:00", LevelDateBytes(1991, 4, 1)) +
         Record("NEWUSER", 0, "04-13-91 22:10") + Record("IDLE", 20, "01-01-90 10:00") +
         Record("RAISED", 150, "04-10-91 10:00", kOld) + Record("MARY", 20, "04-10-91 10:00");
}

std::string Conference() {
  return Record("MARY", 1, "") + Record("IDLE", 2, "") + Record("RAISED", 3, "") +
         Record(std::string(31, ' '), 4, "") + Record("NOBODY", 5, "");
}

BoardConfig Conferences(std::vector<std::string> paths, std::string user_file = "users.dat") {
  BoardConfig config;
  config.conference_count = static_cast<int>(paths.size());
  config.conferences = std::move(paths);
  config.user_file = std::move(user_file);
  return config;
}

std::vector<Board> Boards() {
  return {
      {"conferences, a missing one, a fresh log",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({"conf1.dat", "conf2.dat", "new.dat"}).Text());
         fs.Put("users.dat", MainUsers());
         fs.Put("conf1.dat", Conference());
         fs.Put("conf2.dat", Conference().substr(0, 300));  // a partial last record
       },
       {"config.dat", "users.dat", "conf1.dat", "conf2.dat", "new.dat", "maint.log"}},
      {"a conference file that is the main user file by a link",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({"link.dat"}).Text());
         fs.Put("users.dat", MainUsers() + Record("MARY", 99, "04-10-91 10:00"));
         fs.Link("link.dat", "users.dat");
         fs.Put("maint.log", "earlier runs\r\n\x1a");
       },
       {"config.dat", "users.dat", "maint.log"}},
      {"the main user file is the log",
       [](FakeFileSystem& fs) {
         BoardConfig config = Conferences({}, "maint.log");
         config.level_days = -32768;
         fs.Put("config.dat", config.Text());
         fs.Put("maint.log", Record("NEWUSER", 0, "") + Record("KEPT", 50, "04-10-91"));
       },
       {"config.dat", "maint.log"}},
      {"the main user file is the log, created by the run",
       [](FakeFileSystem& fs) { fs.Put("config.dat", Conferences({}, "maint.log").Text()); },
       {"config.dat", "maint.log"}},
      {"a conference file is the log, created by the run",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({"maint.log"}).Text());
         fs.Put("users.dat", MainUsers());
       },
       {"config.dat", "users.dat", "maint.log"}},
      {"a conference file is config.dat",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat",
                Conferences({"config.dat", "conf1.dat"}).Text() + std::string(200, 'x'));
         fs.Put("users.dat", MainUsers());
         fs.Put("conf1.dat", Conference());
       },
       {"config.dat", "users.dat", "conf1.dat", "maint.log"}},
      {"a missing main user file reached again through a link",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({"link.dat", "conf1.dat"}).Text());
         fs.Link("link.dat", "users.dat");
         fs.Put("conf1.dat", Conference());
       },
       {"config.dat", "users.dat", "conf1.dat", "maint.log"}},
      {"a read-only conference file stops the run at its first write",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({"conf1.dat", "conf2.dat"}).Text());
         fs.Put("users.dat", MainUsers());
         fs.Put("conf1.dat", Conference());
         fs.Put("conf2.dat", Conference());
         fs.SetAccess("conf2.dat", true, false);
       },
       {"config.dat", "users.dat", "conf1.dat", "conf2.dat", "maint.log"}},
      {"a write-only main user file stops the run at its first read",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({}).Text());
         fs.Put("users.dat", MainUsers());
         fs.SetAccess("users.dat", false, true);
       },
       {"config.dat", "users.dat", "maint.log"}},
      {"a conference file in a missing directory",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({"conf1.dat", "nodir/c.dat"}).Text());
         fs.Put("users.dat", MainUsers());
         fs.Put("conf1.dat", Conference());
         fs.RefuseCreate("nodir/c.dat", kPathNotFound);
       },
       {"config.dat", "users.dat", "conf1.dat", "nodir/c.dat", "maint.log"}},
      {"a log that is a directory",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({}).Text());
         fs.Put("users.dat", MainUsers());
         fs.MakeDirectory("maint.log");
       },
       {"config.dat", "users.dat"}},
      {"no config.dat",
       [](FakeFileSystem& fs) { fs.Put("users.dat", MainUsers()); },
       {"config.dat", "users.dat", "maint.log"}},
  };
}

struct Result {
  RunOutcome outcome;
  std::vector<std::string> rows;
  int cursor_row;
  int cursor_column;
};

Result RunOn(FileSystem& files) {
  FixedClock clock(ClockReading{1991, 4, 15, 10, 0, 0, 0});
  NoStopSignal stop;
  RunContext ctx(Env{&files, &clock, &stop});
  Result result{RunDriver(ctx), {}, 0, 0};
  for (int row = 1; row <= Screen::kRows; ++row) result.rows.emplace_back(ctx.screen.Row(row));
  result.cursor_row = ctx.screen.CursorRow();
  result.cursor_column = ctx.screen.CursorColumn();
  return result;
}

// The whole run through the overlay meets exactly what the real run meets, and leaves in
// memory exactly the files the real run leaves on disk, while the files underneath keep
// every byte and no file is made there.
TEST(DryRunFileSystemTest, ARunSeesWhatTheRealRunSeesAndChangesNothing) {
  for (const Board& board : Boards()) {
    SCOPED_TRACE(board.name);
    FakeFileSystem real;
    board.build(real);
    WatchedFiles underneath;
    board.build(underneath.files);
    FakeFileSystem pristine;
    board.build(pristine);

    Result real_run = RunOn(real);
    DryRunFileSystem dry(underneath);
    Result dry_run = RunOn(dry);

    EXPECT_EQ(dry_run.outcome.exit_status, real_run.outcome.exit_status);
    EXPECT_EQ(dry_run.outcome.error_line, real_run.outcome.error_line);
    EXPECT_EQ(dry_run.rows, real_run.rows);
    EXPECT_EQ(dry_run.cursor_row, real_run.cursor_row);
    EXPECT_EQ(dry_run.cursor_column, real_run.cursor_column);
    for (const std::string& path : board.paths) {
      SCOPED_TRACE(path);
      ASSERT_EQ(underneath.files.Exists(path), pristine.Exists(path));
      if (pristine.Exists(path)) {
        EXPECT_EQ(underneath.files.Get(path), pristine.Get(path));
      }
      PathFacts facts = dry.Inspect(path);
      ASSERT_EQ(facts.exists && facts.regular, real.Exists(path));
      if (real.Exists(path)) {
        EXPECT_EQ(facts.size, real.Get(path).size());
        if (facts.readable) {
          EXPECT_EQ(ReadWhole(dry, path), real.Get(path));
        }
      }
    }
  }
}

TEST(DryRunFileSystemTest, TheRealRunOfTheBoardsChangesFiles) {
  // Guards the test above against boards on which a run changes nothing.
  int changed = 0;
  for (const Board& board : Boards()) {
    FakeFileSystem real;
    board.build(real);
    FakeFileSystem pristine;
    board.build(pristine);
    RunOn(real);
    for (const std::string& path : board.paths)
      if (real.Exists(path) != pristine.Exists(path) ||
          (real.Exists(path) && real.Get(path) != pristine.Get(path)))
        ++changed;
  }
  EXPECT_GE(changed, 15);
}

TEST(DryRunFileSystemTest, TwoPathsToOneFileShareTheChanges) {
  FakeFileSystem underneath;
  underneath.Put("users.dat", "abcdef");
  underneath.Link("link.dat", "users.dat");
  DryRunFileSystem dry(underneath);
  std::unique_ptr<FileHandle> first = dry.Open("users.dat", OpenMode::kRecordFile);
  std::unique_ptr<FileHandle> second = dry.Open("link.dat", OpenMode::kAppendLog);
  first->WriteAt(2, "XY", 2);
  second->WriteAt(6, "++", 2);
  EXPECT_EQ(ReadWhole(dry, "link.dat"), "abXYef++");
  EXPECT_EQ(first->Size(), 8u);
  EXPECT_EQ(first->Identity(), second->Identity());
  EXPECT_EQ(first->Identity(), underneath.Inspect("users.dat").identity);
  EXPECT_EQ(underneath.Get("users.dat"), "abcdef");
}

TEST(DryRunFileSystemTest, AFileTheRunCreatesExistsOnlyInMemory) {
  FakeFileSystem underneath;
  underneath.Link("link.dat", "new.dat");  // a link to a file yet to be made
  DryRunFileSystem dry(underneath);
  EXPECT_THROW(
      {
        try {
          dry.Open("new.dat", OpenMode::kReadConfig);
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
  EXPECT_NE(dry.Open("other.dat", OpenMode::kAppendLog)->Identity(), made->Identity());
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

  std::unique_ptr<FileHandle> write_only = dry.Open("write-only", OpenMode::kAppendLog);
  EXPECT_EQ(write_only->Size(), 3u);
  EXPECT_EQ(write_only->ReadAt(0, buffer, 0), 0u);  // reading nothing asks for nothing
  EXPECT_EQ(ErrorOf([&] { write_only->ReadAt(0, buffer, 3); }), kPathFileAccessError);
  EXPECT_EQ(ErrorOf([&] { write_only->WriteAt(3, "x", 1); }), 0);

  EXPECT_EQ(ErrorOf([&] { dry.Open("write-only", OpenMode::kReadConfig); }), kPathFileAccessError);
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

}  // namespace
}  // namespace usermaint
