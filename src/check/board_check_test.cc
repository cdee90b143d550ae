/*
 * Holds the check to its promise that it foretells a run and changes nothing. Each test alters a
 * small board in memory, passes it through Check, which calls CheckBoard on a fresh copy and
 * compares the files afterwards, and then looks at the findings, the counts and the text. The
 * table of cases also makes the real run on a second copy, to see that it ends as foretold. Other
 * counts are held against a separate run watched by a change list. All of them share one fixed
 * day, from which the idle and level days in the expectations are counted.
 */
#include "check/board_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "report/change_list.h"
#include "testing/board_bytes.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BoardConfig;
using testing::Day;
using testing::FakeBoard;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::FixedClock;
using testing::LevelDate;
using testing::NoStopSignal;
using testing::Record;

// Every count of days below hangs on this date: 01-01-90 lies 469 days before it and 04-10-91
// five. Moving it shifts users between the rows of the chart and changes who is purged or demoted.
const ClockReading kToday = Day(1991, 4, 15);

// Undoes the folding of CheckText, so that an expected line can be written whole, wherever the 80
// columns happen to break it. Each break comes back as a single blank.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A line that begins with four blanks or more goes on with the one before it: the lines as
  // the check makes them, before it breaks them to fit 80 columns.
  for (std::string line; std::getline(in, line);) {
    // An indented line with nothing before it has no line to join, so it is kept as one of its
    // own.
    if (line.starts_with("    ") && !lines.empty()) {
      lines.back() += " " + line.substr(line.find_first_not_of(' '));
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

// The board every case changes: a main user file of a user who stays, one who is purged and
// one whose raised level runs out; two conference files, one user found in each and one gone.
struct Board {
  // A case may change the settings here or put raw bytes under "config.dat" in `files`; the raw
  // bytes win, and the settings are then not written.
  BoardConfig config;
  std::map<std::string, std::string> files;
  // For what file contents cannot express, such as refused access, a refused create or a
  // directory. It does nothing unless a case replaces it.
  std::function<void(FakeFileSystem&)> setup = [](FakeFileSystem&) {};
  bool no_config = false;

  Board() {
    config.conference_count = 2;
    config.conferences = {"conf1.dat", "conf2.dat"};
    // Against a limit of 30 idle days, ANN and RAISED called 5 days ago and stay, while IDLE, at
    // 469 days, is purged. RAISED's level date is 469 days old too, so the level is taken back.
    files["users.dat"] = Record("ANN", 20, "04-10-91 10:00") +
                         Record("IDLE", 20, "01-01-90 10:00") +
                         Record("RAISED", 150, "04-10-91 10:00", LevelDate(1990, 1, 1));
    files["conf1.dat"] = Record("ANN", 3, "") + Record("GONE", 2, "");
    files["conf2.dat"] = Record("RAISED", 3, "");
  }

  // Const and repeatable: the same Board is built into several file systems, and each must come
  // out alike for the comparisons to mean anything.
  void Build(FakeFileSystem& fs) const {
    // config.dat is made from the settings only if the case brought no bytes of its own and did
    // not ask for the file to be missing.
    if (!files.count("config.dat") && !no_config) fs.Put("config.dat", config.Text());
    for (const auto& [path, bytes] : files) fs.Put(path, bytes);
    // Runs last, so that the access it sets falls on files that are already in place.
    setup(fs);
  }
};

struct Checked {
  BoardCheck check;
  std::string text;
};

// Runs the check on one copy of the board and keeps a second, untouched copy to compare with. A
// failure in here is reported against the calling test, and the result is still returned.
Checked Check(const Board& board) {
  FakeFileSystem fs;
  board.Build(fs);
  FakeFileSystem pristine;
  board.Build(pristine);
  // Set only after the board is built, so that it watches the check alone. ADD_FAILURE does not
  // end the test, and the 0 returned means no fault, so the check goes on as it would without the
  // hook.
  fs.fault = [](FakeOp op, const std::string& path) {
    if (op == FakeOp::kWrite || op == FakeOp::kTruncate || op == FakeOp::kSync)
      ADD_FAILURE() << "the check changed " << path;
    return 0;
  };
  FixedClock clock(kToday);
  NoStopSignal stop;
  // The identity is that of a root run that took config.dat's owner, which is why the expected
  // lines speak of user bbsop and of config.dat's owner. No undo journal is given, so none is
  // looked at.
  Checked checked{CheckBoard({.files = &fs,
                              .clock = &clock,
                              .stop = &stop,
                              .locked_config = std::nullopt,
                              .identity = {.user = 1000,
                                           .name = "bbsop",
                                           .taken_from_owner = true,
                                           .owner_of = "config.dat's"},
                              .board = "/bbs"}),
                  ""};
  checked.text = CheckText(checked.check);
  // The names cover the starting board and paths that cases point at without creating them. A file
  // is compared byte by byte only where both copies have it; one present on a single side already
  // fails the line before.
  for (const char* path : {"config.dat", "users.dat", "conf1.dat", "conf2.dat", "maint.log",
                           "missing.dat", "nodir/c.dat", "adir"}) {
    EXPECT_EQ(fs.Exists(path), pristine.Exists(path)) << "the check made " << path;
    if (fs.Exists(path) && pristine.Exists(path)) {
      EXPECT_EQ(fs.Get(path), pristine.Get(path)) << path;
    }
  }
  return checked;
}

// The real run on a twin of the board.
RunOutcome RealRun(const Board& board) {
  // A copy of its own, since a real run changes files. It has the same clock as the check, so both
  // reach the same decisions about idle users and levels.
  FakeBoard twin(kToday);
  board.Build(twin.fs);
  return twin.Run();
}

// One change to the starting board and what must follow from it. `line` has to equal a whole line
// of the text after LinesOf has joined it, not just a part of one.
struct Case {
  std::string name;
  std::function<void(Board&)> change;
  int exit_status;
  std::string finding;  // the id of the finding the case is about; empty for none
  std::string line;     // a line of the check's text
};

// The first case leaves the board as it is and expects no finding. Its conf1.dat loses GONE, 1 of
// 2 named records, which is exactly half and so just short of the blank-share warning; a change to
// the starting board has to keep that balance.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"nothing to find", [](Board&) {}, 0, "", "check: no warnings; a run would start cleanly"},
      {"config.dat missing", [](Board& b) { b.no_config = true; }, 2, "config-missing",
       "check: no warnings; a run would end at its start, changing nothing, with the message "
       "\"No configuration file found.  Please run the TALDORIN\" \"program to create a "
       "configuration file.\""},
      {"config.dat of four items",
       [](Board& b) {
         // Four of the eight items, each good in itself, so that it is the missing rest that ends
         // the run.
         b.files["config.dat"] = testing::Lines({"0", "30", "100", "10"});
       },
       2, "config-short",
       "check: no warnings; a run would end at its start, changing nothing, with the message "
       "\"Your configuration file is corrupted,  Please run the\" \"TALDORIN program to create "
       "a new configuration file\""},
      {"a number out of range",
       [](Board& b) {
         // This file is short as well, but the number comes first: the overflow in the second item
         // is met before the third is missed, so the finding is config-number and not
         // config-short.
         b.files["config.dat"] = testing::Lines({"0", "99999"});
       },
       2, "config-number",
       "check: no warnings; a run would stop at its start with error 6 (Overflow), file "
       "\"config.dat\""},
      {"more conferences than paths", [](Board& b) { b.config.conference_count = 3; }, 2,
       "too-few-paths",
       "check: no warnings; a run would end after the purge and conference files 1 to 2 with "
       "the message \"Your configuration file is corrupted,  Please run the\" \"TALDORIN "
       "program to create a new configuration file\""},
      {"a conference file in a missing directory",
       [](Board& b) {
         // Index 1 is ConferenceFile 2, so the purge and the first conference file are done before
         // the stop, as the expected line says.
         b.config.conferences[1] = "nodir/c.dat";
         b.setup = [](FakeFileSystem& fs) { fs.RefuseCreate("nodir/c.dat", kPathNotFound); };
       },
       2, "path-unusable",
       "stop: ConferenceFile 2 \"nodir/c.dat\": its directory is missing: a run stops with "
       "error 76 (Path not found) after the purge and conference files 1 to 1"},
      {"an empty main user file path", [](Board& b) { b.config.user_file = ""; }, 2,
       "path-unusable",
       "stop: UserFile \"\": an empty path: a run stops with error 52 (Bad file name or number) "
       "at the start of the purge, before any change"},
      {"a conference file that cannot be created",
       [](Board& b) {
         // The first conference file this time, so only the purge comes before the stop. The file
         // is never put on the board, and its create is refused.
         b.config.conferences[0] = "missing.dat";
         b.setup = [](FakeFileSystem& fs) { fs.RefuseCreate("missing.dat", kPathFileAccessError); };
       },
       2, "cannot-create",
       "stop: ConferenceFile 1 \"missing.dat\": it is missing, and user bbsop (config.dat's "
       "owner, whose identity a run as root takes) may not create it in its directory: a run "
       "stops with error 75 (Path/File access error) after the purge"},
      {"a directory as a conference file",
       [](Board& b) {
         b.config.conferences[1] = "adir";
         b.setup = [](FakeFileSystem& fs) { fs.MakeDirectory("adir"); };
       },
       2, "not-a-file",
       "stop: ConferenceFile 2 \"adir\": a directory, a device or a pipe, not a regular file: a "
       "run stops with error 75 (Path/File access error) after the purge and conference files "
       "1 to 1"},
      {"a conference file that cannot be read",
       [](Board& b) {
         // The two flags are read and write access, in that order: this file may be written but
         // not read.
         b.setup = [](FakeFileSystem& fs) { fs.SetAccess("conf1.dat", false, true); };
       },
       2, "cannot-read",
       "check: no warnings; a run would stop with error 75 (Path/File access error), file "
       "\"conf1.dat\""},
      {"a conference file with a change that cannot be written",
       [](Board& b) {
         // Access alone does not make this a stop. RAISED's record in conf2.dat is out of line
         // with the main user file, so the run has something to write there.
         b.setup = [](FakeFileSystem& fs) { fs.SetAccess("conf2.dat", true, false); };
       },
       2, "cannot-write",
       "stop: ConferenceFile 2 \"conf2.dat\": user bbsop (config.dat's owner, whose identity a "
       "run as root takes) may not write it, and the run has records to change in it: a run "
       "stops with error 75 (Path/File access error) after the purge and conference files 1 to "
       "1"},
      {"a log that cannot be written",
       [](Board& b) {
         // The log has to exist, even if empty, for the refusal to be about writing it and not
         // about creating it.
         b.files["maint.log"] = "";
         b.setup = [](FakeFileSystem& fs) { fs.SetAccess("maint.log", true, false); };
       },
       2, "cannot-write",
       "check: no warnings; a run would stop with error 75 (Path/File access error), file "
       "\"maint.log\""},
      {"a read-only conference file already in line",
       [](Board& b) {
         // ANN has level 20 here as in users.dat, so nothing in the file needs changing. The same
         // missing write access that stops the run in an earlier case is then only a warning, with
         // exit status 1.
         b.files["conf2.dat"] = Record("ANN", 20, "");
         b.setup = [](FakeFileSystem& fs) { fs.SetAccess("conf2.dat", true, false); };
       },
       1, "access-not-met",
       "warning: ConferenceFile 2 \"conf2.dat\" cannot be written by user bbsop (config.dat's "
       "owner, whose identity a run as root takes): tonight's run needs no such access and "
       "goes through; one that does stops with error 75 (Path/File access error)"},
      {"a misspelt main user file beside conference records",
       [](Board& b) { b.config.user_file = "usres.dat"; }, 2, "main-file-empty",
       "stop: UserFile \"usres.dat\" holds no records while ConferenceFile 1 \"conf1.dat\" "
       "holds named records: a run stops with error 53 (File not found) at the first of them, "
       "after the purge, before it blanks any"},
      {"a level date too far from today",
       [](Board& b) {
         // The date lies some 36,000 days ahead of today, and working out the days ends in an
         // overflow. The record is added at the end, so the users before it are as in the starting
         // board.
         b.files["users.dat"] += Record("FAR", 150, "04-10-91 10:00", LevelDate(2090, 1, 1));
       },
       2, "run-error",
       "check: no warnings; a run would stop with error 6 (Overflow), file \"users.dat\""},
      {"most of a conference file blanked",
       [](Board& b) { b.files["conf1.dat"] = Record("GONE", 1, "") + Record("LOST", 1, ""); }, 1,
       "blank-share",
       "warning: ConferenceFile 1 \"conf1.dat\": a run blanks 2 of its 2 named records, more "
       "than half, as their users are not in the main user file: is UserFile \"users.dat\" the "
       "board's main user file?"},
      {"a missing main user file and no conference",
       [](Board& b) {
         b.config.user_file = "missing.dat";
         // Without conference files no named record can miss its user, so the missing main user
         // file is only a warning; with them, an empty one is a stop, as the misspelt name above
         // shows.
         b.config.conference_count = 0;
       },
       1, "main-file-missing", "check: 1 warning; a run would start cleanly"},
      {"a setting that is likely a mistake", [](Board& b) { b.config.log_switch = "t"; }, 1,
       "log-switch-not-t", "check: 1 warning; a run would start cleanly"},
      {"a byte-order mark",
       [](Board& b) { b.files["config.dat"] = "\xEF\xBB\xBF" + b.config.Text(); }, 1,
       "byte-order-mark", "ConferenceCount  0: no conference file is read"},
  };
  return cases;
}

// Each case is checked three ways: the findings and exit status, one line of the text, and a real
// run of the same board. The last keeps the check honest, as a wrong forecast fails even if the
// table agrees with it.
TEST(BoardCheckTest, EachFindingWithItsExitStatusAndLineAndTheRealRunStopsAsForetold) {
  // Every case starts from a new Board, so no change carries over to the next.
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Board board;
    c.change(board);
    Checked checked = Check(board);
    const BoardCheck& check = checked.check;
    EXPECT_EQ(check.exit_status, c.exit_status) << checked.text;
    std::vector<std::string> ids;
    for (const Finding& finding : check.findings) ids.push_back(finding.id);
    if (c.finding.empty()) {
      EXPECT_TRUE(ids.empty()) << checked.text;
    } else {
      // The finding may stand anywhere in the list, as a board can have others beside it. Only a
      // case without an id demands that the list be empty.
      EXPECT_NE(std::find(ids.begin(), ids.end(), c.finding), ids.end()) << checked.text;
    }
    std::vector<std::string> lines = LinesOf(checked.text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
        << "missing line: " << c.line << "\n"
        << checked.text;
    // The stop foretold is the one the real run meets, error and file.
    RunOutcome real = RealRun(board);
    // With a stop foretold the real run must fail, and with the error number and file given in the
    // JSON; so CheckJson is tried here too. Without one, warnings or not, the real run must end
    // with 0.
    if (check.first_stop) {
      const Finding& stop = check.findings[*check.first_stop];
      EXPECT_EQ(stop.status, FindingStatus::kStop);
      EXPECT_FALSE(stop.next_step.empty());
      EXPECT_NE(real.exit_status, 0);
      nlohmann::json verdict = nlohmann::json::parse(CheckJson(check))["verdict"];
      EXPECT_EQ(verdict["stop"]["number"], real.error_number);
      EXPECT_EQ(verdict["stop"]["file"], real.error_file);
    } else {
      EXPECT_EQ(real.exit_status, 0) << real.error_line;
    }
  }
}

// The board at a glance against a dry run of the same board, counted by its change list.
TEST(BoardCheckTest, TheCountsAreTheDryRunsAndTheChartHoldsEveryRecord) {
  // Eleven records, so that the rows of the chart, the levels close to running out and the idle
  // limits each have someone to count. FUTURE's date is in December, after today, and ODD's has a
  // month 13, which gives no count of days.
  Board board;  // MaxIdleDays 30
  board.files["users.dat"] =
      Record("ANN", 20, "04-10-91 10:00") + Record("IDLE", 20, "01-01-90 10:00") +
      Record("WEEKS", 20, "03-01-91 10:00") + Record("NEWUSER", 20, "04-10-91 10:00") +
      Record("RAISED", 150, "04-10-91 10:00", LevelDate(1990, 1, 1)) +
      Record("SOON", 150, "04-10-91 10:00", LevelDate(1991, 3, 20)) +
      Record("LATER", 150, "04-10-91 10:00", LevelDate(1991, 4, 5)) +
      Record("FUTURE", 20, "12-01-91 10:00") + Record("ODD", 20, "13-01-91 10:00") +
      std::string(testing::kRecordBytes, ' ') + testing::BlankBytes();
  // GONE was never a user and WEEKS is purged in the same run, so the conference pass has to see
  // the main user file as the purge left it.
  board.files["conf1.dat"] = Record("ANN", 3, "") + Record("GONE", 2, "") +
                             Record("WEEKS", 20, "") + Record(" deleted user", 0, "");
  Checked checked = Check(board);
  const BoardCheck& check = checked.check;

  FakeBoard dry(kToday);
  board.Build(dry.fs);
  ChangeList changes(dry.fs);
  // The context is replaced to have the change list among its watchers before the driver starts; a
  // list added later would miss the first changes.
  dry.ctx = std::make_unique<RunContext>(Env{&dry.fs, &dry.clock, &dry.stop});
  dry.ctx->watchers.push_back(&changes);
  ASSERT_EQ(RunDriver(*dry.ctx).exit_status, 0);
  const ChangeCounts& counts = changes.counts();
  EXPECT_EQ(check.counts.purged_placeholders, counts.purged_placeholders);
  EXPECT_EQ(check.counts.purged_idle, counts.purged_idle);
  EXPECT_EQ(check.counts.demoted, counts.demoted);
  EXPECT_EQ(check.counts.updated, counts.updated);
  EXPECT_EQ(check.counts.blanked, counts.blanked);
  EXPECT_EQ(check.counts.unchanged, counts.unchanged);
  EXPECT_EQ(check.counts.files, counts.files);

  const BoardGlance& glance = check.glance;
  EXPECT_EQ(glance.records, 11);
  // Together with the total above, this shows that each record falls into exactly one row: 5 + 1 +
  // 1 + 1 + 1 + 2 = 11. A record in two rows or in none would upset the sum.
  EXPECT_EQ(std::accumulate(glance.last_call.begin(), glance.last_call.end(), int64_t{0}), 11);
  EXPECT_EQ(glance.last_call[kDays0To7], 5);      // ANN, NEWUSER, RAISED, SOON, LATER
  EXPECT_EQ(glance.last_call[kDays31To90], 1);    // WEEKS, 45 days
  EXPECT_EQ(glance.last_call[kDays366To729], 1);  // IDLE
  EXPECT_EQ(glance.last_call[kAfterToday], 1);    // FUTURE
  EXPECT_EQ(glance.last_call[kNoCount], 1);       // ODD
  EXPECT_EQ(glance.last_call[kNoUser], 2);        // 31 blanks, and a blanked record
  EXPECT_EQ(glance.placeholders, counts.purged_placeholders);
  EXPECT_EQ(glance.Configured().purged_idle, counts.purged_idle);
  EXPECT_EQ(glance.demoted_now, counts.demoted);
  // RAISED, SOON, LATER, and the empty slot, whose blanks read as level 8224.
  EXPECT_EQ(glance.raised, 4);
  EXPECT_EQ(glance.demoted_now, 1);        // RAISED: 469 days since its level date
  EXPECT_EQ(glance.demoted_within_7, 1);   // SOON: 26 days of 30
  EXPECT_EQ(glance.demoted_within_30, 2);  // and LATER: 10 days of 30
  // MaxIdleDays 30 purges WEEKS (45 days) as well as IDLE (469 days); 90 to 365 only IDLE,
  // 540 nobody.
  std::map<int, int64_t> purged;
  for (const IdleWhatIf& what_if : glance.idle) purged[what_if.max_idle_days] = what_if.purged_idle;
  // The whole map is compared, so the limits offered are checked as well as their counts: the
  // configured 30 and the four fixed steps.
  EXPECT_EQ(purged, (std::map<int, int64_t>{{30, 2}, {90, 1}, {180, 1}, {365, 1}, {540, 0}}));

  // ASSERT rather than EXPECT, because the lines below index into the list.
  ASSERT_EQ(check.conferences.size(), 2u);
  const ConferenceTally& conf1 = check.conferences[0];
  EXPECT_TRUE(conf1.whole);
  // Four records but three counted: ANN, GONE and WEEKS. The one named " deleted user" adds to no
  // count.
  EXPECT_EQ(conf1.Named(), 3);
  EXPECT_EQ(conf1.counts.blanked, 2);  // GONE, and WEEKS, purged
  EXPECT_EQ(conf1.counts.updated + conf1.counts.unchanged, 1);
  std::vector<std::string> lines = LinesOf(checked.text);
  // The summary is built from the watched run's counts, not from the check's own, so the text is
  // tied to an independent result.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "A run now: " + SummaryLine(counts)), lines.end())
      << checked.text;
}

// Each conference file's counts are those of its number in config.dat, also when a path
// comes twice or names the main user file.
TEST(BoardCheckTest, EachConferenceFileIsCountedUnderItsNumber) {
  Board board;  // users.dat: ANN stays, IDLE is purged, RAISED is demoted
  board.config.conference_count = 3;
  // The third entry is the first file again, so its counts depend on the dry run reading back its
  // own earlier changes: GONE, blanked under number 1, must be found already blank under number 3.
  board.config.conferences = {"conf1.dat", "users.dat", "conf1.dat"};
  const BoardCheck check = Check(board).check;
  ASSERT_EQ(check.conferences.size(), 3u);
  // ANN, GONE; ANN, IDLE's blank record, RAISED; ANN and GONE's blank record, in line.
  const int64_t named[] = {2, 3, 2};
  const int64_t blanked[] = {1, 0, 0};  // GONE
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c + 1);
    const ConferenceTally& tally = check.conferences[c];
    // Equal paths cannot tell entries 1 and 3 apart; their blanked counts, 1 and 0, do.
    EXPECT_EQ(tally.path, board.config.conferences[c]);
    EXPECT_TRUE(tally.whole);
    EXPECT_EQ(tally.Named(), named[c]);
    EXPECT_EQ(tally.counts.blanked, blanked[c]);
  }
}

}  // namespace
}  // namespace usermaint
