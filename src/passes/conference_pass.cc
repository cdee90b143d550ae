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

// The records the pass leaves alone, told by their names' keys: an empty slot's and a
// deleted user's.
class LeftAlone {
 public:
  bool operator()(const MainUserIndex::Key& key) const {
    return (key.hash == empty_.hash && key.field == empty_.field) ||
           (key.hash == deleted_.hash && key.field == deleted_.field);
  }

 private:
  MainUserIndex::Key empty_ = MainUserIndex::KeyOf(kEmptyName);
  MainUserIndex::Key deleted_ = MainUserIndex::KeyOf(kDeletedUserName);
};

UserRecord RecordOf(const unsigned char* bytes) {
  UserRecord record;
  std::memcpy(record.bytes.data(), bytes, kRecordSize);
  return record;
}

std::string_view NameIn(const unsigned char* record) {
  return std::string_view(reinterpret_cast<const char*>(record) + field::kName.offset,
                          field::kName.width);
}

// The change record r (of which the file held `held` bytes) takes: the fields of its user,
// found in the index as `match`, or the blank record when its user is gone. The fields are
// the index's copy, taken when it read the main user file: the pass never writes the main
// user file, so a change the board makes there meanwhile stays, and reaches the conference
// files at the next run.
RecordChange ChangeFor(const UserRecord& record, int64_t r, size_t present,
                       const std::optional<MainUserIndex::Match>& match) {
  RecordChange change{.kind = match ? ChangeKind::kUpdated : ChangeKind::kBlanked,
                      .record = r,
                      .before = record,
                      .after = record,
                      .present = present};
  if (match) {
    match->CarryInto(change.after);
    change.main_record = match->record;
  } else {
    StoreBlankRecord(change.after);  // the user is gone from the main user file
  }
  return change;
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
      change = ChangeFor(change->before, change->record, change->present, match);
  }
}

// Brings the conference file at `path` in line with the main user file; with a blank limit,
// each group is admitted by it before its changes are made.
void SyncConference(RunContext& ctx, std::optional<MainUserIndex>& index, ChangeGroup& group,
                    const std::string& path, BlankLimit* limit) {
  Screen& screen = ctx.screen;
  RecordFile conference = ctx.OpenUserFile(path);
  ctx.GuardSharedFiles(conference);
  group.MoveTo(conference);
  group.ReviewWith([&index, &ctx, limit](std::vector<std::optional<RecordChange>>& changes) {
    LookAgainAtBlanks(changes, index, ctx);
    if (limit) limit->Admit(changes);
  });
  int64_t n = conference.RecordCount();
  {
    ConferenceDisplay display(screen, path, ctx.config.user_file, n);
    const LeftAlone left_alone;
    for (int64_t r = 1; r <= n; ++r) {
      if (group.GroupStartsAt(r)) group.Make();
      group.CheckStop();
      Screen::Batch batch(screen);
      display.Progress(r);
      const unsigned char* record = conference.ReadNextInPlace();
      const MainUserIndex::Key key = MainUserIndex::KeyOf(NameIn(record));
      if (left_alone(key)) continue;
      display.Searching(NameIn(record));
      int64_t count = index->RecordCount();
      std::optional<MainUserIndex::Match> match = index->Find(key);
      // A main user file without a single record would blank every user of every
      // conference: far more likely it is missing under the name config.dat gives it than
      // the board empty. (Every record of the pass before this one was left alone.)
      if (!match && count == 0) throw RunError(kFileNotFound, ctx.config.user_file);
      const bool whole = conference.Present() == kRecordSize;
      if (!match) {
        // Nothing is made for a whole record blanked already, nor for one that holds its
        // user's fields already.
        const bool blank =
            whole && std::memcmp(record, BlankRecord().bytes.data(), kRecordSize) == 0;
        display.NotFound(count, blank || IsPlainText(NameIn(record)));
        if (blank) {
          ctx.ReportUnchanged(conference);
          continue;
        }
      } else {
        display.Found(match->record, count, match->plain_name);
        if (whole && match->CarriedIn(record)) {
          ctx.ReportUnchanged(conference);
          continue;
        }
      }
      group.Add(ChangeFor(RecordOf(record), r, conference.Present(), match));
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
  const LeftAlone left_alone;
  int64_t to_blank = 0;
  const int64_t n = conference->RecordCount();
  for (int64_t r = 1; r <= n; ++r) {
    ctx.CheckStop(*conference);
    const UserRecord& record = conference->ReadNext();
    const MainUserIndex::Key key = MainUserIndex::KeyOf(record.Name());
    if (left_alone(key) || record == BlankRecord()) continue;
    ++limit.named;
    if (!index.Find(key)) ++to_blank;
  }
  conference->Close();
  if (!limit.Allows(to_blank)) throw RunError(kTooManyRecordsToBlank, path);
  return limit;
}

}  // namespace

void ConferencePass(RunContext& ctx, std::vector<std::string>& paths_read) {
  const int16_t count = ctx.config.conference_count;
  std::optional<MainUserIndex> index(std::in_place, ctx);
  std::vector<BlankLimit> limits;  // one a conference file, with a blank limit
  ChangeGroup group(ctx);
  if (ctx.max_blank) {
    // Every conference file is weighed before the first of them is written.
    for (int c = 1; c <= count; ++c) paths_read.push_back(ctx.config_reader->ReadText());
    for (const std::string& path : paths_read)
      limits.push_back(Weigh(ctx, *index, path, *ctx.max_blank));
    for (BlankLimit& limit : limits) SyncConference(ctx, index, group, limit.path, &limit);
  } else {
    for (int c = 1; c <= count; ++c) {
      std::string path = ctx.config_reader->ReadText();
      paths_read.push_back(path);
      SyncConference(ctx, index, group, path, nullptr);
    }
  }
  index->Close();
}

}  // namespace usermaint
