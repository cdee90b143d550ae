/*
 * Exercises a whole run and its undo against an in-memory file system: a test lets
 * RunDriverWithUndoLog change the board and fill undo.jnl, then takes the run back and compares
 * file bytes with a snapshot taken earlier. The undo has two steps that must come in that order:
 * ChooseRun reads the journal and picks a run, and GiveBack takes the board, looks at the journal
 * again and writes. The fixture shares one fake file system, clock and snapshot between both
 * sides. Faults, links, locks and ownership set on the fake stand for what a real board may do
 * between the run and its undo.
 */
#include "undo/undo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/dry_run_files.h"
#include "files/undo_journal.h"
#include "run/exit_status.h"
#include "run/undo_log.h"
#include "testing/fake_board_access.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BoardConfig;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::FixedClock;
using testing::NoStopSignal;
using testing::Record;

// Given to users of level 150 below, it makes the run demote them; two spaces in its place leave a
// user as he is.
const std::string kRunOut = "\x16\x6F";  // 15 March 1991: run out after 30 days on 15 April
// Old enough at the fixture's clock for the run to purge the user; kToday is one hour before that
// clock and keeps him.
const std::string kLongAgo = "01-02-90 10:00";
const std::string kToday = "04-15-91 09:00";
// Only a name for the run's header: the fake's own paths are relative, so no such directory has to
// exist. UndoOnce checks that the journal gives the same name back.
const std::string kBoard = "/srv/bbs";

using Files = std::map<std::string, std::string>;

// A board whose run purges, demotes, demotes and purges, lengthens partial last records,
// updates and blanks conference records, works on the main user file as a conference too
// (by a link, where the second STAYS takes the fields of the first) and makes a missing
// conference file.
struct UndoBoard : public ::testing::Test {
  // Record numbers count from 1 and a record is 128 bytes, so users.dat holds 6 * 128 + 100 = 868
  // bytes and conf.dat 4 * 128 + 90 = 602. The tests rely on these positions: adding or moving a
  // record changes the expected counts, texts and fates further down.
  UndoBoard() {
    // missing.dat is named here but never put on the board, so that the run has to make it and the
    // undo has a made file to remove.
    BoardConfig config{.conference_count = 3,
                       .conferences = {"conf.dat", "self.dat", "missing.dat"}};
    fs.Put("config.dat", config.Text());
    fs.Put("users.dat", Record("NEWUSER", 0, kToday) + Record("IDLE", 50, kLongAgo) +
                            Record("EXPIRED IDLE", 150, kLongAgo, kRunOut) +
                            Record("EXPIRED ACTIVE", 150, kToday, kRunOut, {"ea", "room"}) +
                            Record("STAYS", 50, kToday, "  ", {"stays", "x"}) +
                            Record("STAYS", 60, kToday, "  ", {"stays 2", "y"}) +
                            Record("NEWUSER 2", 0, kToday).substr(0, 100));
    fs.Put("conf.dat", Record("STAYS", 1, "") + Record("IDLE", 1, "") +
                           Record("EXPIRED ACTIVE", 1, "") + Record(" deleted user", 1, "") +
                           Record("STAYS", 2, "").substr(0, 90));
    fs.Put("maint.log", "an earlier night\r\n");
    // Entries for this conference carry the path self.dat though the bytes belong to users.dat, so
    // a report lists them under self.dat while users.dat shows their effect.
    fs.Link("self.dat", "users.dat");
    // Must stay last: the snapshot is what a complete undo has to restore, and it holds no key for
    // missing.dat because that file does not exist yet.
    original = BoardFiles();
  }

  // A file that does not exist gets no key, while an empty one gets an empty string; comparing two
  // snapshots therefore tells a removed missing.dat from one left behind empty. self.dat is not
  // listed, as its bytes are those of users.dat.
  Files BoardFiles() const {
    Files files;
    for (const char* path : {"config.dat", "users.dat", "conf.dat", "maint.log", "missing.dat"})
      if (fs.Exists(path)) files[path] = fs.Get(path);
    return files;
  }
  // The user files alone.
  Files UserFiles() const {
    // The log grows with a run and is not taken back by an undo, so comparing it with an earlier
    // state would fail even after a complete undo.
    Files files = BoardFiles();
    files.erase("maint.log");
    return files;
  }

  // Each call makes a new RunContext over the shared files and clock, so a second call acts as a
  // later run and adds its own run to the same journal. The wait is 0, and the lines the driver
  // would say are dropped; a test that needs them passes its own callback.
  RunOutcome RunWithJournal(const std::string& journal = "undo.jnl") {
    RunContext ctx(Env{&fs, &clock, &stop});
    return RunDriverWithUndoLog(ctx, journal, kBoard, 0, [](std::string_view) {});
  }

  // An undo as the program makes it, through `files` (the fake itself unless given).
  UndoReport UndoOnce(FileSystem* files = nullptr, uint32_t user = 0) {
    // Both steps go through the same file system, so a dry run's wrapper passed in covers the
    // journal as well as the user files.
    FileSystem& through = files ? *files : fs;
    UndoTarget target = ChooseRun(through, "undo.jnl", 0);
    // A refusal by ChooseRun is turned into a report with no records, so a test can read error and
    // exit_status the same way whichever of the two steps refused.
    if (!target.error.empty()) {
      UndoReport refused;
      refused.exit_status = kExitRunError;
      refused.error = target.error;
      return refused;
    }
    EXPECT_EQ(target.run.board, kBoard);
    return GiveBack(target, "undo.jnl", through, clock, user, LockUse::kAlone, 0, true);
  }

  // Keeps the report's order, newest change first, so two reports can be compared line by line as
  // well as counted.
  static std::vector<UndoFate> Fates(const UndoReport& report) {
    std::vector<UndoFate> fates;
    for (const UndoneRecord& record : report.records) fates.push_back(record.fate);
    return fates;
  }
  // The key holds the path as the journal wrote it, so record 6 reached through self.dat stays
  // apart from a record 6 of users.dat. Use it where a test asks about one record and the order
  // does not matter.
  static std::map<std::pair<std::string, int64_t>, UndoFate> FateOf(const UndoReport& report) {
    std::map<std::pair<std::string, int64_t>, UndoFate> fates;
    for (const UndoneRecord& record : report.records)
      fates[{record.path, record.record}] = record.fate;
    return fates;
  }

  FakeFileSystem fs;
  // The start of a run is read from here and written to its header, which is why the expected
  // texts say 1991-04-15 10:00:00. Tests with several nights move it with Set before each run.
  FixedClock clock{ClockReading{1991, 4, 15, 10, 0, 0, 0}};
  NoStopSignal stop;
  Files original;
};

TEST_F(UndoBoard, GivesBackEveryRecordOfTheRunAndRemovesTheFileItMade) {
  // These first checks make sure the run did change the board; without them an undo that does
  // nothing would pass against an unchanged board.
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const Files after_run = BoardFiles();
  ASSERT_NE(after_run.at("users.dat"), original.at("users.dat"));
  ASSERT_NE(after_run.at("conf.dat"), original.at("conf.dat"));
  // The partial seventh record was filled up from 100 to 128 bytes, 868 to 896 in all, so the undo
  // has to shorten the file again and not just rewrite bytes.
  ASSERT_EQ(after_run.at("users.dat").size(), 7u * 128);
  ASSERT_EQ(after_run.at("missing.dat"), "");

  UndoReport report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_EQ(report.error, "");
  // Records 1, 2, 3 (demoted and purged), 4 and 7 of the main user file; conference records
  // 1, 2, 3, 5; record 6 of the main user file through its link, which takes the fields of
  // record 5: one line each.
  EXPECT_EQ(report.records.size(), 5u + 4u + 1u);
  for (const UndoneRecord& record : report.records) EXPECT_EQ(record.fate, UndoFate::kGivenBack);
  // The run works on self.dat after the other user files, so its record is the first to be given
  // back. This order matters where two entries touch the same bytes through different paths: the
  // later change has to come off first.
  EXPECT_EQ(report.records.front().path, "self.dat") << "newest first";
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].fate, MadeFileFate::kRemoved);
  Files now = BoardFiles();
  EXPECT_EQ(now.at("maint.log"), after_run.at("maint.log")) << "the undo adds nothing to the log";
  now.erase("maint.log");
  Files expected = original;
  expected.erase("maint.log");
  EXPECT_EQ(now, expected) << "every user file as before, the made one gone";
  EXPECT_EQ(UndoText(report, "undo.jnl", false, false),
            "usermaint: --undo undo.jnl: the run of 1991-04-15 10:00:00: 10 records given back, "
            "0 left alone, 0 as before, 1 file removed\n");

  // The run is marked given back: nothing is left to give back.
  JournalReading journal = ReadJournal(fs.Get("undo.jnl"));
  // The undone run stays in the journal and gets a mark; it is not cut out. The second UndoOnce
  // below finds the run, sees the mark and refuses.
  ASSERT_EQ(journal.runs.size(), 1u);
  EXPECT_TRUE(journal.runs[0].closed);
  EXPECT_TRUE(journal.runs[0].undone);
  report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitRunError);
  EXPECT_EQ(report.error,
            "usermaint: --undo undo.jnl: no run in it is left to give back; nothing was changed");
  // A refused undo has no run to tell about, so the text is empty even with the list asked for,
  // and the error line alone reports it.
  EXPECT_EQ(UndoText(report, "undo.jnl", true, false), "");
}

// A board of many changes, given back a part of the journal at a time: users demoted and
// purged (two writes of one record in a row), purged, demoted; conference records updated
// and blanked; records the run added; and the main user file as a conference too.
TEST_F(UndoBoard, ARunOfManyPartsIsGivenBackWhole) {
  // Three purged users first, so that the 4,097th entry is the second write of a record.
  std::string users = Record("FIRST", 50, kLongAgo) + Record("SECOND", 50, kLongAgo) +
                      Record("THIRD", 50, kLongAgo);
  // Four users in a row give four entries: two for the demoted and purged one, one each for the
  // next two, none for the one who stays. With the three purges in front, the pair of user 4k
  // stands at entries 4k + 4 and 4k + 5; for k = 1023 that is 4,096 and 4,097, the two sides of a
  // part's end.
  std::string conference;
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "USER " + std::to_string(i);
    switch (i % 4) {
      case 0:
        users += Record(name, 150, kLongAgo, kRunOut);  // demoted, then purged
        break;
      case 1:
        users += Record(name, 50, kLongAgo);  // purged
        break;
      case 2:
        users += Record(name, 150, kToday, kRunOut, {"f2", "f5"});  // demoted
        break;
      default:
        users += Record(name, 50, kToday, "  ", {"stays", "x"});
    }
    // Every third name, such as NOBODY 0 or NOBODY 3, has no user in users.dat, so the run blanks
    // that conference record; the others are looked up under their user's name.
    conference += Record(i % 3 == 0 ? "NOBODY " + std::to_string(i) : name, 1, "");
  }
  fs.Put("users.dat", users);
  fs.Put("conf.dat", conference + Record("USER 3", 2, "").substr(0, 90));
  // The fixture's snapshot still describes the small board, so it is taken again here, after the
  // new files are put and before the run.
  original = BoardFiles();
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const JournalReading journal = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_GT(journal.runs.back().entries.size(), 2u * 4096) << "several parts";
  // A record with two entries counts once here, as it does in the report: its two changes end in a
  // single record given back.
  std::set<std::pair<std::string, int64_t>> changed;
  for (const JournalEntry& entry : journal.runs.back().entries)
    changed.insert({entry.path, entry.record});
  // Guards the arithmetic of the test data: entries 4,096 and 4,097 must belong to one record, or
  // the case of a record split between two parts would go untested without notice.
  ASSERT_EQ(journal.runs.back().entries[4095].record, journal.runs.back().entries[4096].record);
  const UndoReport report = UndoOnce();
  ASSERT_EQ(report.exit_status, kExitNormal) << report.error;
  // Finds the first differing byte, so that a failure names a record and does not print two large
  // files: a difference at byte 300 is record 300 / 128 + 1 = 3. mismatch stops at the shorter
  // file's end, hence the separate check of the sizes. A missing.dat left behind makes at() throw,
  // which fails the test too.
  for (const auto& [path, bytes] : UserFiles()) {
    const std::string& was = original.at(path);
    size_t at =
        std::mismatch(bytes.begin(), bytes.end(), was.begin(), was.end()).first - bytes.begin();
    EXPECT_EQ(bytes.size(), was.size()) << path;
    EXPECT_EQ(at, bytes.size()) << path << ": record " << at / 128 + 1 << " differs";
  }
  EXPECT_EQ(report.counts.left_alone + report.counts.not_reached, 0);
  EXPECT_EQ(report.counts.given_back, static_cast<int64_t>(changed.size())) << "each record once";
}

TEST_F(UndoBoard, OneRunAtATimeNewestFirst) {
  // nights[0] is the board before any run and nights[n] the board after the nth, so undoing night
  // n must lead back to nights[n - 1].
  std::vector<Files> nights = {UserFiles()};
  for (int month : {4, 6, 9}) {
    clock.Set(ClockReading{1991, month, 15, 10, 0, 0, 0});
    ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
    nights.push_back(UserFiles());
  }
  ASSERT_NE(nights[2], nights[1]) << "the second night changes the board too";
  for (int night = 3; night >= 1; --night) {
    SCOPED_TRACE(night);
    UndoReport report = UndoOnce();
    ASSERT_EQ(report.exit_status, kExitNormal) << report.error;
    // The clock still stands in September during all three undos, so the month can only come from
    // the header of the run being given back.
    EXPECT_EQ(report.run_started.month, night == 3 ? 9 : night == 2 ? 6 : 4);
    EXPECT_EQ(UserFiles(), nights[night - 1]);
  }
  EXPECT_FALSE(fs.Exists("missing.dat")) << "made by the first night, removed by its undo";
  EXPECT_EQ(UndoOnce().exit_status, kExitRunError) << "no run left";
}

TEST_F(UndoBoard, ARunThatChangedNothingIsGivenBackAsARun) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const Files after_first = UserFiles();
  // The run with no changes still writes its header and closing mark. It is thus the newest run
  // and has to be given back before the one that holds the changes, as the two undos below show.
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);  // nothing left to change
  ASSERT_EQ(UserFiles(), after_first);
  JournalReading journal = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(journal.runs.size(), 2u);
  EXPECT_TRUE(journal.runs[1].entries.empty());
  EXPECT_TRUE(journal.runs[1].closed);

  UndoReport report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_TRUE(report.records.empty());
  EXPECT_EQ(UserFiles(), after_first);
  report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_FALSE(report.records.empty());
  EXPECT_EQ(fs.Get("users.dat"), original.at("users.dat"));
}

TEST_F(UndoBoard, ARecordChangedSinceTheRunIsLeftAloneAndListed) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  // The board rewrites conference record 1 after the run and appends a record after the
  // partial one the run lengthened.
  std::string conference = fs.Get("conf.dat");
  // Bears the same name as the record it replaces but other contents: the undo has to compare the
  // bytes it finds with those the run wrote.
  const std::string board_wrote = Record("STAYS", 77, "04-16-91 08:00");
  conference.replace(0, 128, board_wrote);
  // After the run conf.dat is 640 bytes long, and this makes it 768. Giving back record 5 means
  // cutting the file to 602 bytes, which would take NEW ONE with it, so that record has to stay.
  conference += Record("NEW ONE", 3, kToday);
  fs.Put("conf.dat", conference);

  UndoReport report = UndoOnce();
  ASSERT_EQ(report.exit_status, kExitNormal);
  auto fates = FateOf(report);
  EXPECT_EQ((fates[{"conf.dat", 1}]), UndoFate::kChangedSince);
  EXPECT_EQ((fates[{"conf.dat", 5}]), UndoFate::kChangedSince) << "the file no longer ends there";
  EXPECT_EQ((fates[{"conf.dat", 2}]), UndoFate::kGivenBack);
  EXPECT_EQ(fs.Get("users.dat"), original.at("users.dat"));
  const std::string now = fs.Get("conf.dat");
  EXPECT_EQ(now.substr(0, 128), board_wrote);
  // Records 2 to 4, bytes 128 to 511, are back although their neighbours on both sides were left
  // alone: each record is decided by itself.
  EXPECT_EQ(now.substr(128, 3 * 128), original.at("conf.dat").substr(128, 3 * 128));

  // Of the run's ten records two were left, so eight are given back. Record 5 comes before record
  // 1 because the report goes from the newest change to the oldest, and leaving records alone
  // still ends with a normal exit.
  EXPECT_EQ(UndoText(report, "undo.jnl", false, false),
            "left alone: conf.dat record 5 (changed since the run)\n"
            "left alone: conf.dat record 1 (changed since the run)\n"
            "usermaint: --undo undo.jnl: the run of 1991-04-15 10:00:00: 8 records given back, "
            "2 left alone, 0 as before, 1 file removed\n");
}

TEST_F(UndoBoard, ARecordTheBoardChangesWhileTheUndoWorksIsLeftAsTheBoardMadeIt) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  // The board writes conference record 1 (which the run updated) as soon as the undo has
  // decided everything and begins to write.
  const std::string board_wrote = Record("SIGNED UP", 5, "04-16-91 08:00");
  bool updated = false;
  // The hook is asked before the write takes effect, and the flag lets it act once. By then
  // conference record 1 has been judged fit to give back, so this passes only if the undo looks at
  // the record once more just before writing it and corrects its fate in the report.
  fs.fault = [&](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite && path != "undo.jnl" && !updated) {
      updated = true;
      std::string conference = fs.Get("conf.dat");
      conference.replace(0, 128, board_wrote);
      fs.Put("conf.dat", conference);
    }
    return 0;
  };
  UndoReport report = UndoOnce();
  fs.fault = nullptr;
  ASSERT_TRUE(updated);
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_EQ(fs.Get("conf.dat").substr(0, 128), board_wrote);
  EXPECT_EQ((FateOf(report)[{"conf.dat", 1}]), UndoFate::kChangedSince);
  EXPECT_EQ(fs.Get("users.dat"), original.at("users.dat"));
}

TEST_F(UndoBoard, AFailedWriteIsNotCountedAndTheRunStaysToBeGivenBack) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const std::string journal = fs.Get("undo.jnl");
  int writes = 0;
  // The order of the conditions matters: writes goes up only for a write to a file other than the
  // journal, so it is the third such write that fails with error 61. The two before it gave back
  // one record each, which leaves 10 - 2 = 8 not reached.
  fs.fault = [&writes](FakeOp op, const std::string& path) {
    return op == FakeOp::kWrite && path != "undo.jnl" && ++writes == 3 ? 61 : 0;
  };
  UndoReport report = UndoOnce();
  fs.fault = nullptr;
  EXPECT_EQ(report.exit_status, kExitRunError);
  EXPECT_EQ(report.error,
            "usermaint: --undo undo.jnl: error 61: Disk full (file conf.dat); what is listed as "
            "given back or removed is, and the run is not marked as given back: --undo again "
            "takes it up where this one stopped");
  const std::string text = UndoText(report, "undo.jnl", false, false);
  EXPECT_NE(text.find(": 2 records given back, 0 left alone, 0 as before, 8 not reached\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("not given back: conf.dat record 3 (the undo stopped first)\n"),
            std::string::npos)
      << text;
  // With the journal the same to the byte, the next ChooseRun picks this run again. The two
  // records already given back then hold their earlier bytes and count as before, and the other
  // eight are given back.
  EXPECT_EQ(fs.Get("undo.jnl"), journal) << "no mark";

  report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitNormal);
  std::vector<UndoFate> fates = Fates(report);
  EXPECT_EQ(std::count(fates.begin(), fates.end(), UndoFate::kAsBefore), 2);
  EXPECT_EQ(std::count(fates.begin(), fates.end(), UndoFate::kGivenBack), 8);
  EXPECT_EQ(fs.Get("users.dat"), original.at("users.dat"));
  EXPECT_EQ(fs.Get("conf.dat"), original.at("conf.dat"));
}

TEST_F(UndoBoard, EveryDamagedByteEitherRefusesWholeOrGivesBackTheSame) {
  // Two runs, the second on a later night, and the second given back: what is left to give
  // back is the first.
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  clock.Set(ClockReading{1991, 9, 15, 10, 0, 0, 0});
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  // Leaves a mark in the journal, so the bytes damaged below include those of a run already given
  // back and of its mark as well as those of the run about to be undone.
  ASSERT_EQ(UndoOnce().exit_status, kExitNormal);
  const Files before_undo = BoardFiles();
  const std::string sound = fs.Get("undo.jnl");
  ASSERT_EQ(UndoOnce().exit_status, kExitNormal);
  const Files sound_result = BoardFiles();
  ASSERT_NE(sound_result, before_undo);

  int refused = 0;
  for (size_t at = 0; at < sound.size(); ++at) {
    // Puts back each file an accepted undo may have changed, missing.dat included, so every byte
    // is tried against the same board.
    for (const auto& [path, bytes] : before_undo) fs.Put(path, bytes);
    std::string damaged = sound;
    // An exclusive or with a value other than zero changes the byte whatever it was, so no round
    // tests an undamaged journal by chance.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    fs.Put("undo.jnl", damaged);
    UndoReport report = UndoOnce();
    // A damaged journal may be accepted only if the outcome equals that of the sound one. The
    // count after the loop asks for more, a refusal for each byte; this branch then tells which
    // byte got through and whether it did harm.
    if (report.exit_status == kExitNormal) {
      ASSERT_EQ(BoardFiles(), sound_result) << "byte " << at;
    } else {
      ++refused;
      ASSERT_EQ(BoardFiles(), before_undo) << "byte " << at << ": " << report.error;
      ASSERT_EQ(fs.Get("undo.jnl"), damaged) << "byte " << at;
      ASSERT_NE(report.error.find("nothing was changed"), std::string::npos) << report.error;
    }
  }
  EXPECT_EQ(refused, static_cast<int>(sound.size())) << "every damage is found";
  RecordProperty("bytes_damaged", static_cast<int>(sound.size()));
}

TEST_F(UndoBoard, UndoneThroughADryRunsFileSystemItDecidesTheSameAndWritesNothing) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  std::string conference = fs.Get("conf.dat");
  // Byte 200 lies in bytes 128 to 255, which is record 2. A single changed bit must be enough to
  // leave the record alone.
  conference[200] ^= 1;  // record 2 changed since
  fs.Put("conf.dat", conference);
  const Files before = BoardFiles();
  const std::string journal = fs.Get("undo.jnl");
  int writes = 0;
  // Counts the operations that would change the disk or force it to be written; returning 0 lets
  // each go on. As the hook sits on the fake beneath the wrapper, a count of 0 means that the dry
  // run passed none of them down.
  fs.fault = [&writes](FakeOp op, const std::string&) {
    writes += op == FakeOp::kWrite || op == FakeOp::kTruncate || op == FakeOp::kSync ||
              op == FakeOp::kRemove;
    return 0;
  };
  DryRunFileSystem dry_files(fs);
  UndoReport dry = UndoOnce(&dry_files);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(BoardFiles(), before);
  EXPECT_EQ(fs.Get("undo.jnl"), journal);
  fs.fault = nullptr;
  // Possible only because the dry undo left no mark: the same run is chosen again and must be
  // decided the same way, record by record.
  UndoReport real = UndoOnce();
  EXPECT_EQ(Fates(dry), Fates(real));
  EXPECT_NE(BoardFiles(), before);
  EXPECT_EQ(UndoText(dry, "undo.jnl", false, true),
            "left alone: conf.dat record 2 (changed since the run)\n"
            "usermaint: --undo undo.jnl: the run of 1991-04-15 10:00:00: 9 records to give back, "
            "1 left alone, 0 as before, 1 file to remove; nothing was written (dry run)\n");
}

TEST_F(UndoBoard, APathThatNamesAnotherFileOrNoneIsLeftAlone) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const std::string conference = fs.Get("conf.dat");
  // The copy holds the very bytes the run wrote, so comparing contents alone would accept it. The
  // expected fate kOtherFile shows that the undo also checks which file the path leads to.
  fs.Put("elsewhere.dat", conference);
  fs.Link("conf.dat", "elsewhere.dat");  // the path now names a copy
  // The undo has to open the file without making it: were it created through the link, nowhere.dat
  // would exist afterwards.
  fs.Link("self.dat", "nowhere.dat");    // and this one no file at all
  // A file the run made is removed only while it is still empty, as the run left it; a record
  // written since would be lost with it.
  fs.Put("missing.dat", "a record");     // and the made file holds bytes now
  UndoReport report = UndoOnce();
  ASSERT_EQ(report.exit_status, kExitNormal);
  for (const UndoneRecord& record : report.records) {
    SCOPED_TRACE(record.path + " " + std::to_string(record.record));
    UndoFate expected = record.path == "conf.dat"   ? UndoFate::kOtherFile
                        : record.path == "self.dat" ? UndoFate::kFileGone
                                                    : UndoFate::kGivenBack;
    EXPECT_EQ(record.fate, expected);
  }
  EXPECT_EQ(fs.Get("elsewhere.dat"), conference);
  EXPECT_FALSE(fs.Exists("nowhere.dat")) << "no user file is made";
  EXPECT_EQ(fs.Get("missing.dat"), "a record");
  EXPECT_NE(UndoText(report, "undo.jnl", false, false)
                .find("left alone: missing.dat (made by the run; it holds bytes now)\n"),
            std::string::npos);
}

TEST_F(UndoBoard, ARunStoppedByAnErrorOrKilledIsGivenBackToo) {
  // The conference records 1 to 4 are one write, made here a record at a time, and the
  // third record of it fails with a full disk.
  fs.write_part = 128;
  // With parts of 128 bytes, the first two records of that write reach the file and the third
  // fails. Their entries were all journalled beforehand, so the undo meets records that were
  // written and records that were not.
  int conference_writes = 0;
  fs.fault = [&conference_writes](FakeOp op, const std::string& path) {
    return op == FakeOp::kWrite && path == "conf.dat" && ++conference_writes == 3 ? 61 : 0;
  };
  ASSERT_EQ(RunWithJournal().exit_status, kExitRunError);
  fs.fault = nullptr;
  fs.write_part = 0;
  // Makes sure the failed run left conf.dat half changed; otherwise there would be nothing to give
  // back there.
  ASSERT_NE(fs.Get("conf.dat"), original.at("conf.dat"));
  UndoReport report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitNormal);
  // A run that stopped on an error gets no closing mark. The undo takes it all the same, and its
  // text says that the run stopped before its end.
  EXPECT_FALSE(report.run_closed);
  EXPECT_EQ(report.records.front().fate, UndoFate::kAsBefore) << "journalled, never written";
  EXPECT_EQ(fs.Get("users.dat"), original.at("users.dat"));
  EXPECT_EQ(fs.Get("conf.dat"), original.at("conf.dat"));
  EXPECT_NE(UndoText(report, "undo.jnl", false, false)
                .find("the run of 1991-04-15 10:00:00 (stopped before its end): "),
            std::string::npos);

  // A run killed after its fourth entry: the journal ends there, torn in the fifth.
  for (const auto& [path, bytes] : original) fs.Put(path, bytes);
  // Emptied so that the next run is runs[0], and the entries examined below are its own.
  fs.Put("undo.jnl", "");
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const std::string whole = fs.Get("undo.jnl");
  JournalReading reading = ReadJournal(whole);
  // Refers into `reading`, so it is good only until `reading` is assigned again further down.
  const std::vector<JournalEntry>& entries = reading.runs[0].entries;
  // An entry holds at least the 128 bytes of the record before the change, so 100 bytes past its
  // start is inside the fifth and leaves four whole ones. The user files stay as the full run made
  // them, so the test counts records here and does not compare with the original.
  fs.Put("undo.jnl", whole.substr(0, entries[4].position + 100));
  report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitNormal);
  EXPECT_FALSE(report.run_closed);
  // A set, because two of the four entries may belong to one record, which gets one line in the
  // report.
  std::set<std::pair<std::string, int64_t>> first_four;
  for (size_t i = 0; i < 4; ++i) first_four.insert({entries[i].path, entries[i].record});
  EXPECT_EQ(report.records.size(), first_four.size());
  // The torn end is cut away before the undo's mark, and the journal takes the next run.
  reading = ReadJournal(fs.Get("undo.jnl"));
  EXPECT_EQ(reading.problem, "");
  ASSERT_EQ(reading.runs.size(), 1u);
  EXPECT_TRUE(reading.runs[0].undone);
  EXPECT_EQ(UndoOnce().exit_status, kExitRunError) << "no run left";
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  EXPECT_EQ(ReadJournal(fs.Get("undo.jnl")).runs.size(), 2u);
}

TEST_F(UndoBoard, AJournalOthersOwnOrMayWriteIsRefused) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const Files after_run = BoardFiles();
  // The journal is accepted when its owner is root or the given user and no one else may write to
  // it. Root's own undo gets no exception: a journal of user 1000 is refused when the board's
  // owner is 0.
  const struct {
    FileOwnership owner;
    uint32_t user;
    const char* refusal;  // or empty
  } cases[] = {
      {{0, false}, 0, ""},
      {{1000, false}, 1000, ""},
      {{0, false}, 1000, ""},
      {{1001, false},
       1000,
       "usermaint: --undo undo.jnl: it belongs to user 1001, who is neither root nor the "
       "board's owner; nothing was changed"},
      {{1000, false},
       0,
       "usermaint: --undo undo.jnl: it belongs to user 1000, who is neither root nor the "
       "board's owner; nothing was changed"},
      {{1000, true},
       1000,
       "usermaint: --undo undo.jnl: its group or other users may write to it; nothing was "
       "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    fs.SetOwnership("undo.jnl", c.owner);
    // An undo through this wrapper leaves no mark in the journal, so the accepted cases do not use
    // up the run the later cases need.
    DryRunFileSystem dry(fs);
    UndoReport report = UndoOnce(&dry, c.user);
    EXPECT_EQ(report.error, c.refusal);
    EXPECT_EQ(report.exit_status, *c.refusal ? kExitRunError : kExitNormal);
    EXPECT_EQ(BoardFiles(), after_run);
  }
}

TEST_F(UndoBoard, AnEntryOutsideTheBoardIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const Files after_run = BoardFiles();
  const std::string journal = fs.Get("undo.jnl");
  JournalReading reading = ReadJournal(journal);
  fs.MarkOutside("conf.dat");  // a link planted on the way, say
  UndoReport report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitRunError);
  // Zero can stand for none found, since the journal's header and the run's header come before the
  // first entry and no entry starts at byte 0.
  size_t first_conference = 0;
  for (const JournalEntry& entry : reading.runs[0].entries)
    if (entry.path == "conf.dat" && !first_conference) first_conference = entry.position;
  EXPECT_EQ(report.error, "usermaint: --undo undo.jnl: the entry at byte " +
                              std::to_string(first_conference) +
                              " names conf.dat, which lies outside the board's directory " +
                              kBoard + "; nothing was changed");
  // The entry for self.dat would be given back before those of conf.dat, yet users.dat is
  // unchanged as well: the paths of all the entries are checked before the first write.
  EXPECT_EQ(BoardFiles(), after_run);
  EXPECT_EQ(fs.Get("undo.jnl"), journal);
}

TEST_F(UndoBoard, AJournalThatChangedWhileTheUndoWaitedIsRefused) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  UndoTarget target = ChooseRun(fs, "undo.jnl", 0);
  ASSERT_EQ(target.error, "");
  // Another undo gives the run back meanwhile.
  ASSERT_EQ(UndoOnce().exit_status, kExitNormal);
  const Files after_undo = BoardFiles();
  // `target` describes the journal as it was before the other undo marked it. GiveBack must notice
  // the difference under its own lock; going by the old choice, it would give back a run twice.
  UndoReport report = GiveBack(target, "undo.jnl", fs, clock, 0, LockUse::kAlone, 0, true);
  EXPECT_EQ(report.error,
            "usermaint: --undo undo.jnl: it changed while the undo waited for the board; nothing "
            "was changed");
  EXPECT_EQ(BoardFiles(), after_undo);
}

TEST_F(UndoBoard, AnEntryNotAppliedTakesBackTheEntryBeforeIt) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  const JournalRun& run = reading.runs[0];
  // The first entry again, marked not applied, and the record left as the run found it.
  JournalEntry left = run.entries[0];
  left.not_applied = true;
  // Builds the journal anew with the extra entry right behind the one it takes back. The closing
  // mark holds the number of entries, hence the + 1; with the old count it would not fit the
  // entries before it.
  std::string journal = JournalHeader() + EncodeRunHeader(run.started, "1.1", kBoard);
  for (const JournalEntry& entry : run.entries) {
    journal += EncodeEntry(entry);
    // Compares addresses, which works because the loop variable is a reference to the element in
    // the vector; a copy would never match.
    if (&entry == &run.entries[0]) journal += EncodeEntry(left);
  }
  journal += EncodeClosing(run.entries.size() + 1);
  fs.Put("undo.jnl", journal);
  std::string users = fs.Get("users.dat");
  const size_t at = static_cast<size_t>(left.record - 1) * 128;
  // Makes the file agree with the journal: a change marked as not applied means the record still
  // holds its earlier bytes. Record numbers count from 1, so record 3 starts at byte 256.
  users.replace(at, 128, reinterpret_cast<const char*>(left.before.bytes.data()), 128);
  fs.Put("users.dat", users);

  UndoReport report = UndoOnce();
  EXPECT_EQ(report.exit_status, kExitNormal);
  // One fewer than the usual ten, as the two entries for that record cancel each other and leave
  // nothing to give back.
  EXPECT_EQ(report.records.size(), 9u) << "no line for the record the run left";
  EXPECT_EQ(FateOf(report).count({left.path, left.record}), 0u);
  EXPECT_EQ(fs.Get("users.dat"), original.at("users.dat"));
}

// Write ahead: the entries of a group's changes are appended and flushed before the first of
// its records is written.
TEST_F(UndoBoard, TheEntriesOfAGroupAreOnDiskBeforeItsRecordsAreWritten) {
  // Keeps writes and flushes in the order the fake was asked for them, across all files; the loop
  // below replays that order.
  std::vector<std::pair<FakeOp, std::string>> ops;
  fs.fault = [&ops](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite || op == FakeOp::kSync) ops.emplace_back(op, path);
    return 0;
  };
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  bool journal_unflushed = false;
  int user_writes = 0, journal_writes = 0, written_before_entries = 0;
  std::set<std::string> files_written;
  for (const auto& [op, path] : ops) {
    if (path == "undo.jnl") {
      journal_writes += op == FakeOp::kWrite;
      // Only writes and flushes were recorded, so a journal operation that is not a write is a
      // flush and clears the flag. A user record written while it is set would have no entry on
      // disk if the machine stopped at that moment.
      journal_unflushed = op == FakeOp::kWrite;
    } else if (path != "maint.log" && op == FakeOp::kWrite) {
      EXPECT_FALSE(journal_unflushed) << "a record of " << path << " written before the entries";
      // The first journal write is the run's header alone, so a record written after it but before
      // the second would have no entry at all, even with the header flushed.
      written_before_entries += journal_writes < 2;  // the run's header, then entries
      ++user_writes;
      files_written.insert(path);
    }
  }
  EXPECT_EQ(written_before_entries, 0);
  EXPECT_EQ(user_writes, 6) << "11 records, in a write for each stretch of adjacent records";
  EXPECT_EQ(journal_writes, 1 + static_cast<int>(files_written.size()) + 1 + 1)
      << "header, one write of entries for each file's one group, made file, closing mark";
}

TEST_F(UndoBoard, AJournalThatIsABoardFileOrNoJournalIsRefusedBeforeTheRun) {
  // The length is given because the text holds zero bytes: built from the bare literal, the string
  // would end at the first of them, after 17 bytes in place of 20.
  std::string format_one("USERMAINT UNDO\r\n\x01\0\0\0", 20);
  fs.Put("old.jnl", format_one);
  fs.Put("shared.jnl", "");
  fs.SetOwnership("shared.jnl", {0, true});
  // The named board files must be refused by what they hold, through a link too, since a journal
  // is appended to and would spoil them. An old format and a file others may write are refused for
  // their own reasons.
  const struct {
    const char* journal;
    const char* why;
  } cases[] = {
      {"config.dat", "not an undo journal"},
      {"maint.log", "not an undo journal"},
      {"users.dat", "not an undo journal"},
      {"log.lnk", "not an undo journal"},
      {"dir/missing/undo.jnl", "error 76: Path not found"},
      {"old.jnl",
       "an undo journal in format 1, which does not name its runs; this usermaint reads format "
       "2 alone: start a new journal"},
      {"shared.jnl", "its group or other users may write to it"},
  };
  fs.Link("log.lnk", "maint.log");
  // rfind with position 0 asks whether the path begins with dir/, so that opening alone fails and
  // the other cases pass through.
  fs.fault = [](FakeOp op, const std::string& path) {
    return op == FakeOp::kOpen && path.rfind("dir/", 0) == 0 ? 76 : 0;
  };
  original = BoardFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal);
    RunOutcome outcome = RunWithJournal(c.journal);
    EXPECT_EQ(outcome.exit_status, kExitRunError);
    EXPECT_EQ(outcome.error_line, std::string("usermaint: --undo-log ") + c.journal + ": " + c.why +
                                      "; nothing was changed");
    EXPECT_EQ(BoardFiles(), original);
  }
  EXPECT_EQ(fs.Get("old.jnl"), format_one);
  EXPECT_EQ(fs.Get("shared.jnl"), "");
  // A log that does not exist yet: the journal would become it.
  FakeFileSystem fresh;
  // A board without maint.log, so neither contents nor an existing file can give the journal away:
  // the refusal has to come from its path being the log's.
  fresh.Put("config.dat", BoardConfig{}.Text());
  RunContext ctx(Env{&fresh, &clock, &stop});
  RunOutcome outcome = RunDriverWithUndoLog(ctx, "maint.log", kBoard, 0, [](std::string_view) {});
  EXPECT_EQ(outcome.error_line,
            "usermaint: --undo-log maint.log: it is maint.log; nothing was changed");
  EXPECT_FALSE(fresh.Exists("users.dat")) << "the run did not start";
}

TEST_F(UndoBoard, TheRunHeaderHoldsTheRunsOwnReadingOfTheClock) {
  // Starts two seconds before midnight with a clock that moves on: a second reading for the header
  // could differ from the one the run works by, even in its date. Hence the count of readings and
  // the check that header and log both say 58 seconds.
  testing::RunningClock running(ClockReading{1991, 4, 15, 23, 59, 58, 0}, 150);
  RunContext ctx(Env{&fs, &running, &stop});
  ASSERT_EQ(RunDriverWithUndoLog(ctx, "undo.jnl", kBoard, 0, [](std::string_view) {}).exit_status,
            kExitNormal);
  EXPECT_EQ(running.readings, 1) << "one reading, for the run and its header";
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(reading.runs.size(), 1u);
  EXPECT_EQ(reading.runs[0].started.second, 58);
  EXPECT_EQ(reading.runs[0].version, "1.1");
  EXPECT_EQ(reading.runs[0].board, kBoard);
  EXPECT_NE(fs.Get("maint.log").find("as of 23:59:58 on"), std::string::npos)
      << fs.Get("maint.log");
}

}  // namespace
// A journal another run holds is waited for, and kept so, stops the run before anything is
// drawn, read or written: exit 2, naming the holder. An undo meets it the same way.
TEST_F(UndoBoard, AJournalAnotherRunHoldsStopsTheRunBeforeItsFirstWrite) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  const Files done = BoardFiles();
  const std::string journal = fs.Get("undo.jnl");
  // The fake reports the lock as held by this process number, and a number of 0 further down lets
  // it go again.
  fs.HoldLock("undo.jnl", 4242);
  RunContext ctx(Env{&fs, &clock, &stop});
  RunOutcome outcome = RunDriverWithUndoLog(ctx, "undo.jnl", kBoard, 5, [](std::string_view) {});
  EXPECT_EQ(outcome.exit_status, kExitRunError);
  EXPECT_EQ(outcome.error_line,
            "usermaint: another run holds the undo journal undo.jnl (process 4242)");
  EXPECT_EQ(BoardFiles(), done);
  EXPECT_EQ(fs.Get("undo.jnl"), journal);
  EXPECT_EQ(ctx.screen.Row(1), std::string(80, ' ')) << "nothing drawn";
  EXPECT_EQ(ChooseRun(fs, "undo.jnl", 5).error,
            "usermaint: another run holds the undo journal undo.jnl (process 4242)");
  fs.HoldLock("undo.jnl", 0);
  // The journal is free for the choice and held again by the time of GiveBack, which shows that
  // GiveBack takes its own lock and does not count on the one ChooseRun had.
  UndoTarget target = ChooseRun(fs, "undo.jnl", 5);
  ASSERT_EQ(target.error, "");
  fs.HoldLock("undo.jnl", 77);  // a run took it while the undo waited for the board
  UndoReport report = GiveBack(target, "undo.jnl", fs, clock, 0, LockUse::kAlone, 5, true);
  EXPECT_EQ(report.error, "usermaint: another run holds the undo journal undo.jnl (process 77)");
  EXPECT_EQ(BoardFiles(), done);
}

// The undo's first look at the journal is shared and let go: a run may take the journal
// while the undo waits for the board.
TEST_F(UndoBoard, AnUndoLetsTheJournalGoWhileItWaitsForTheBoard) {
  ASSERT_EQ(RunWithJournal().exit_status, kExitNormal);
  UndoTarget target = ChooseRun(fs, "undo.jnl", 0);
  ASSERT_EQ(target.error, "");
  // Would not be taken if ChooseRun still held its shared lock. The opened file is a temporary,
  // gone at the end of this statement, so it does not stand in the way of GiveBack on the next
  // one.
  EXPECT_TRUE(fs.Open("undo.jnl", OpenMode::kExistingJournal)->Lock(LockUse::kAlone, 0).taken);
  EXPECT_EQ(GiveBack(target, "undo.jnl", fs, clock, 0, LockUse::kAlone, 0, true).exit_status,
            kExitNormal);
  Files given_back = original;
  given_back.erase("maint.log");
  EXPECT_EQ(UserFiles(), given_back);
}

TEST_F(UndoBoard, AJournalOthersMayReadIsMadeTheOwnersAloneAndSaidSo) {
  struct Case {
    const char* name;
    FileOwnership ownership;
    FileOwnership after;
    std::vector<std::string> said;
  };
  const std::string note =
      "usermaint: the undo journal undo.jnl could be read by other users; set back to mode 0600";
  // The first case alone changes anything: the journal belongs to the run's own user and others
  // may read it. Where it belongs to another user, the run goes on without changing the rights and
  // without a note.
  const Case cases[] = {
      {"the run's own, read by others", {7, false, true, true}, {7, false, false, true}, {note}},
      {"the run's own, read by nobody else", {7, false, false, true}, {7, false, false, true}, {}},
      {"another user's, read by others", {0, false, true, false}, {0, false, true, false}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new board for each case, so the ownership set by one case and the run it journals do not
    // reach the next. The empty undo.jnl is accepted as a journal to begin.
    FakeFileSystem board;
    board.Put("config.dat", BoardConfig{}.Text());
    board.Put("undo.jnl", "");
    board.SetOwnership("undo.jnl", c.ownership);
    RunContext ctx(Env{&board, &clock, &stop});
    std::vector<std::string> said;
    RunOutcome outcome = RunDriverWithUndoLog(
        ctx, "undo.jnl", kBoard, 0, [&](std::string_view line) { said.emplace_back(line); });
    EXPECT_EQ(outcome.exit_status, kExitNormal) << outcome.error_line;
    EXPECT_EQ(said, c.said);
    const FileOwnership now = board.OwnershipOf("undo.jnl");
    EXPECT_EQ(now.others_may_read, c.after.others_may_read);
  }
}

// A run holding the board alone checks that the lock file is still the one it locked before
// each group's log lines and journal entries and before the log's closing lines; on the
// first check that finds it removed or replaced, it stops there with error 75.
TEST_F(UndoBoard, ARunWhoseLockFileWasReplacedStopsAtItsNextCheck) {
  // still_named lists the answers to the run's checks in order. With {true, false} the first group
  // passes and its records are written, and the second check stops the run before the closing
  // lines.
  struct Case {
    const char* name;
    std::vector<bool> still_named;
    bool users_written;
  };
  const Case cases[] = {
      {"before the purge's first group", {false}, false},
      {"before the purge's closing lines", {true, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal is not among the fixture's files, so it is emptied separately on the next line;
    // both are needed for a case to start from an untouched board.
    for (const auto& [path, bytes] : original) fs.Put(path, bytes);
    fs.Put("undo.jnl", "");
    testing::FakeBoardAccess board;
    board.still_named = c.still_named;
    RunContext ctx(Env{&fs, &clock, &stop});
    // The context keeps a plain pointer, so `board` is declared before `ctx` and outlives it.
    ctx.held_board = &board;
    RunOutcome outcome = RunDriverWithUndoLog(ctx, "undo.jnl", kBoard, 0, [](std::string_view) {});
    EXPECT_EQ(outcome.exit_status, kExitRunError);
    EXPECT_EQ(outcome.error_number, 75);
    EXPECT_EQ(outcome.error_file, ".usermaint.lock");
    EXPECT_EQ(fs.Get("users.dat") != original.at("users.dat"), c.users_written);
    EXPECT_EQ(fs.Get("conf.dat"), original.at("conf.dat")) << "no conference group";
    EXPECT_EQ(fs.Get("maint.log").find("End of maintainance run"), std::string::npos);
    // As many questions as answers means that the run stopped at the first false one and did not
    // ask again: one check in the first case, two in the second.
    EXPECT_EQ(std::count(board.asked.begin(), board.asked.end(), "still named"),
              static_cast<long>(c.still_named.size()));
  }
}

}  // namespace usermaint
