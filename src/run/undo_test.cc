/*
 * Runs the driver with an undo journal on a fake board, undoes the run and compares the files byte
 * for byte with a copy taken before it. The board is laid out so that one run makes eleven journal
 * entries, among them two for the same record, two for partial last records that were lengthened
 * and one made through a link. Further tests disturb the state between run and undo: records
 * rewritten, paths pointing elsewhere, the journal damaged or cut. The last ones check the order
 * of writes during the run and the files refused as a journal.
 */
#include "run/undo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/dry_run_files.h"
#include "files/undo_journal.h"
#include "run/exit_status.h"
#include "run/undo_log.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BlankBytes;
using testing::BoardConfig;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::FixedClock;
using testing::NoStopSignal;
using testing::Record;

// ((1991 - 1980) << 9) | (3 << 5) | 15 is 0x166F, stored high byte first. The run's day, 15 April,
// is 31 days later.
const std::string kRunOut = "\x16\x6F";  // 15 March 1991: run out after 30 days on 15 April
const std::string kLongAgo = "01-02-90 10:00";
const std::string kToday = "04-15-91 09:00";

// A board whose run purges, demotes, demotes and purges, lengthens partial last records,
// updates and blanks conference records, works on the main user file as a conference too
// (by a link, where the second STAYS takes the fields of the first) and creates a missing
// conference file.
struct UndoBoard : public ::testing::Test {
  UndoBoard() {
    // missing.dat is configured but not put on the board, so that the run has to create it.
    BoardConfig config{.conference_count = 3,
                       .conferences = {"conf.dat", "self.dat", "missing.dat"}};
    fs.Put("config.dat", config.Text());
    // EXPIRED IDLE is demoted and then purged, which gives one record two entries. The last record
    // has only 100 of its 128 bytes, so writing it lengthens the file and undoing it must cut the
    // file again.
    fs.Put("users.dat", Record("NEWUSER", 0, kToday) + Record("IDLE", 50, kLongAgo) +
                            Record("EXPIRED IDLE", 150, kLongAgo, kRunOut) +
                            Record("EXPIRED ACTIVE", 150, kToday, kRunOut, {"ea", "room"}) +
                            Record("STAYS", 50, kToday, "  ", {"stays", "x"}) +
                            Record("STAYS", 60, kToday, "  ", {"stays 2", "y"}) +
                            Record("NEWUSER 2", 0, kToday).substr(0, 100));
    // The record of the deleted user gets no entry. The last one holds 90 bytes, the same partial
    // case as in the main user file.
    fs.Put("conf.dat", Record("STAYS", 1, "") + Record("IDLE", 1, "") +
                           Record("EXPIRED ACTIVE", 1, "") + Record(" deleted user", 1, "") +
                           Record("STAYS", 2, "").substr(0, 90));
    fs.Put("maint.log", "an earlier night\r\n");
    fs.Link("self.dat", "users.dat");
    // Taken last, when every file is in place; the tests compare against it.
    original = Files();
  }

  // Leaves out the journal, which is expected to differ, and self.dat, which is users.dat under
  // another name. A file that does not exist gets no key, so comparing two maps also notices a
  // file created or lost.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const char* path : {"config.dat", "users.dat", "conf.dat", "maint.log", "missing.dat"})
      if (fs.Exists(path)) files[path] = fs.Get(path);
    return files;
  }

  // Each call makes a fresh context, while the files and the clock stay. A second call with the
  // same name therefore appends to the same journal.
  RunOutcome RunWithJournal(const std::string& journal = "undo.jnl") {
    RunContext ctx(Env{&fs, &clock, &stop});
    return RunDriverWithUndoLog(ctx, journal);
  }

  // The fates alone, in the order of the report, so that two undos can be compared.
  std::vector<UndoFate> Fates(const UndoReport& report) {
    std::vector<UndoFate> fates;
    for (const UndoneRecord& record : report.records) fates.push_back(record.fate);
    return fates;
  }

  FakeFileSystem fs;
  FixedClock clock{ClockReading{1991, 4, 15, 10, 0, 0, 0}};
  NoStopSignal stop;
  std::map<std::string, std::string> original;
};

TEST_F(UndoBoard, GivesBackEveryRecordTheRunChanged) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  std::map<std::string, std::string> after_run = Files();
  ASSERT_NE(after_run["users.dat"], original["users.dat"]);
  ASSERT_NE(after_run["conf.dat"], original["conf.dat"]);
  // The partial seventh record is a full one now; before the run the file had 6 * 128 + 100 = 868
  // bytes.
  ASSERT_EQ(after_run["users.dat"].size(), 7u * 128);

  UndoReport report = Undo(fs, "undo.jnl");
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_EQ(report.error, "");
  // Purges of records 1, 2, 3 and 7, demotions of 3 and 4; conference records 1, 2, 3, 5;
  // record 6 of the main user file through its link, which takes the fields of record 5.
  EXPECT_EQ(report.records.size(), 4u + 2u + 4u + 1u);
  for (const UndoneRecord& record : report.records) EXPECT_EQ(record.fate, UndoFate::kGivenBack);
  std::map<std::string, std::string> now = Files();
  // Equal in length as well as in bytes, so the file was cut back to 868.
  EXPECT_EQ(now["users.dat"], original["users.dat"]);
  EXPECT_EQ(now["conf.dat"], original["conf.dat"]);
  EXPECT_EQ(now["config.dat"], original["config.dat"]);
  EXPECT_EQ(now["maint.log"], after_run["maint.log"]) << "the undo adds nothing to the log";
  EXPECT_EQ(now["missing.dat"], "") << "a file the run created stays, empty";
  EXPECT_EQ(report.records.front().path, "self.dat") << "newest first";

  // Again: every record is as before already.
  report = Undo(fs, "undo.jnl");
  // Record 3 of users.dat now holds its bytes from before the demotion. They are not what the
  // newer entry, the purge, has as its before state, but the state before an earlier entry of the
  // same record counts too.
  for (const UndoneRecord& record : report.records) EXPECT_EQ(record.fate, UndoFate::kAsBefore);
  EXPECT_EQ(Files(), now);
}

TEST_F(UndoBoard, ARecordChangedSinceTheRunIsLeftAloneAndListed) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  // The board rewrites conference record 1 after the run and appends a record after the
  // partial one the run lengthened.
  std::string conference = fs.Get("conf.dat");
  const std::string board_wrote = Record("STAYS", 77, "04-16-91 08:00");
  // The record now holds neither what the run wrote nor what it held before, so the undo must not
  // touch it.
  conference.replace(0, 128, board_wrote);
  conference += Record("NEW ONE", 3, kToday);
  fs.Put("conf.dat", conference);

  UndoReport report = Undo(fs, "undo.jnl");
  ASSERT_EQ(report.exit_status, kExitNormal);
  std::map<std::pair<std::string, int64_t>, UndoFate> fates;
  // A later entry for the same path and record would replace an earlier one in this map; each
  // conf.dat record looked up below has just one entry.
  for (const UndoneRecord& record : report.records)
    fates[{record.path, record.record}] = record.fate;
  EXPECT_EQ((fates[{"conf.dat", 1}]), UndoFate::kChangedSince);
  // The record still holds what the run wrote, but giving it back means cutting the file at 4 *
  // 128 + 90 bytes. The file is now 768 bytes long, not 640, and the cut would lose the appended
  // record.
  EXPECT_EQ((fates[{"conf.dat", 5}]), UndoFate::kChangedSince) << "the file no longer ends there";
  EXPECT_EQ((fates[{"conf.dat", 2}]), UndoFate::kGivenBack);
  // Records left alone do not keep the others from being given back.
  EXPECT_EQ(fs.Get("users.dat"), original["users.dat"]);
  const std::string now = fs.Get("conf.dat");
  EXPECT_EQ(now.substr(0, 128), board_wrote);
  EXPECT_EQ(now.substr(128, 3 * 128), original["conf.dat"].substr(128, 3 * 128));

  const std::string text = UndoText(report, "undo.jnl", false, false);
  // Without `list` only the records left alone are named, newest entry first, hence record 5
  // before record 1. Of the eleven entries, 11 - 2 = 9 are given back.
  EXPECT_EQ(text,
            "left alone: conf.dat record 5 (changed since the run)\n"
            "left alone: conf.dat record 1 (changed since the run)\n"
            "usermaint: --undo undo.jnl: 9 records given back, 2 left alone, 0 as before\n");
}

TEST_F(UndoBoard, UndoneThroughADryRunsFileSystemItDecidesTheSameAndWritesNothing) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  std::string conference = fs.Get("conf.dat");
  // Byte 200 lies in the second record, which covers bytes 128 to 255; one changed bit is enough.
  conference[200] ^= 1;  // record 2 changed since
  fs.Put("conf.dat", conference);
  const std::map<std::string, std::string> before = Files();
  int writes = 0;
  // Returns 0 each time, so no operation fails; it serves as a counter. It sits on the file system
  // beneath the dry run's, so it sees what gets through to the real files.
  fs.fault = [&writes](FakeOp op, const std::string&) {
    writes += op == FakeOp::kWrite || op == FakeOp::kTruncate || op == FakeOp::kSync;
    return 0;
  };
  DryRunFileSystem dry_files(fs);
  UndoReport dry = Undo(dry_files, "undo.jnl");
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(Files(), before);
  fs.fault = nullptr;
  // Comes second because it changes the files. Both undos start from the same bytes only if the
  // dry one wrote nothing, which is checked just before.
  UndoReport real = Undo(fs, "undo.jnl");
  EXPECT_EQ(Fates(dry), Fates(real));
  EXPECT_NE(Files(), before);
  EXPECT_EQ(UndoText(dry, "undo.jnl", false, true),
            "left alone: conf.dat record 2 (changed since the run)\n"
            "usermaint: --undo undo.jnl: 10 records to give back, 1 left alone, 0 as before; "
            "nothing was written (dry run)\n");
}

TEST_F(UndoBoard, APathThatNamesAnotherFileOrNoneIsLeftAlone) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const std::string conference = fs.Get("conf.dat");
  fs.Put("elsewhere.dat", conference);
  // The copy has the same bytes as the file the run changed, so only the identity, device and
  // inode, can tell them apart.
  fs.Link("conf.dat", "elsewhere.dat");  // the path now names a copy
  fs.Link("self.dat", "nowhere.dat");    // and this one no file at all
  UndoReport report = Undo(fs, "undo.jnl");
  ASSERT_EQ(report.exit_status, kExitNormal);
  for (const UndoneRecord& record : report.records) {
    SCOPED_TRACE(record.path + " " + std::to_string(record.record));
    // Record 6 of users.dat was changed through self.dat, so its entry names that path. It is left
    // alone although the file itself can still be reached as users.dat.
    UndoFate expected = record.path == "conf.dat"   ? UndoFate::kOtherFile
                        : record.path == "self.dat" ? UndoFate::kFileGone
                                                    : UndoFate::kGivenBack;
    EXPECT_EQ(record.fate, expected);
  }
  EXPECT_EQ(fs.Get("elsewhere.dat"), conference);
  EXPECT_FALSE(fs.Exists("nowhere.dat")) << "no user file is created";
}

TEST_F(UndoBoard, ADamagedEntryChangesNothingAndATornLastOneIsIgnored) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const std::map<std::string, std::string> after_run = Files();
  const std::string journal = fs.Get("undo.jnl");
  std::string damaged = journal;
  // Flips one bit in the middle, with whole entries after it, which is damage and not a torn end.
  damaged[journal.size() / 2] ^= 0x40;
  fs.Put("undo.jnl", damaged);
  UndoReport report = Undo(fs, "undo.jnl");
  EXPECT_EQ(report.exit_status, kExitRunError);
  EXPECT_NE(report.error.find("damaged entry at byte"), std::string::npos) << report.error;
  EXPECT_NE(report.error.find("nothing was changed"), std::string::npos) << report.error;
  // The journal is read to its end before the first record is decided, so the sound entries before
  // the damage are not used either.
  EXPECT_EQ(Files(), after_run);

  // Starts again from the state the run left, as the undo above changed nothing. The cut takes the
  // closing mark and part of the last entry.
  fs.Put("undo.jnl", journal.substr(0, journal.size() - 50));
  report = Undo(fs, "undo.jnl");
  EXPECT_EQ(report.exit_status, kExitNormal);
  // Ten of eleven: the torn entry is the one made through self.dat for record 6 of the main user
  // file. That record stays as the run wrote it, so users.dat is compared only in part below.
  EXPECT_EQ(report.records.size(), 10u);
  EXPECT_EQ(fs.Get("conf.dat"), original["conf.dat"]);
  EXPECT_EQ(fs.Get("users.dat").substr(0, 3 * 128), original["users.dat"].substr(0, 3 * 128));

  fs.Put("undo.jnl", "");
  report = Undo(fs, "undo.jnl");
  // An empty journal has no entries and is no error, unlike the absent one that follows.
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_TRUE(report.records.empty());
  report = Undo(fs, "absent.jnl");
  EXPECT_EQ(report.exit_status, kExitRunError);
  EXPECT_EQ(report.error,
            "usermaint: --undo absent.jnl: error 53: File not found (file absent.jnl); nothing "
            "was changed");
}

TEST_F(UndoBoard, TwoRunsInOneJournalAreGivenBackNewestFirst) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  // A month later STAYS and EXPIRED ACTIVE are idle too.
  clock.Set(ClockReading{1991, 6, 1, 10, 0, 0, 0});
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  UndoReport report = Undo(fs, "undo.jnl");
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_GT(report.records.size(), 11u);
  // A record changed by both runs goes back in two steps: the newer entry restores what the first
  // run wrote, which the older entry must find there before it restores the original. Oldest
  // first, the older entry would not find its bytes.
  EXPECT_EQ(fs.Get("users.dat"), original["users.dat"]);
  EXPECT_EQ(fs.Get("conf.dat"), original["conf.dat"]);
}

TEST_F(UndoBoard, ARunStoppedByAnErrorIsGivenBackToo) {
  // The third conference record write fails with a full disk.
  int conference_writes = 0;
  fs.fault = [&conference_writes](FakeOp op, const std::string& path) {
    // The counter comes last in the condition, so it rises only for writes to conf.dat. 61 is
    // returned once, at the third.
    return op == FakeOp::kWrite && path == "conf.dat" && ++conference_writes == 3 ? 61 : 0;
  };
  ASSERT_EQ(RunWithJournal().exit_status, kExitRunError);
  fs.fault = nullptr;
  // The two writes before the failure did reach the file, so there is something to undo.
  ASSERT_NE(fs.Get("conf.dat"), original["conf.dat"]);
  UndoReport report = Undo(fs, "undo.jnl");
  EXPECT_EQ(report.exit_status, kExitNormal);
  // The entry is written ahead of its record, so the newest one tells of a write that failed. Its
  // record still holds the earlier bytes.
  EXPECT_EQ(report.records.front().fate, UndoFate::kAsBefore) << "journalled, never written";
  EXPECT_EQ(fs.Get("users.dat"), original["users.dat"]);
  EXPECT_EQ(fs.Get("conf.dat"), original["conf.dat"]);
}

// Checks the order that makes the journal usable after a crash: a record on disk without its entry
// would be a change that no undo knows of. The operations are collected during the run and then
// walked through with two flags.
TEST_F(UndoBoard, EachEntryIsWrittenBeforeItsRecordAndFlushedBeforeItsFile) {
  std::vector<std::pair<FakeOp, std::string>> ops;
  fs.fault = [&ops](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite || op == FakeOp::kSync) ops.emplace_back(op, path);
    return 0;
  };
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  // The first flag is up between a journal write and the user record it belongs to, the second
  // between a journal write and the journal's next flush.
  bool entry_unwritten = false, entry_unflushed = false;
  int user_writes = 0;
  for (const auto& [op, path] : ops) {
    if (path == "undo.jnl") {
      if (op == FakeOp::kWrite) {
        EXPECT_FALSE(entry_unwritten) << "an entry whose record was not written";
        entry_unwritten = entry_unflushed = true;
      } else {
        entry_unflushed = false;
      }
    } else if (path != "maint.log") {
      if (op == FakeOp::kWrite) {
        // Lowering the flag makes each entry cover exactly one record write; a second write
        // without a new entry would fail here.
        EXPECT_TRUE(entry_unwritten) << "a record written without its entry, in " << path;
        entry_unwritten = false;
        ++user_writes;
      } else {
        // A flush of a user file may come only when the journal has nothing unflushed.
        EXPECT_FALSE(entry_unflushed) << path << " flushed before the journal";
      }
    }
  }
  // One write for each entry, the same eleven that the first undo test counts.
  EXPECT_EQ(user_writes, 11);
}

TEST_F(UndoBoard, AJournalThatIsABoardFileOrNoJournalIsRefusedBeforeTheRun) {
  // The first four are existing files whose contents are not a journal's, one of them reached
  // through a link. The last cannot be opened at all.
  const struct {
    const char* journal;
    const char* why;
  } cases[] = {
      {"config.dat", "not an undo journal"},
      {"maint.log", "not an undo journal"},
      {"users.dat", "not an undo journal"},
      {"log.lnk", "not an undo journal"},
      {"dir/missing/undo.jnl", "error 76: Path not found"},
  };
  fs.Link("log.lnk", "maint.log");
  fs.fault = [](FakeOp op, const std::string& path) {
    // rfind with position 0 looks only at the start of the path, so this is a prefix test.
    return op == FakeOp::kOpen && path.rfind("dir/", 0) == 0 ? 76 : 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal);
    RunOutcome outcome = RunWithJournal(c.journal);
    EXPECT_EQ(outcome.exit_status, kExitRunError);
    EXPECT_EQ(outcome.error_line, std::string("usermaint: --undo-log ") + c.journal + ": " + c.why +
                                      "; nothing was changed");
    // Covers the board file named as the journal as well: it is refused without a header being
    // added to it.
    EXPECT_EQ(Files(), original);
  }
  // A log that does not exist yet: the journal would become it.
  fs.Put("config.dat", BoardConfig{}.Text());
  original = Files();
  // With no maint.log on this board, opening the journal creates it empty. Its contents then give
  // no reason to refuse, and the comparison of identities has to.
  FakeFileSystem fresh;
  fresh.Put("config.dat", BoardConfig{}.Text());
  RunContext ctx(Env{&fresh, &clock, &stop});
  RunOutcome outcome = RunDriverWithUndoLog(ctx, "maint.log");
  EXPECT_EQ(outcome.error_line,
            "usermaint: --undo-log maint.log: it is maint.log; nothing was changed");
  EXPECT_FALSE(fresh.Exists("users.dat")) << "the run did not start";
}

}  // namespace
}  // namespace usermaint
