#include "passes/conference_pass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/run_error.h"
#include "context/change_group.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "files/user_record.h"
#include "passes/blank_limit.h"
#include "passes/conference_display.h"
#include "passes/main_user_index.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

constexpr std::string_view kDeletedUserName = " deleted user                  ";
static_assert(kDeletedUserName.size() == field::kName.width);

// A record the pass leaves alone: an empty slot or a deleted user's.
bool LeftAlone(std::string_view name) { return name == kEmptyName || name == kDeletedUserName; }

// The change record r (of which the file held `held` bytes) takes: the fields of its user,
// found in the index as `match`, or the blank record when its user is gone. The fields are
// the index's copy, taken when it read the main user file: the pass never writes the main
// user file, so a change the board makes there meanwhile stays, and reaches the conference
// files at the next run.
RecordChange ChangeFor(const UserRecord& record, int64_t r, size_t held,
                       const std::optional<MainUserIndex::Match>& match) {
  RecordChange change{.kind = match ? ChangeKind::kUpdated : ChangeKind::kBlanked,
                      .record = r,
                      .before = record,
                      .after = record,
                      .held = held};
  if (match) {
    match->CarryInto(change.after);
    change.main_record = match->record;
  } else {
    StoreBlankRecord(change.after);  // the user is gone from the main user file
  }
  return change;
}

// Rows 12 and 16 after the search for the name last shown as searched for, which found it in
// main record `found` (0: not found) among `count` records.
void ShowFound(ConferenceDisplay& display, int64_t found, int64_t count) {
  if (found != 0) {
    display.Found(found, count);
  } else {
    display.Searched(count, count);
  }
}

// Before the changes of a group are made, the blanks among them are looked at again: when
// the main user file has changed since the index was read from it (a user may have signed up
// meanwhile, in a new record or in a reused one), it is read again and each blanked name
// looked for in it as it is now, so that no user in the main user file is ever blanked. A
// blank that cannot be looked at again, because a stop signal has arrived, is not made.
// With a blank limit, a main user file that holds fewer records than when it was indexed
// (cut short: in a board's own use it never shrinks) stops the run with error 90 naming it.
// Raised here, an error makes nothing of the group.
void LookAgainAtBlanks(std::vector<std::optional<RecordChange>>& changes,
                       std::optional<MainUserIndex>& index, const RunContext& ctx) {
  auto blank = [](const std::optional<RecordChange>& change) {
    return change && change->kind == ChangeKind::kBlanked;
  };
  if (std::none_of(changes.begin(), changes.end(), blank) || !index->MainFileChanged()) return;
  if (ctx.env.stop->Pending() != 0) {
    for (std::optional<RecordChange>& change : changes)
      if (blank(change)) change.reset();
    return;
  }
  const int64_t indexed = index->RecordCount();
  index.emplace(ctx);
  if (ctx.max_blank && index->RecordCount() < indexed)
    throw RunError(kTooManyRecordsToBlank, ctx.config.user_file);
  // A main user file gone empty meanwhile blanks no one, as at the first search.
  if (index->RecordCount() == 0) throw RunError(kFileNotFound, ctx.config.user_file);
  for (std::optional<RecordChange>& change : changes) {
    if (!blank(change)) continue;
    if (std::optional<MainUserIndex::Match> match = index->Find(change->before.Name()))
      change = ChangeFor(change->before, change->record, change->held, match);
  }
}

// The keys of a conference file's names, each made once, two records ahead: while record r
// is decided, the index brings in the slot of record r + 2 and the entry of record r + 1
// (see MainUserIndex::ExpectSlot), when the file's read-ahead block holds them.
class LookAhead {
 public:
  explicit LookAhead(const RecordFile& file) : file_(file) {}

  // Starts the searches ahead of record r.
  void Start(const MainUserIndex& index, int64_t r) {
    if (std::optional<std::string_view> name = file_.NameInBlock(r + 2);
        name && !LeftAlone(*name)) {
      Made& made = MadeFor(r + 2);
      made = {r + 2, MainUserIndex::KeyOf(*name)};
      index.ExpectSlot(made.key);
    }
    if (const Made& made = MadeFor(r + 1); made.record == r + 1) index.ExpectEntry(made.key);
  }

  // The key of record r, named `name`.
  MainUserIndex::Key KeyFor(int64_t r, std::string_view name) {
    const Made& made = MadeFor(r);
    return made.record == r && made.key.Of(name) ? made.key : MainUserIndex::KeyOf(name);
  }

 private:
  struct Made {
    int64_t record = 0;
    MainUserIndex::Key key;
  };
  Made& MadeFor(int64_t r) { return made_[static_cast<size_t>(r % 3)]; }

  const RecordFile& file_;
  std::array<Made, 3> made_;  // record r's key in place r % 3
};

// Brings the conference file at `path` in line with the main user file; with a blank limit,
// each group is admitted by it before its changes are made.
void SyncConference(RunContext& ctx, std::optional<MainUserIndex>& index, ChangeGroup& group,
                    const std::string& path, BlankLimit* limit, std::vector<RecordsRead>& read) {
  Screen& screen = ctx.screen;
  RecordFile conference = ctx.OpenUserFile(path);
  read.push_back({conference.path()});
  int64_t& records_read = read.back().records;
  ctx.GuardSharedFiles(conference);
  group.MoveTo(conference);
  group.ReviewWith([&index, &ctx, limit](std::vector<std::optional<RecordChange>>& changes) {
    LookAgainAtBlanks(changes, index, ctx);
    if (limit) limit->Admit(changes);
  });
  int64_t n = conference.RecordCount();
  {
    ConferenceDisplay display(screen, path, ctx.config.user_file, n);
    LookAhead look_ahead(conference);
    for (int64_t r = 1; r <= n; ++r) {
      if (group.GroupStartsAt(r)) group.Make();
      group.CheckStop();
      Screen::Batch batch(screen);
      display.Progress(r);
      const UserRecord& record = conference.ReadNext();
      ++records_read;
      look_ahead.Start(*index, r);
      std::string_view name = record.Name();
      if (LeftAlone(name)) continue;
      display.Searching(name);
      int64_t count = index->RecordCount();
      std::optional<MainUserIndex::Match> match = index->Find(look_ahead.KeyFor(r, name));
      // A main user file without a single record would blank every user of every
      // conference: far more likely it is missing under the name config.dat gives it than
      // the board empty. (Every record of the pass before this one was left alone.)
      if (!match && count == 0) throw RunError(kFileNotFound, ctx.config.user_file);
      ShowFound(display, match ? match->record : 0, count);
      group.Add(ChangeFor(record, r, conference.Held(), match));
    }
    group.Make();
  }
  ctx.CloseUserFile(conference);
}

// The conference file weighed before the pass: its named records, those that hold a user
// (neither an empty slot, nor a deleted user's, nor the blank record already). When the pass
// would blank more of them than `percent` allows, the run stops with error 90 naming the
// file. A missing file holds none.
BlankLimit Weigh(RunContext& ctx, MainUserIndex& index, const std::string& path, int percent) {
  BlankLimit limit{.path = path, .percent = percent};
  std::optional<RecordFile> conference;
  try {
    conference.emplace(RecordFile::OpenToRead(*ctx.env.files, path));
  } catch (const RunError& error) {
    if (error.number() != kFileNotFound) throw;
    return limit;
  }
  int64_t to_blank = 0;
  const int64_t n = conference->RecordCount();
  for (int64_t r = 1; r <= n; ++r) {
    ctx.CheckStop(*conference);
    const UserRecord& record = conference->ReadNext();
    if (LeftAlone(record.Name()) || record == BlankRecord()) continue;
    ++limit.named;
    if (!index.Find(record.Name())) ++to_blank;
  }
  conference->Close();
  if (!limit.Allows(to_blank)) throw RunError(kTooManyRecordsToBlank, path);
  return limit;
}

}  // namespace

void ConferencePass(RunContext& ctx, std::vector<std::string>& paths_read,
                    std::vector<RecordsRead>& read) {
  const int16_t count = ctx.config.conference_count;
  std::optional<MainUserIndex> index(std::in_place, ctx);
  std::vector<BlankLimit> limits;  // one a conference file, with a blank limit
  ChangeGroup group(ctx);
  if (ctx.max_blank) {
    // Every conference file is weighed before the first of them is written.
    for (int c = 1; c <= count; ++c) paths_read.push_back(ctx.config_reader->ReadText());
    for (const std::string& path : paths_read)
      limits.push_back(Weigh(ctx, *index, path, *ctx.max_blank));
    for (BlankLimit& limit : limits) SyncConference(ctx, index, group, limit.path, &limit, read);
  } else {
    for (int c = 1; c <= count; ++c) {
      std::string path = ctx.config_reader->ReadText();
      paths_read.push_back(path);
      SyncConference(ctx, index, group, path, nullptr, read);
    }
  }
  index->Close();
}

}  // namespace usermaint
