/*
 * Runs RunDriver twice on equal boards, once straight on a FakeFileSystem and once through a
 * DryRunFileSystem laid over WatchedFiles, and compares the two. Boards() supplies the starting
 * files and RunOn() runs the driver and copies its outcome and screen. The first test compares
 * those copies, then the listed paths as the overlay, the real disk, the files underneath and an
 * unused third copy of the board hold them. The second test counts what the real runs change, so
 * that the comparison has something to compare.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/dry_run_files.h"
#include "base/run_error.h"
#include "context/run_context.h"
#include "run/run_driver.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"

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
    // The failure is only recorded and the call still goes through, so the run carries on and
    // later offending operations are reported too.
    if (mode != OpenMode::kReadOnly) ADD_FAILURE() << "opened for writing: " << path;
    return files.Open(path, mode);
  }
  PathFacts Inspect(const std::string& path) override { return files.Inspect(path); }
  // Passes without a failure: a temporary file is opened without a path, so it is none of the
  // board's files.
  std::unique_ptr<FileHandle> OpenTemporary() override { return files.OpenTemporary(); }
  bool RemoveEmptyFile(const std::string& path, FileIdentity identity) override {
    ADD_FAILURE() << "removed: " << path;
    return files.RemoveEmptyFile(path, identity);
  }
  void Rename(const std::string& /*from*/, const std::string& to) override {
    ADD_FAILURE() << "renamed: " << to;
  }

  WatchedFiles() {
    // Writes and syncs go through the file handle and not through the overrides above, so they are
    // caught by the fault hook. Returning 0 injects no error and lets the operation proceed.
    files.fault = [](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite || op == FakeOp::kSync) ADD_FAILURE() << "changed: " << path;
      return 0;
    };
  }

  FakeFileSystem files;
};

// The path must exist and be readable, as the handle is used without a check. The string is cut to
// the count ReadAt returns, so a short read shows up as a shorter string and not as trailing zero
// bytes.
std::string ReadWhole(FileSystem& files, const std::string& path) {
  std::unique_ptr<FileHandle> file = files.Open(path, OpenMode::kReadOnly);
  std::string bytes(file->Size(), '\0');
  bytes.resize(file->ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

// Packs a date into 16 bits, with 7 bits for the years since 1980, 4 for the month and 5 for the
// day, high byte first. 1991-04-01 gives 11 * 512 + 4 * 32 + 1 = 5761, or 0x1681, so the bytes are
// 0x16 and 0x81. Nothing is range-checked: a year before 1980 or an oversized month or day would
// spoil the other fields.
std::string LevelDateBytes(int year, int month, int day) {
  unsigned word = static_cast<unsigned>(((year - 1980) << 9) | (month << 5) | day);
  return {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
}

// A board: its files, and the paths whose contents the runs are compared on (files that
// the run creates among them).
struct Board {
  std::string name;
  // Called anew for each file system of a test, so it must build the same files every time and
  // keep no state between calls.
  std::function<void(FakeFileSystem&)> build;
  std::vector<std::string> paths;
};

const std::string kOld = LevelDateBytes(1990, 1, 1);

// Read against the clock in RunOn, 1991-04-15: IDLE last called 469 days earlier and MARY 5 days
// earlier. Only SYSOP and RAISED are given level date bytes of their own.
std::string MainUsers() {
  return Record("SYSOP", 100, "04-01-91 10:00", LevelDateBytes(1991, 4, 1)) +
         Record("NEWUSER", 0, "04-13-91 22:10") + Record("IDLE", 20, "01-01-90 10:00") +
         Record("RAISED", 150, "04-10-91 10:00", kOld) + Record("MARY", 20, "04-10-91 10:00");
}

// Three names also occur in MainUsers(), one is 31 blanks and NOBODY has no main record. The
// levels 1 to 5 differ, so a mixed-up record would show in the byte comparison.
std::string Conference() {
  return Record("MARY", 1, "") + Record("IDLE", 2, "") + Record("RAISED", 3, "") +
         Record(std::string(31, ' '), 4, "") + Record("NOBODY", 5, "");
}

BoardConfig Conferences(std::vector<std::string> paths, std::string user_file = "users.dat") {
  BoardConfig config;
  // The count has to be taken before the next line moves the vector away.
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
         // The second MARY, at level 99, repeats a name already in the file. As link.dat leads to
         // the same file, a change made under one name must show under the other, in the overlay
         // as on the real disk.
         fs.Put("users.dat", MainUsers() + Record("MARY", 99, "04-10-91 10:00"));
         fs.Link("link.dat", "users.dat");
         // The log ends with the end-of-file mark 0x1A, so this board also covers appending to a
         // log that carries one.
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
         // The link is made although users.dat is never put, so both names lead to a file that
         // does not exist when the run starts.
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
         // The flags are read access, then write access. The overlay has to refuse the write just
         // as the real file does, although it would never pass that write on.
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
         // Makes creation fail with the path-not-found error. The path is still listed below, so
         // the test also checks that neither run ends up with the file.
         fs.RefuseCreate("nodir/c.dat", kPathNotFound);
       },
       {"config.dat", "users.dat", "conf1.dat", "nodir/c.dat", "maint.log"}},
      {"a log that is a directory",
       [](FakeFileSystem& fs) {
         fs.Put("config.dat", Conferences({}).Text());
         fs.Put("users.dat", MainUsers());
         // The directory is left out of the paths below, because those are compared as files with
         // contents.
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

// The clock is fixed, so dates and times in the log and on the screen cannot differ between the
// two runs. The screen belongs to the context, which ends with this function, so its rows
// (numbered from 1) and cursor are copied out first.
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
    // Built straight into the inner file system, past the overrides that would report the setup as
    // changes.
    board.build(underneath.files);
    FakeFileSystem pristine;
    board.build(pristine);

    Result real_run = RunOn(real);
    DryRunFileSystem dry(underneath);
    Result dry_run = RunOn(dry);

    // Compared with the real run and not with 0, since some boards are meant to stop the run with
    // an error.
    EXPECT_EQ(dry_run.outcome.exit_status, real_run.outcome.exit_status);
    EXPECT_EQ(dry_run.outcome.error_line, real_run.outcome.error_line);
    EXPECT_EQ(dry_run.rows, real_run.rows);
    EXPECT_EQ(dry_run.cursor_row, real_run.cursor_row);
    EXPECT_EQ(dry_run.cursor_column, real_run.cursor_column);
    for (const std::string& path : board.paths) {
      SCOPED_TRACE(path);
      // An assertion and not an expectation, because the contents below can only be fetched when
      // both sides agree that the file exists.
      ASSERT_EQ(underneath.files.Exists(path), pristine.Exists(path));
      if (pristine.Exists(path)) {
        EXPECT_EQ(underneath.files.Get(path), pristine.Get(path));
      }
      // Asks the same overlay object the run used, since the run's changes live only there.
      PathFacts facts = dry.Inspect(path);
      ASSERT_EQ(facts.exists && facts.regular, real.Exists(path));
      if (real.Exists(path)) {
        EXPECT_EQ(facts.size, real.Get(path).size());
        // The write-only users.dat of one board cannot be opened for reading, so only its size is
        // compared.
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
    // A path counts when the run created or removed it, or when its bytes differ. Contents are
    // reached only after both sides agree that the file exists.
    for (const std::string& path : board.paths)
      if (real.Exists(path) != pristine.Exists(path) ||
          (real.Exists(path) && real.Get(path) != pristine.Get(path)))
        ++changed;
  }
  // A floor over all boards together: the 12 boards list 42 paths in total, and the same name
  // counts again on another board. A single board may therefore change nothing without failing
  // here.
  EXPECT_GE(changed, 15);
}

}  // namespace
}  // namespace usermaint
