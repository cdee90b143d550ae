/*
 * Runs the whole driver on fake boards and checks what its conference pass does to each conference
 * file and to the screen. The tests fill the board's files, call Run with a configuration under
 * which the purge changes nothing, then compare bytes, screen rows and exit status. Alongside
 * stands a plain model of the pass, ReferenceRun, which rescans the main user file for each
 * searched record and writes straight into its own copy of the bytes. A few tests fix single rules
 * by hand; the last one builds 300 random boards, gives each to both the driver and the model, and
 * requires the same result from the two.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "run/run_driver.h"
#include "screen/screen.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using testing::BlankBytes;
using testing::BoardConfig;
using testing::FakeBoard;
using testing::FakeOp;
using testing::Padded;
using testing::PutLevel;

// Names fill a field of 31 bytes and are compared over all of them, so these constants carry their
// padding. The first two names are skipped by the pass, while the third, a zero byte and 30
// spaces, is the name a blanked record holds and is searched like any other.
const std::string kEmptyName(31, ' ');
const std::string kDeletedName = Padded(" deleted user", 31);
const std::string kBlankName = std::string(1, '\0') + std::string(30, ' ');

// A record with the name and every other byte drawn from `salt`, so that a copied byte shows.
std::string Record(const std::string& name, int salt) {
  std::string bytes(128, '\0');
  // Values run from 'A' to 'z', 58 in all. Since 11 and 58 share no factor, two salts less than 58
  // apart differ at each byte written here: at byte 0, salt 1 gives 'L' and salt 2 gives 'W'.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>('A' + (i * 3 + static_cast<size_t>(salt) * 11) % 58);
  // The name, level and last call go in after the fill, since they overwrite parts of it. Two
  // records with one name therefore agree in bytes 0 to 30 and 105 to 118 whatever their salts.
  bytes.replace(0, 31, Padded(name, 31));
  PutLevel(bytes, static_cast<int16_t>(salt & 0x7F));  // a level the purge leaves alone
  bytes.replace(105, 14, "03-01-91 10:00");
  return bytes;
}

// The bytes a match carries from the main record into the conference record.
std::string Synced(std::string conference, const std::string& main) {
  // Works on its own copy of the conference record, so bytes outside the listed spans, the name
  // among them, stay as the conference had them.
  for (testing::Span field : testing::kCopiedToConference)
    conference.replace(field.offset, field.width, main.substr(field.offset, field.width));
  return conference;
}

// A run under a configuration in which the purge changes nothing: no one is idle long
// enough, no level reaches the expiry and no placeholder names are used. It notes every
// write, and the bells rung before the conference pass.
class WholeRun : public FakeBoard {
 public:
  WholeRun() : FakeBoard(ClockReading{1991, 3, 14, 12, 0, 0, 0}) {}

  // Without a count, the configuration states as many conferences as there are paths. Passing one
  // lets a test make the two disagree, for example 3 with two paths, or -1.
  RunOutcome Run(const std::string& user_file, const std::vector<std::string>& conferences,
                 std::optional<int> count = std::nullopt) {
    // The hook serves as an observer and must be in place before the run starts. It holds its own
    // copy of the path because it stays installed after this call returns, when the caller's
    // string may be gone.
    fs.fault = [this, user_file](FakeOp op, const std::string& path) {
      if (op == FakeOp::kWrite) writes.push_back(path);
      // The first close of the main user file marks the end of the purge. The flag keeps later
      // closes of the same file, which may also be a conference, from moving the bell count
      // forward into the conference pass.
      if (op == FakeOp::kClose && path == user_file && !purge_closed) {
        purge_closed = true;
        bells_before_conferences = ctx->screen.BellCount();
      }
      // Zero lets the operation go ahead; another value would make it fail with that error.
      return 0;
    };
    return FakeBoard::Run(BoardConfig{
        .conference_count = count ? *count : static_cast<int>(conferences.size()),
        .max_idle_days = 32767,
        .upper_level = 32767,
        .lower_level = -32768,
        .log_switch = "F",
        .level_days = 0,
        .expired_level = 0,
        .user_file = user_file,
        .conferences = conferences,
        .quote_paths = true,
    });
  }

  // One path for each write call in the order made, the main user file included, so an empty list
  // proves that the run attempted no write at all.
  std::vector<std::string> writes;
  bool purge_closed = false;
  // Bells are counted over the whole run, but the model covers only what follows the purge. This
  // count is subtracted before the two are compared.
  uint64_t bells_before_conferences = 0;
};

// ---------------------------------------------------------------------------------------
// The record-by-record search, literally: for every conference record the main user file is
// scanned again from record 1, every main record examined is shown, and every change is
// written straight into the file's bytes, where later searches see it.

struct ReferenceFiles {
  std::map<std::string, std::string> files;    // by the path that holds the bytes
  std::map<std::string, std::string> aliases;  // a link and the path it names

  // Follows one link only, so an alias must name the path that holds the bytes and not another
  // link.
  std::string Where(const std::string& path) const {
    auto alias = aliases.find(path);
    return alias == aliases.end() ? path : alias->second;
  }
  // A path not yet in the map gets an empty entry, which is how the model creates a missing file.
  // References stay good when other entries are added, so two files can be held open at once.
  std::string& Open(const std::string& path) { return files[Where(path)]; }
};

// Rounds length / 128 to the nearest whole number, and an exact half to the even one. So 63 and 64
// bytes hold no record and 65 bytes hold one; 192 bytes (1.5) give 2, and 320 bytes (2.5) also
// give 2.
int64_t ReferenceCount(size_t length) {
  int64_t whole = static_cast<int64_t>(length / 128);
  size_t rest = length % 128;
  return whole + ((rest > 64 || (rest == 64 && whole % 2 == 1)) ? 1 : 0);
}

// Records are numbered from 1. A record cut off by the end of the file comes back with zero bytes
// in place of the missing ones, and one wholly past the end is all zeros.
std::string ReadRecord(const std::string& file, int64_t n) {
  std::string record(128, '\0');
  size_t offset = static_cast<size_t>(n - 1) * 128;
  if (offset < file.size()) {
    std::string part = file.substr(offset, 128);
    record.replace(0, part.size(), part);
  }
  return record;
}

void WriteRecord(std::string& file, int64_t n, const std::string& record) {
  size_t offset = static_cast<size_t>(n - 1) * 128;
  // Writing a partial last record makes it whole: a file of 100 bytes grows to 128 when its record
  // 1 is written, even if the bytes read are put back unchanged.
  if (file.size() < offset + 128) file.resize(offset + 128, '\0');
  file.replace(offset, 128, record);
}

// The progress line of a search through a file, at column 10 of `row`.
void ShowProgress(Screen& screen, int row, const std::string& path, int64_t record, int64_t count) {
  screen.Locate(row, 10);
  screen.PrintLine("Processing record      of      in file " + path);
  screen.Locate(row, 27);
  screen.PrintNumberLine(record);
  screen.Locate(row, 35);
  screen.PrintNumberLine(count);
}

// Returns false when the run stops with error 53: a record to be blanked while the main user
// file has no records at all.
bool ReferencePass(ReferenceFiles& files, Screen& screen, const std::string& user_file,
                   const std::vector<std::string>& conferences) {
  for (const std::string& path : conferences) {
    std::string& conference = files.Open(path);
    // The count can be taken once, before any write. Completing a partial record that was counted
    // does not change it: 612 bytes round to 5 records, and 640 bytes are 5 records.
    int64_t n = ReferenceCount(conference.size());
    for (int64_t r = 1; r <= n; ++r) {
      screen.Locate(10, 10);
      // The blank covers columns 10 to 78, while the path in the label starts at column 49, so one
      // of 31 or 32 characters reaches column 79 or 80.
      screen.PrintLine(std::string(69, ' '));
      ShowProgress(screen, 10, path, r, n);
      std::string record = ReadRecord(conference, r);
      std::string name = record.substr(0, 31);
      // The skip comes after the progress line and before the search line. Such a record therefore
      // moves the count in row 10 but leaves rows 12, 14 and 16 showing the last search.
      if (name == kEmptyName || name == kDeletedName) continue;
      screen.Locate(14, 10);
      screen.PrintLine("Searching for: " + name);
      // When the conference is the main user file or a link to it, this is the same string as
      // `conference`. Each search then sees what earlier records of this very pass have written.
      std::string& main = files.Open(user_file);
      int64_t count = ReferenceCount(main.size());
      // Checked only once a record needs a search, so a board whose conferences hold no searchable
      // names passes even with an empty main user file. Leaving here keeps the record unwritten.
      if (count == 0) return false;
      bool found = false;
      // Ends at the first match, so the lowest record number wins and row 12 keeps the number of
      // the record found. Without a match it is left at `count`.
      for (int64_t m = 1; m <= count && !found; ++m) {
        ShowProgress(screen, 12, user_file, m, count);
        std::string main_record = ReadRecord(main, m);
        if (main_record.substr(0, 31) == name) {
          screen.Locate(16, 10);
          screen.PrintLine("Last user updated: " + name);
          WriteRecord(conference, r, Synced(record, main_record));
          found = true;
        }
      }
      if (!found) WriteRecord(conference, r, BlankBytes());
    }
  }
  return true;
}

// The screen as a run leaves it: the banner shown again after the purge, the conference
// pass, then the farewell line.
struct ReferenceRun {
  Screen screen;
  ReferenceFiles files;

  // Returns the exit status.
  int Run(const std::string& user_file, const std::vector<std::string>& conferences) {
    // Has to come before the pass so that the file also exists, empty, in the comparison when no
    // conference record leads to a search.
    files.Open(user_file);  // the purge creates a missing main user file
    screen.ClearScreen();
    screen.PrintLine(kTitleLine);
    screen.PrintLine(kVersionLine);
    screen.PrintLine("");
    if (!ReferencePass(files, screen, user_file, conferences)) {
      // An error replaces everything shown so far, banner and progress included, with two lines,
      // and leaves the cursor at row 22, column 1.
      screen.ClearScreen();
      screen.Locate(5, 5);
      screen.PrintLine("Run stopped by error 53: File not found");
      screen.Locate(6, 5);
      screen.PrintLine("File: " + user_file);
      screen.Locate(22, 1);
      return 2;
    }
    screen.Locate(22, 1);
    screen.PrintLine("Thank you for using this program");
    return 0;
  }
};

// Walks the files of the model, so a file the driver should have created but did not is reported
// as missing. The assertion for that returns from this function only; a caller that wants to stop
// must look for the failure itself.
void ExpectSameAsReference(WholeRun& run, ReferenceRun& reference) {
  for (const auto& [path, bytes] : reference.files.files) {
    ASSERT_TRUE(run.fs.Exists(path)) << path;
    EXPECT_EQ(run.fs.Get(path), bytes) << "file " << path;
  }
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(run.Row(row), std::string(reference.screen.Row(row))) << "row " << row;
  EXPECT_EQ(run.ctx->screen.CursorRow(), reference.screen.CursorRow());
  EXPECT_EQ(run.ctx->screen.CursorColumn(), reference.screen.CursorColumn());
  // Names and paths on the random boards can contain byte 7, the bell. Comparing the bells thus
  // also tells whether text was shown as often as in the literal search, which the final screen
  // alone could not reveal.
  EXPECT_EQ(run.ctx->screen.BellCount() - run.bells_before_conferences,
            reference.screen.BellCount());
}

// ---------------------------------------------------------------------------------------

TEST(ConferencePass, AMatchCopiesTheLevelTheLevelDateAndTheCopiedTextsAndNothingElse) {
  WholeRun run;
  const std::string main = Record("ALICE", 1);
  const std::string conference = Record("ALICE", 2);
  run.fs.Put("users.dat", main);
  run.fs.Put("conf.dat", conference);
  ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
  const std::string& after = run.fs.Get("conf.dat");
  ASSERT_EQ(after.size(), 128u);
  for (size_t i = 0; i < 128; ++i) {
    // The ranges are written out here rather than taken from the span table that Synced uses, so a
    // change to that table does not silently change what this test expects. They come to 17 + 2 +
    // 24 = 43 bytes.
    bool copied = (i >= 31 && i < 48) || (i >= 58 && i < 60) || (i >= 62 && i < 86);
    EXPECT_EQ(after[i], copied ? main[i] : conference[i]) << "byte " << i;
  }
  EXPECT_EQ(run.fs.Get("users.dat"), main) << "the main user file is only read";
  // Columns count from 1 and the row string from 0, so column 10 is index 9. The width is the 19
  // characters of the label plus the 31 of the name.
  EXPECT_EQ(run.Row(16).substr(9, 50), "Last user updated: " + Padded("ALICE", 31));
}

TEST(ConferencePass, AnOrphanIsBlanked) {
  WholeRun run;
  run.fs.Put("users.dat", Record("ALICE", 1));
  run.fs.Put("conf.dat", Record("GONE", 2) + Record("ALICE", 3));
  ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
  EXPECT_EQ(run.fs.Get("conf.dat"), BlankBytes() + Synced(Record("ALICE", 3), Record("ALICE", 1)));
}

TEST(ConferencePass, EmptyAndDeletedUserNamesAreNeitherShownNorWritten) {
  WholeRun run;
  // The main file holds both skipped names too, with other salts. If the pass did search for them
  // it would find them and copy their bytes, and the comparison below would fail.
  run.fs.Put("users.dat", Record("ALICE", 1) + Record(kEmptyName, 4) + Record(kDeletedName, 5));
  const std::string empty = Record(kEmptyName, 2);
  const std::string deleted = Record(kDeletedName, 3);
  run.fs.Put("conf.dat", Record("ALICE", 6) + empty + deleted);
  ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
  EXPECT_EQ(run.fs.Get("conf.dat"),
            Synced(Record("ALICE", 6), Record("ALICE", 1)) + empty + deleted);
  // The single write is ALICE's. Writing the other two back unchanged would leave the bytes equal,
  // so only the count of writes can show that they were left out.
  EXPECT_EQ(std::count(run.writes.begin(), run.writes.end(), "conf.dat"), 1);
  EXPECT_EQ(run.Row(14).substr(9, 46), "Searching for: " + Padded("ALICE", 31));
  // Skipped records still count as processed: the line has reached 3 of 3 although the last search
  // was for record 1.
  EXPECT_EQ(run.Row(10).substr(9, 35), "Processing record 3    of 3    in f");
}

TEST(ConferencePass, NamesCloseToTheSkippedOnesAreSearched) {
  WholeRun run;
  run.fs.Put("users.dat", Record("ALICE", 1));
  // The text is 13 characters long, and 18 zero bytes fill the field to 31. Only padding with
  // spaces makes the deleted name that is skipped; this one is searched, not found and blanked.
  std::string zero_filled = std::string(" deleted user") + std::string(18, '\0');
  run.fs.Put("conf.dat", Record("deleted user", 2) + Record(zero_filled, 3) +
                             Record(std::string(30, ' ') + "x", 4));
  ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
  EXPECT_EQ(run.fs.Get("conf.dat"), BlankBytes() + BlankBytes() + BlankBytes());
}

TEST(ConferencePass, TheLowerOfTwoMainRecordsWithTheNameWins) {
  WholeRun run;
  run.fs.Put("users.dat", Record("BOB", 1) + Record("ALICE", 2) + Record("ALICE", 3));
  run.fs.Put("conf.dat", Record("ALICE", 4) + Record("ALICE", 5));
  ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
  EXPECT_EQ(run.fs.Get("conf.dat"), Synced(Record("ALICE", 4), Record("ALICE", 2)) +
                                        Synced(Record("ALICE", 5), Record("ALICE", 2)));
  // The search stopped at main record 2 of 3.
  EXPECT_EQ(run.Row(12).substr(9, 35), "Processing record 2    of 3    in f");
}

TEST(ConferencePass, CaseOrATrailingByteMakesADifferentName) {
  WholeRun run;
  run.fs.Put("users.dat", Record("ALICE", 1));
  // Three near misses: other case, a different 31st byte, and zero bytes where the main record has
  // spaces. Each fails the comparison of all 31 bytes and ends as a blanked orphan.
  run.fs.Put("conf.dat", Record("alice", 2) + Record(Padded("ALICE", 30) + "x", 3) +
                             Record("ALICE" + std::string(26, '\0'), 4));
  ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
  EXPECT_EQ(run.fs.Get("conf.dat"), BlankBytes() + BlankBytes() + BlankBytes());
  // Every search went through the whole main user file.
  EXPECT_EQ(run.Row(12).substr(9, 35), "Processing record 1    of 1    in f");
}

// A main user file without records (missing under the name config.dat gives, and created
// empty by the purge) would blank every user of the board: the run stops with error 53 at
// the first record it would blank, before writing it.
TEST(ConferencePass, AMainUserFileWithoutRecordsStopsTheRunBeforeAnyoneIsBlanked) {
  const std::string empty = Record(kEmptyName, 3);
  const std::string deleted = Record(kDeletedName, 4);
  // Three ways to have no records: no file, an empty file, and 63 bytes, which is less than half a
  // record and so rounds down to none.
  for (const std::optional<std::string>& main :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(Record("ALICE", 1).substr(0, 63))}) {
    SCOPED_TRACE(main ? std::to_string(main->size()) + " bytes" : "missing");
    WholeRun run;
    if (main) run.fs.Put("users.dat", *main);
    // The first conference holds no one to search; the second one does.
    run.fs.Put("one.dat", empty + deleted);
    run.fs.Put("two.dat", empty + Record("ALICE", 1) + Record("BOB", 2));
    RunOutcome outcome = run.Run("users.dat", {"one.dat", "two.dat"});
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.error_line,
              std::string("usermaint: run stopped by error 53: File not found (file users.dat): ") +
                  (main ? "users.dat holds no records" : "users.dat not found") +
                  " (see usermaint --check)");
    EXPECT_EQ(run.fs.Get("one.dat"), empty + deleted);
    EXPECT_EQ(run.fs.Get("two.dat"), empty + Record("ALICE", 1) + Record("BOB", 2));
    // No write to any file, which also covers the skipped records that precede ALICE in the second
    // conference.
    EXPECT_EQ(run.writes, std::vector<std::string>{});
    // A missing main user file exists afterwards with no bytes, since the purge has created it;
    // the 63 bytes are kept as they were.
    EXPECT_EQ(run.fs.Get("users.dat"), main.value_or(""));
    run.ExpectScreen(
        {{5, "    Run stopped by error 53: File not found"}, {6, "    File: users.dat"}});
  }
}

// Error 53 depends on a record that needs a search. With no conference records there is none, so
// an empty main user file is no error, and the missing files are created empty.
TEST(ConferencePass, ANewBoardWithoutRecordsAnywhereRunsToTheEnd) {
  WholeRun run;
  run.fs.Put("empty.dat", "");
  RunOutcome outcome = run.Run("users.dat", {"empty.dat", "missing.dat"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(run.fs.Get("users.dat"), "");
  EXPECT_EQ(run.fs.Get("empty.dat"), "");
  EXPECT_EQ(run.fs.Get("missing.dat"), "");
  EXPECT_EQ(run.Row(22), Padded("Thank you for using this program"));
}

// "config.dat" itself named as a main user file too short to hold a record: the stop is
// error 53 on it like on any other main user file, not the message for a missing
// configuration.
TEST(ConferencePass, AMainUserFileWithoutRecordsThatIsConfigDatIsNoMissingConfiguration) {
  WholeRun run;
  run.fs.Put("conf.dat", Record("ALICE", 1));
  RunOutcome outcome = run.Run("config.dat", {"conf.dat"});
  // Guards the premise of the test: below 64 bytes the configuration text counts as no record. If
  // it grew past 64 it would count as one, and the orphan would be blanked instead of stopping the
  // run.
  ASSERT_LT(run.fs.Get("config.dat").size(), 64u);
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(run.fs.Get("conf.dat"), Record("ALICE", 1));
  run.ExpectScreen(
      {{5, "    Run stopped by error 53: File not found"}, {6, "    File: config.dat"}});
}

TEST(ConferencePass, ABlankRecordNameMatchesABlankedMainRecord) {
  std::string conference = Record(kBlankName, 2);
  {
    WholeRun run;
    run.fs.Put("users.dat", Record("ALICE", 1) + BlankBytes());
    run.fs.Put("conf.dat", conference);
    ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
    // A match copies only the shared spans, so the conference record takes the blank level and
    // texts but keeps its other bytes, unlike an orphan, which is replaced as a whole.
    std::string expected = Synced(conference, BlankBytes());
    EXPECT_EQ(run.fs.Get("conf.dat"), expected);
    EXPECT_NE(expected, BlankBytes()) << "the rest of the record stays";
    EXPECT_EQ(run.Row(16).substr(9, 50), "Last user updated: " + kBlankName);
    EXPECT_EQ(run.Row(14).substr(9, 46), "Searching for: " + kBlankName);
  }
  {
    // Same conference record, but no blanked record in the main file: the name is then an orphan
    // like any other, and the whole record is blanked.
    WholeRun run;
    run.fs.Put("users.dat", Record("ALICE", 1));
    run.fs.Put("conf.dat", conference);
    ASSERT_EQ(run.Run("users.dat", {"conf.dat"}).exit_status, 0);
    EXPECT_EQ(run.fs.Get("conf.dat"), BlankBytes());
  }
}

TEST(ConferencePass, TheMainUserFileAsItsOwnConference) {
  const std::string main = Record("ALICE", 1) + Record("BOB", 2) + Record("ALICE", 3) +
                           Record(kEmptyName, 4) + Record("CAROL", 5).substr(0, 100);
  // The first ALICE and BOB find themselves and stay the same; the second ALICE takes the values
  // of the first. CAROL's 100 bytes are more than half a record, so they count as record 5 and are
  // written back with 28 zero bytes, taking the file from 612 to 640 bytes.
  const std::string expected =
      Record("ALICE", 1) + Record("BOB", 2) + Synced(Record("ALICE", 3), Record("ALICE", 1)) +
      Record(kEmptyName, 4) + (Record("CAROL", 5).substr(0, 100) + std::string(28, '\0'));
  for (bool by_link : {false, true}) {
    SCOPED_TRACE(by_link ? "through a link" : "by the same path");
    WholeRun run;
    run.fs.Put("users.dat", main);
    if (by_link) run.fs.Link("link.dat", "users.dat");
    ASSERT_EQ(run.Run("users.dat", {by_link ? "link.dat" : "users.dat"}).exit_status, 0);
    EXPECT_EQ(run.fs.Get("users.dat"), expected);

    // The model gets the original bytes rather than the driver's result, so the two work
    // independently from the same start.
    ReferenceRun reference;
    reference.files.files["users.dat"] = main;
    if (by_link) reference.files.aliases["link.dat"] = "users.dat";
    reference.Run("users.dat", {by_link ? "link.dat" : "users.dat"});
    ExpectSameAsReference(run, reference);
  }
}

TEST(ConferencePass, ACountBeyondThePathsEndsWithTheCorruptedMessageAfterTheRest) {
  WholeRun run;
  run.fs.Put("users.dat", Record("ALICE", 1));
  run.fs.Put("one.dat", Record("ALICE", 2) + Record("GONE", 3));
  run.fs.Put("two.dat", Record("GONE", 4));
  // The header promises three paths and only two follow. Both conferences are finished before the
  // third path is asked for, so the exit status of 1 does not mean that nothing was changed.
  RunOutcome outcome = run.Run("users.dat", {"one.dat", "two.dat"}, 3);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(run.fs.Get("one.dat"), Synced(Record("ALICE", 2), Record("ALICE", 1)) + BlankBytes());
  EXPECT_EQ(run.fs.Get("two.dat"), BlankBytes());
  run.ExpectScreen({{5, "    Your configuration file is corrupted,  Please run the"},
                    {6, "    TALDORIN program to create a new configuration file"}});
  run.ExpectCursor(22, 1);
}

TEST(ConferencePass, ANegativeCountReadsNoPath) {
  WholeRun run;
  run.fs.Put("users.dat", Record("ALICE", 1));
  run.fs.Put("conf.dat", Record("GONE", 2));
  // Without any path after the header, reading one would end in the corrupted message.
  RunOutcome outcome = run.Run("users.dat", {}, -1);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(run.Row(22).substr(0, 32), "Thank you for using this program");
  EXPECT_EQ(run.Row(10), std::string(80, ' '));

  // Here a path is present but the count is still -1. GONE would be blanked if the file were
  // processed, so its unchanged record shows that the path was not used.
  WholeRun listed;
  listed.fs.Put("users.dat", Record("ALICE", 1));
  listed.fs.Put("conf.dat", Record("GONE", 2));
  EXPECT_EQ(listed.Run("users.dat", {"conf.dat"}, -1).exit_status, 0);
  EXPECT_EQ(listed.fs.Get("conf.dat"), Record("GONE", 2));
}

TEST(ConferencePass, AMissingConferenceFileIsCreatedEmptyAndShowsNothing) {
  WholeRun run;
  run.fs.Put("users.dat", Record("ALICE", 1));
  run.fs.Put("one.dat", Record("ALICE", 2));
  ASSERT_EQ(run.Run("users.dat", {"one.dat", "new.dat"}).exit_status, 0);
  EXPECT_EQ(run.fs.Get("new.dat"), "");
  // Row 10 is as the first conference left it.
  EXPECT_EQ(run.Row(10).substr(9, 47), "Processing record 1    of 1    in file one.dat ");
}

TEST(ConferencePass, AConferencePathNamingADirectoryStopsTheRunAfterTheOnesBefore) {
  WholeRun run;
  run.fs.Put("users.dat", Record("ALICE", 1));
  run.fs.Put("one.dat", Record("GONE", 2));
  run.fs.MakeDirectory("boards");
  run.fs.Put("three.dat", Record("GONE", 3));
  RunOutcome outcome = run.Run("users.dat", {"one.dat", "boards", "three.dat"});
  // The directory is reached second. The orphan in the first conference is already blanked by then
  // and stays so, while the third conference is not touched.
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(run.fs.Get("one.dat"), BlankBytes());
  EXPECT_EQ(run.fs.Get("three.dat"), Record("GONE", 3));
  EXPECT_EQ(run.Row(5), Padded("    Run stopped by error 75: Path/File access error"));
  EXPECT_EQ(run.Row(6), Padded("    File: boards"));
}

// A stop signal that arrives while the name index is being built from a huge main user file
// ends the run after a few more blocks of it, not after the whole file.
TEST(ConferencePass, AStopSignalEndsTheReadingOfAHugeMainUserFile) {
  constexpr int kMainRecords = 100'000;  // 196 blocks of 64 KiB
  std::string main;
  main.reserve(kMainRecords * 128);
  for (int m = 1; m <= kMainRecords; ++m) main += Record("USER " + std::to_string(m), 1);
  // Uses the plain board because WholeRun's Run would install its own hook in place of the one
  // below.
  FakeBoard run(ClockReading{1991, 3, 14, 12, 0, 0, 0});
  run.fs.Put("users.dat", main);
  // The first name sits in the last but one of the 100,000 main records, so it cannot be found
  // from the early blocks alone.
  run.fs.Put("conf.dat", Record("USER 99999", 2) + Record("GONE", 3));
  bool conference_opened = false;
  int reads_after_signal = 0;
  run.fs.fault = [&](FakeOp op, const std::string& path) {
    // The purge reads the main user file as well. Waiting until the conference is opened keeps
    // those earlier reads from raising the signal.
    if (op == FakeOp::kOpen && path == "conf.dat") conference_opened = true;
    if (op == FakeOp::kRead && path == "users.dat" && conference_opened) {
      // Counted before the signal is set, so the read that brings the signal is not included; only
      // reads after it are.
      if (run.stop.pending != 0) ++reads_after_signal;
      run.stop.pending = 15;  // arrives with the first read of the index
    }
    return 0;
  };
  RunOutcome outcome = run.Run(BoardConfig{.conference_count = 1,
                                           .max_idle_days = 32767,
                                           .upper_level = 32767,
                                           .lower_level = -32768,
                                           .log_switch = "F",
                                           .conferences = {"conf.dat"}});
  // A run ended by a signal reports 128 plus its number, here 143, which sets it apart from the
  // statuses 1 and 2 of runs that end with an error message.
  EXPECT_EQ(outcome.exit_status, 128 + 15);
  EXPECT_LE(reads_after_signal, 8) << "the whole main user file was read after the signal";
  EXPECT_EQ(run.fs.Get("conf.dat"), Record("USER 99999", 2) + Record("GONE", 3));
  EXPECT_EQ(run.fs.Get("users.dat"), main);
}

// ---------------------------------------------------------------------------------------
// Random boards against the literal search.

class BoardMaker {
 public:
  explicit BoardMaker(uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1, so n must be at least 1. It takes the remainder directly because the numbers
  // of mt19937 are fixed by the standard, while those of the library's distributions are not.
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string Name() {
    // The small pool makes matches, duplicates and near misses frequent. Control characters test
    // how names are shown: 13 line ends in a name that starts in row 14 run past row 25. The
    // literal with EVE is split because E is a hex digit and would otherwise be read as part of
    // the escape before it.
    static const std::vector<std::string> pool = {
        "ALICE",
        "BOB",
        "CAROL",
        "alice",
        Padded("ALICE", 30) + "x",
        "ALICE" + std::string(26, '\0'),
        "\x0A\x0D\x07"
        "EVE\x0B\x09TAB",
        "\x0C\x1C\x1D\x1E\x1F"
        "ZED",
        std::string(13, '\n') + "DROP",
        kBlankName,
        kEmptyName,
        kDeletedName,
        "deleted user",
    };
    return Padded(pool[static_cast<size_t>(Below(static_cast<int>(pool.size())))], 31);
  }

  std::string UserRecord() {
    if (Below(10) == 0) return BlankBytes();
    std::string bytes(128, '\0');
    for (char& c : bytes) c = static_cast<char>(Below(256));
    bytes.replace(0, 31, Name());
    // Byte 47 belongs to the level and is held to 0 to 126. 32767 is 0x7FFF, so neither of its
    // bytes, 0x7F or 0xFF, can occur here, and the purge still changes nothing.
    bytes[47] = static_cast<char>(Below(0x7F));  // no level of 32767
    // The dates include the day of the run, a month 13 and two days after the run. With the idle
    // limit at 32767 days the purge is to leave them all alone.
    static const char* last_calls[] = {"03-14-91 10:00", "13-01-90 00:00", "12-31-99 23:59",
                                       "02-29-92 01:00"};
    bytes.replace(105, 14, last_calls[Below(4)]);
    return bytes;
  }

  std::string File(int max_records) {
    std::string bytes;
    int records = Below(max_records + 1);
    for (int i = 0; i < records; ++i) bytes += UserRecord();
    // About one file in three gets a tail of 1 to 127 bytes. Up to 63 bytes it is ignored, from 65
    // it counts as a record, and at exactly 64 it counts only after an odd number of whole
    // records.
    if (Below(3) == 0) bytes += UserRecord().substr(0, static_cast<size_t>(1 + Below(127)));
    return bytes;
  }

  std::string Path(const std::string& stem) {
    switch (Below(7)) {
      case 0:
        return "/srv/board/conferences/long/" + stem;  // longer than 32 characters
      case 3:  // 30 to 32 characters: the label still fits and reaches columns 78 to 80
        // The stem must not be longer than 30 characters, or the subtraction would wrap around.
        // For "users.dat" it puts 21 to 23 letters in front.
        return std::string(static_cast<size_t>(30 + Below(3)) - stem.size(), 'd') + stem;
      case 1: {
        static const char controls[] = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
        std::string path = stem;
        // Runs one to four times, as it counts down to 0 inclusive. Each character may land
        // anywhere, the position after the last one included.
        for (int i = Below(4); i >= 0; --i)
          path.insert(static_cast<size_t>(Below(static_cast<int>(path.size()) + 1)), 1,
                      controls[Below(10)]);
        return path;
      }
      case 2:
        return stem + std::string(12 + Below(4), '\n');  // enough line ends to scroll
      default:
        return stem;
    }
  }

 private:
  std::mt19937 random_;
};

TEST(ConferencePass, RandomBoardsAgreeWithTheRecordByRecordSearch) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    BoardMaker maker(seed);
    WholeRun run;
    ReferenceRun reference;

    const std::string user_file = maker.Path("users.dat");
    std::vector<std::string> known = {user_file};  // paths a conference may name again
    // One board in six has no main user file. It then stops with error 53 at the first searchable
    // name, or runs to the end if there is none.
    if (maker.Below(6) != 0) {
      std::string main = maker.File(8);
      run.fs.Put(user_file, main);
      reference.files.files[user_file] = main;
    }
    std::vector<std::string> conferences;
    int count = maker.Below(5);
    for (int c = 1; c <= count; ++c) {
      std::string path;
      switch (maker.Below(7)) {
        case 0:  // the main user file or an earlier conference, by the same path
          path = known[static_cast<size_t>(maker.Below(static_cast<int>(known.size())))];
          break;
        // The target is resolved first, since `known` may hold an earlier link and the model
        // follows only one step. The target may also be a file that does not exist yet.
        case 1: {  // a link to one of them
          std::string target = reference.files.Where(
              known[static_cast<size_t>(maker.Below(static_cast<int>(known.size())))]);
          path = "link" + std::to_string(c) + ".dat";
          run.fs.Link(path, target);
          reference.files.aliases[path] = target;
          break;
        }
        case 2:  // a file that does not exist yet
          path = maker.Path("new" + std::to_string(c) + ".dat");
          break;
        default: {
          path = maker.Path("conf" + std::to_string(c) + ".dat");
          std::string bytes = maker.File(6);
          run.fs.Put(path, bytes);
          reference.files.files[path] = bytes;
        }
      }
      conferences.push_back(path);
      known.push_back(path);
    }

    const int status = run.Run(user_file, conferences).exit_status;
    // The model does its work inside this assertion, so it must stay ahead of the comparison
    // below, which reads the files and screen it leaves.
    ASSERT_EQ(status, reference.Run(user_file, conferences));
    ExpectSameAsReference(run, reference);
    // Stops at the first board that differs, so the report shows one seed to reproduce instead of
    // many.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace usermaint
