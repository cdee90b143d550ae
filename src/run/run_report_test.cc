/*
 * Runs the real driver over a small fake board and checks how the finished run is reported: as a
 * JSON document, as one line per change, and as the text placed after the screen. The fixture puts
 * the files in memory, registers a change list as a watcher of the run, and hands that list with
 * the run's outcome to the functions under test. The expected values therefore depend on the
 * fixture's records, its clock and the configured limits together, and changing one of them shifts
 * several tests. The last tests look at rows alone: where text may start below a screen that stays
 * on the terminal.
 */
#include "report/run_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "screen/screen_dump.h"
#include "testing/test_board.h"

namespace usermaint {
namespace {

using nlohmann::json;
using testing::BoardConfig;
using testing::FakeBoard;
using testing::Record;

// Packs a date into 16 bits, high byte first: years since 1980 from bit 9 up, the month in bits 5
// to 8, the day in bits 0 to 4. For 1 January 1990 that is (10 << 9) | (1 << 5) | 1 = 0x1421, so
// the bytes 0x14 and 0x21.
std::string LevelDateBytes(int year, int month, int day) {
  unsigned word = static_cast<unsigned>(((year - 1980) << 9) | (month << 5) | day);
  return {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
}

// Run on 15 April 1991: a placeholder, an idle user and an expired level in the main user
// file; one conference file with a user found, one gone, one written back as it was.
class RunReportTest : public ::testing::Test, public FakeBoard {
 protected:
  RunReportTest() : FakeBoard(ClockReading{1991, 4, 15, 10, 0, 0, 0}) {
    config.conference_count = 1;
    config.conferences = {"conf.dat"};
    // Each record meets one rule: the first goes for its name although it was on two days ago, the
    // second for its idle days, and the third is recent but holds a level whose date is long past.
    // The control bytes in the second name test how names are shown.
    fs.Put("users.dat", Record("NEWUSER", 0, "04-13-91 22:10") +
                            Record("IDLE\x1b\x07", 20, "01-01-90 10:00") +
                            Record("RAISED", 150, "04-10-91 10:00", LevelDateBytes(1990, 1, 1),
                                   {.field02 = "main-02", .field05 = "main-05"}));
    // The last record already holds the level and date that a removed record gets, so writing it
    // back changes nothing. Its name is built with an explicit length because a string made from
    // the literal alone would end at the NUL.
    fs.Put("conf.dat", Record("RAISED", 3, "") + Record("GONE", 2, "") +
                           Record(std::string("\0", 1), -32000, "01-01-80 00:00"));
  }

  // Writes config.dat only now, so a test can alter `config` first. The context stays in `ctx`
  // after the return, because the tests read its screen.
  RunOutcome Run() {
    fs.Put("config.dat", config.Text());
    ctx = std::make_unique<RunContext>(Env{&fs, &clock, &stop});
    ctx->watchers.push_back(&changes);
    return RunDriver(*ctx);
  }

  BoardConfig config;
  // `fs` belongs to a base class, so it is constructed before this member uses it.
  ChangeList changes{fs};
};

TEST_F(RunReportTest, TheDocumentHoldsTheSettingsEveryChangeTheCountsAndTheOutcome) {
  RunOutcome outcome = Run();
  json document = json::parse(JsonDocument(changes, outcome, {.dry_run = true, .board = "/bbs"}));
  EXPECT_EQ(document["dry_run"], true);
  // The _hex members spell the bytes of a file name in hexadecimal, 75 73 65 for the first three
  // letters of users.dat, beside the readable form.
  EXPECT_EQ(document["config"],
            json::parse(R"({"ConferenceCount": 1, "MaxIdleDays": 30, "UpperLevel": 100,
                            "LowerLevel": 10, "LogSwitch": "T", "LevelDays": 30,
                            "ExpiredLevel": 5, "UserFile": "users.dat",
                            "UserFile_hex": "75736572732e646174",
                            "ConferenceFiles": ["conf.dat"],
                            "ConferenceFiles_hex": ["636f6e662e646174"]})"));
  const json& list = document["changes"];
  // Three changes in the main user file, then two in the conference file. The conference record
  // written back as it was has no entry here and shows up only in the counts.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["kind"], "purged_placeholder");
  EXPECT_EQ(list[0]["name"], "NEWUSER");
  EXPECT_EQ(list[0]["before"]["SecLevel"], 0);
  EXPECT_EQ(list[0]["after"]["SecLevel"], -32000);
  EXPECT_EQ(list[0]["after"]["LastOn"], "01-01-80 00:00");
  EXPECT_FALSE(list[0]["before"].contains("Field02"));  // blanks before and after

  EXPECT_EQ(list[1]["kind"], "purged_idle");
  // The bytes 0x1B and 0x07 come out as the glyphs of code page 437, not as control characters.
  EXPECT_EQ(list[1]["name"], "IDLE←•");
  // From 1 January 1990 to 15 April 1991: 365 days to the next 1 January, then 31 + 28 + 31 + 14 =
  // 104.
  EXPECT_EQ(list[1]["idle_days"], 469);
  EXPECT_EQ(list[1]["max_idle_days"], 30);
  EXPECT_EQ(list[1]["reason"], "idle 469 days, more than MaxIdleDays 30");

  EXPECT_EQ(list[2]["kind"], "demoted");
  EXPECT_EQ(list[2]["level_date"], "01-01-1990");
  // Only fields that differ are listed, so a demotion shows the level and nothing else.
  EXPECT_EQ(list[2]["before"], json::parse(R"({"SecLevel": 150})"));
  EXPECT_EQ(list[2]["after"], json::parse(R"({"SecLevel": 5})"));

  EXPECT_EQ(list[3]["file"], "conf.dat");
  EXPECT_EQ(list[3]["record"], 1);
  EXPECT_EQ(list[3]["kind"], "updated");
  EXPECT_EQ(list[3]["main_file"], "users.dat");
  EXPECT_EQ(list[3]["main_record"], 3);
  EXPECT_EQ(list[3]["before"]["SecLevel"], 3);
  // The conference record takes 5, the level after the demotion, not the 150 the main record held
  // when the run began.
  EXPECT_EQ(list[3]["after"]["SecLevel"], 5);
  EXPECT_EQ(list[3]["after"]["Field02"], "main-02        ");
  EXPECT_EQ(list[3]["after"]["Field05"], "main-05                 ");
  // Under the packing above, month 1, day 0 and year 1996 make 0x2020, which is two blanks: a
  // level date left blank reads as this odd date.
  EXPECT_EQ(list[3]["before"]["LevelDate"], "01-00-1996");
  EXPECT_EQ(list[3]["after"]["LevelDate"], "01-01-1990");
  EXPECT_FALSE(list[3]["after"].contains("Name"));

  EXPECT_EQ(list[4]["kind"], "blanked");
  EXPECT_EQ(list[4]["name"], "GONE");
  EXPECT_EQ(list[4]["reason"], "no such user in users.dat");

  // The purged total is the sum of its two kinds, 1 + 1. The record left unchanged is the third of
  // conf.dat.
  EXPECT_EQ(document["counts"],
            json::parse(R"({"purged": 2, "purged_placeholders": 1, "purged_idle": 1,
                            "demoted": 1, "updated": 1, "blanked": 1,
                            "left_unchanged": 1, "left_as_board_changed": 0,
                            "files_changed": 2})"));
  EXPECT_EQ(document["outcome"],
            json::parse(R"({"exit_status": 0, "error": null, "signal": null})"));
}

// The main user file is finished before the conference file is refused, so its three changes stay
// in the document while the outcome carries the error.
TEST_F(RunReportTest, AFailedRunNamesItsErrorAndKeepsTheChangesBefore) {
  config.conferences = {"nodir/c.dat"};
  fs.RefuseCreate("nodir/c.dat", 76);
  RunOutcome outcome = Run();
  json document = json::parse(JsonDocument(changes, outcome, {}));
  EXPECT_EQ(document["dry_run"], false);
  EXPECT_EQ(document["changes"].size(), 3u);
  EXPECT_EQ(document["config"]["ConferenceFiles"], json::parse(R"(["nodir/c.dat"])"));
  EXPECT_EQ(document["outcome"], json::parse(R"({"exit_status": 2, "signal": null,
      "error": {"number": 76, "description": "Path not found", "file": "nodir/c.dat",
                "file_hex": "6e6f6469722f632e646174"}})"));
}

TEST_F(RunReportTest, WithoutAConfigurationThereAreNoSettings) {
  // Goes round Run(), which would put a config.dat in place. The missing file gives exit status 1,
  // where the refused conference file above gives 2.
  RunOutcome outcome = RunDriver(*(ctx = std::make_unique<RunContext>(Env{&fs, &clock, &stop})));
  json document = json::parse(JsonDocument(changes, outcome, {}));
  EXPECT_TRUE(document["config"].is_null());
  EXPECT_EQ(document["outcome"]["exit_status"], 1);
  EXPECT_EQ(document["outcome"]["error"]["number"], 53);
  EXPECT_EQ(document["outcome"]["error"]["file"], "config.dat");
}

// The order is fixed: screen dump, change lines, totals, dry-run line. The dry_run option here
// chooses only the text, since the run itself worked on the fake files directly.
TEST_F(RunReportTest, RedirectedTheListAndTheDryRunLineFollowTheScreenDump) {
  RunOutcome outcome = Run();
  std::string dump = ScreenDump(ctx->screen);
  EXPECT_EQ(TextAfterRun(ctx->screen, changes, outcome, {}), dump);
  EXPECT_EQ(TextAfterRun(ctx->screen, changes, outcome, {.dry_run = true}),
            dump + "Dry run: no file was changed.\n");
  std::string listed = TextAfterRun(ctx->screen, changes, outcome, {.list = true, .dry_run = true});
  // Ends the test if the dump is not the beginning; the substr below would throw on a text shorter
  // than the dump.
  ASSERT_EQ(listed.substr(0, dump.size()), dump);
  EXPECT_EQ(listed.substr(dump.size()),
            "users.dat #1 \"NEWUSER\": purged (a NEWUSER placeholder)\n"
            "users.dat #2 \"IDLE←•\": purged (idle 469 days, more than MaxIdleDays 30)\n"
            "users.dat #3 \"RAISED\": level 150 -> 5 (raised 01-01-1990, LevelDays 30 ran out)\n"
            "conf.dat #1 \"RAISED\": updated from users.dat #3 (level 3 -> 5, level date "
            "01-00-1996 -> 01-01-1990, new Field02, new Field05)\n"
            "conf.dat #2 \"GONE\": blanked (no such user in users.dat)\n"
            "purged 2, demoted 1, conference records updated 1 and blanked 1, in 2 files; "
            "1 record left as it was\n"
            "Dry run: no file was changed.\n");
}

TEST_F(RunReportTest, TheJsonDocumentTakesThePlaceOfTheScreenAndOfTheLines) {
  RunOutcome outcome = Run();
  std::string text =
      TextAfterRun(ctx->screen, changes, outcome, {.list = true, .json = true, .dry_run = true});
  EXPECT_EQ(text, JsonDocument(changes, outcome, {.dry_run = true}));
  EXPECT_EQ(text.back(), '\n');
  // The document's own key is spelled dry_run, so this search finds only the sentence meant for
  // readers.
  EXPECT_EQ(text.find("Dry run"), std::string::npos);
}

// On a terminal the screen stays, and what follows it starts on the row below everything it
// shows and below its cursor, where the run puts the display's cursor.
TEST_F(RunReportTest, OnATerminalWhatFollowsStartsBelowTheScreen) {
  RunOutcome outcome = Run();  // farewell on row 22, cursor on row 23
  // The screen is on the terminal already, so it is not dumped a second time and a plain run adds
  // nothing.
  EXPECT_EQ(TextAfterRun(ctx->screen, changes, outcome, {.live = true}), "");
  EXPECT_EQ(TextAfterRun(ctx->screen, changes, outcome, {.live = true, .dry_run = true}),
            "Dry run: no file was changed.\n");
  std::string json_text = TextAfterRun(ctx->screen, changes, outcome, {.live = true, .json = true});
  EXPECT_EQ(json_text, JsonDocument(changes, outcome, {}));
  EXPECT_EQ(RowBelowScreen(ctx->screen), 23);
  // A cursor left in the middle of a row, above what the screen shows further down.
  ctx->screen.Locate(5, 10);
  // The cursor is on row 5, but text reaches down to row 22, so the lower of the two decides.
  EXPECT_EQ(RowBelowScreen(ctx->screen), 23);
  ctx->screen.Locate(24, 3);
  // In column 3 the cursor is inside row 24, so that row counts as used and the text starts on 25.
  EXPECT_EQ(RowBelowScreen(ctx->screen), 25);
  // Something follows the screen with --list, --json or in a dry run; a plain run, nothing.
  EXPECT_FALSE(AnythingFollowsScreen(false, false, false));
  EXPECT_TRUE(AnythingFollowsScreen(true, false, false));
  EXPECT_TRUE(AnythingFollowsScreen(false, true, false));
  EXPECT_TRUE(AnythingFollowsScreen(false, false, true));
}

// A stopped run's line for standard error starts on a cleared row below the live screen;
// every row after that one is blank already, so however the line wraps it stands alone.
TEST(ClearRowForMessageTest, TheRowBelowTheScreenIsClearedAndTheCursorPutThere) {
  struct Case {
    const char* label;
    int last_row;    // the last row that shows text
    int cursor_row;  // where the run left the cursor, in column 1
    int row;         // the row expected cleared, and the cursor's
  };
  // The row is the one below the last text or the cursor's own, whichever is lower: 16 and 13 give
  // 17, 6 and 22 give 22. With text on row 25 there is no row 26, so row 25 gives up its text.
  const Case cases[] = {
      {"cursor above shown rows", 16, 13, 17},
      {"cursor below shown rows", 6, 22, 22},
      {"text on the last row", 25, 5, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Screen screen;
    for (int row = 1; row <= c.last_row; ++row) {
      screen.Locate(row, 1);
      screen.PrintText(std::string(80, 'x'));
    }
    // Set after the filling, since printing moves the cursor.
    screen.Locate(c.cursor_row, 1);
    ClearRowForMessage(screen);
    for (int row = 1; row <= Screen::kRows; ++row) {
      // Blank is expected for the cleared row and for the rows below the filled ones; each other
      // row must keep its text.
      char expected = row == c.row || row > c.last_row ? ' ' : 'x';
      EXPECT_EQ(screen.Row(row), std::string(80, expected)) << "row " << row;
    }
    EXPECT_EQ(screen.CursorRow(), c.row);
    EXPECT_EQ(screen.CursorColumn(), 1);
  }
}

}  // namespace
}  // namespace usermaint
