#include "passes/conference_pass.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/run_error.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "files/user_record.h"
#include "passes/conference_display.h"
#include "passes/main_user_index.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

constexpr std::string_view kDeletedUserName = " deleted user                  ";
static_assert(kDeletedUserName.size() == field::kName.width);

// A record the pass leaves alone: an empty slot or a deleted user's. Compared at the fixed
// width, which lets the compiler compare in words.
bool LeftAlone(std::string_view name) {
  return std::memcmp(name.data(), kEmptyName.data(), field::kName.width) == 0 ||
         std::memcmp(name.data(), kDeletedUserName.data(), field::kName.width) == 0;
}

void SyncConference(RunContext& ctx, MainUserIndex& index, const std::string& path) {
  Screen& screen = ctx.screen;
  RecordFile conference = RecordFile::Open(*ctx.env.files, path);
  ctx.GuardSharedFiles(conference);
  int64_t n = conference.RecordCount();
  ConferenceDisplay display(screen, path, ctx.config.user_file, n);
  MainUserIndex::Lookahead ahead(index);
  for (int64_t r = 1; r <= n; ++r) {
    ctx.CheckStop(conference);
    if (index.WorthPrefetching()) {
      std::string_view record_ahead = conference.Peek(r + MainUserIndex::Lookahead::kSlotsAhead);
      ahead.Next(record_ahead.substr(field::kName.offset, field::kName.width));
    }
    Screen::Batch batch(screen);
    display.Progress(r);
    UserRecord& record = conference.Buffer();
    conference.ReadNext();
    std::string_view name = record.Name();
    if (LeftAlone(name)) continue;
    display.Searching(name);
    int64_t count = index.RecordCount();
    std::optional<MainUserIndex::Match> match = index.Find(name);
    // A main user file without a single record would blank every user of every conference:
    // far more likely it is missing under the name config.dat gives it than the board empty.
    if (!match && count == 0) throw RunError(kFileNotFound, ctx.config.user_file);
    display.Searched(match ? match->record : count, count);
    RecordChange change{.kind = match ? ChangeKind::kUpdated : ChangeKind::kBlanked,
                        .record = r,
                        .before = record,
                        .after = record};
    if (match) {
      display.Updated(name);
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
