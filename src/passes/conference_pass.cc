#include "passes/conference_pass.h"

#include <optional>
#include <string>

#include "base/env.h"
#include "base/run_error.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "files/user_record.h"
#include "passes/main_user_index.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

const std::string kDeletedUserName = [] {
  std::string name = " deleted user";
  name.resize(31, ' ');
  return name;
}();

const ScreenText kRowTenBlanks(std::string(69, ' '));

void ShowConferenceProgress(Screen& screen, const ScreenText& label, int64_t r, int64_t n) {
  screen.Locate(10, 10);
  screen.PrintLine(kRowTenBlanks);
  ShowCounts(screen, 10, label, 27, r, 35, n);
}

void ShowMainProgress(Screen& screen, const ScreenText& label, int64_t m, int64_t count) {
  ShowCounts(screen, 12, label, 27, m, 35, count);
}

// Leaves rows 11 to 13 as a search that examined main records 1 to `last` leaves them. Each
// record's display rewrites the same cells, the numbers only growing, so the last one alone
// gives the same screen, unless the label scrolls the screen or rings the bell: then every
// record is shown.
void ShowSearch(Screen& screen, const ScreenText& label, int64_t last, int64_t count) {
  if (last < 1) return;
  uint64_t scrolls = screen.ScrollCount();
  uint64_t bells = screen.BellCount();
  ShowMainProgress(screen, label, 1, count);
  if (last == 1) return;
  if (screen.ScrollCount() == scrolls && screen.BellCount() == bells) {
    ShowMainProgress(screen, label, last, count);
    return;
  }
  for (int64_t m = 2; m <= last; ++m) ShowMainProgress(screen, label, m, count);
}

void SyncConference(RunContext& ctx, MainUserIndex& index, const std::string& path) {
  Screen& screen = ctx.screen;
  RecordFile conference = RecordFile::Open(*ctx.env.files, path);
  ctx.GuardSharedFiles(conference);
  int64_t n = conference.RecordCount();
  const ScreenText label("Processing record      of      in file " + path);
  const ScreenText main_label("Processing record      of      in file " + ctx.config.user_file);
  std::string line;  // reused for the name lines, which change with every record
  for (int64_t r = 1; r <= n; ++r) {
    ctx.CheckStop(conference);
    Screen::Batch batch(screen);
    ShowConferenceProgress(screen, label, r, n);
    UserRecord& record = conference.Buffer();
    conference.ReadNext();
    std::string_view name = record.Name();
    if (name == kEmptyName || name == kDeletedUserName) continue;
    screen.Locate(14, 10);
    line.assign("Searching for: ").append(name);
    screen.PrintLine(line);
    int64_t count = index.RecordCount();
    std::optional<MainUserIndex::Match> match = index.Find(name);
    // A main user file without a single record would blank every user of every conference:
    // far more likely it is missing under the name config.dat gives it than the board empty.
    if (!match && count == 0) throw RunError(kFileNotFound, ctx.config.user_file);
    ShowSearch(screen, main_label, match ? match->record : count, count);
    RecordChange change{.kind = match ? ChangeKind::kUpdated : ChangeKind::kBlanked,
                        .record = r,
                        .before = record,
                        .after = record};
    if (match) {
      screen.Locate(16, 10);
      line.assign("Last user updated: ").append(name);
      screen.PrintLine(line);
      match->CarryInto(change.after);
      change.main_record = match->record;
    } else {
      StoreBlankRecord(change.after);  // the user is gone from the main user file
    }
    ctx.ReportChange(conference, change);
    record = change.after;
    conference.WriteAt(r, record);
    ctx.ReportWritten(conference, change);
  }
  conference.Close();
}

}  // namespace

void ConferencePass(RunContext& ctx) {
  const int16_t count = ctx.config.conference_count;
  MainUserIndex index(ctx);
  for (int c = 1; c <= count; ++c) {
    std::string path = ctx.config_reader->ReadText();
    ctx.conference_files.push_back(path);
    SyncConference(ctx, index, path);
  }
}

}  // namespace usermaint
