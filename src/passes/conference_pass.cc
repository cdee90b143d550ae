#include "passes/conference_pass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/value_text.h"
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

// Error 53 on the main user file, which holds no records.
RunError MainFileEmpty(const RunContext& ctx) {
  return RunError(kFileNotFound, ctx.config.user_file,
                  EscapedText(ctx.config.user_file) + " holds no records");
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
                       std::optional<MainUserIndex>& index, const RunContext& ctx,
                       WriteAhead& sinks) {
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
  index.emplace(ctx.config.user_file, sinks);
  if (ctx.max_blank && index->RecordCount() < indexed)
    throw RunError(kTooManyRecordsToBlank, ctx.config.user_file,
                   EscapedText(ctx.config.user_file) + " holds " +
                       GroupedNumber(index->RecordCount()) +
                       (index->RecordCount() == 1 ? " record" : " records") + ", fewer than the " +
                       GroupedNumber(indexed) +
                       " it held when the run read it: cut short, it blanks no one while the "
                       "limit is " +
                       std::to_string(*ctx.max_blank) + "%");
  // A main user file gone empty meanwhile blanks no one, as at the first search.
  if (index->RecordCount() == 0) throw MainFileEmpty(ctx);
  for (std::optional<RecordChange>& change : changes) {
    if (!blank(change)) continue;
    if (std::optional<MainUserIndex::Match> match = index->Find(change->before.Name()))
      change = ChangeFor(change->before, change->record, change->present, match);
  }
}

// What the pass does before it asks the group to make its changes: it looks again at the
// blanks among them and, with a blank limit, admits them by it.
void ReviewGroup(ChangeGroup& group, std::optional<MainUserIndex>& index, const RunContext& ctx,
                 WriteAhead& sinks, BlankLimit* limit) {
  std::vector<std::optional<RecordChange>>& changes = group.Changes();
  if (changes.empty()) return;
  LookAgainAtBlanks(changes, index, ctx, sinks);
  if (limit) limit->Admit(changes);
}

// Brings the conference file at `path` in line with the main user file; with a blank limit,
// each group is admitted by it before its changes are made.
void SyncConference(const RunContext& ctx, Screen& screen, ConfigReader& config, WriteAhead& sinks,
                    std::optional<MainUserIndex>& index, ChangeGroup& group,
                    const std::string& path, BlankLimit* limit, std::vector<RecordsRead>& read) {
  RecordFile conference = sinks.OpenUserFile(path);
  read.push_back({conference.path()});
  int64_t& records_read = read.back().records;
  sinks.GuardSharedFiles(conference, config);
  group.MoveTo(conference);
  int64_t n = conference.RecordCount();
  {
    ConferenceDisplay display(screen, path, ctx.config.user_file, n);
    const LeftAlone left_alone;
    for (int64_t r = 1; r <= n; ++r) {
      if (group.GroupStartsAt(r)) {
        ReviewGroup(group, index, ctx, sinks, limit);
        group.Make();
      }
      if (group.StopAsked()) {
        ReviewGroup(group, index, ctx, sinks, limit);
        group.StopHere();
      }
      Screen::Batch batch(screen);
      display.Progress(r);
      const unsigned char* record = conference.ReadNextInPlace();
      ++records_read;
      const MainUserIndex::Key key = MainUserIndex::KeyOf(NameIn(record));
      if (left_alone(key)) continue;
      display.Searching(NameIn(record));
      int64_t count = index->RecordCount();
      std::optional<MainUserIndex::Match> match = index->Find(key);
      // A main user file without a single record would blank every user of every
      // conference: far more likely it is missing under the name config.dat gives it than
      // the board empty. (Every record of the pass before this one was left alone.)
      if (!match && count == 0) throw MainFileEmpty(ctx);
      const bool whole = conference.Present() == kRecordSize;
      if (!match) {
        // Nothing is made for a whole record blanked already, nor for one that holds its
        // user's fields already.
        const bool blank =
            whole && std::memcmp(record, BlankRecord().bytes.data(), kRecordSize) == 0;
        display.NotFound(count, blank || IsPlainText(NameIn(record)));
        if (blank) {
          sinks.ReportUnchanged(conference);
          continue;
        }
      } else {
        display.Found(match->record, count, match->plain_name);
        if (whole && match->CarriedIn(record)) {
          sinks.ReportUnchanged(conference);
          continue;
        }
      }
      group.Add(ChangeFor(RecordOf(record), r, conference.Present(), match));
    }
    ReviewGroup(group, index, ctx, sinks, limit);
    group.Make();
  }
  sinks.CloseUserFile(conference);
}

// The conference file weighed before the pass: its named records, those that hold a user
// (neither an empty slot, nor a deleted user's, nor the blank record already). When the pass
// would blank more of them than `percent` allows, the run stops with error 90 naming the
// file. A missing file holds none.
BlankLimit Weigh(const RunContext& ctx, WriteAhead& sinks, MainUserIndex& index,
                 const std::string& path, int percent) {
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
    sinks.CheckStop(*conference);
    const UserRecord& record = conference->ReadNext();
    const MainUserIndex::Key key = MainUserIndex::KeyOf(record.Name());
    if (left_alone(key) || record == BlankRecord()) continue;
    ++limit.named;
    if (!index.Find(key)) ++to_blank;
  }
  conference->Close();
  if (!limit.Allows(to_blank)) throw limit.Refusal(to_blank);
  return limit;
}

}  // namespace

void ConferencePass(const RunContext& ctx, Screen& screen, ConfigReader& config, WriteAhead& sinks,
                    std::vector<std::string>& paths_read, std::vector<RecordsRead>& read) {
  const int16_t count = ctx.config.conference_count;
  std::optional<MainUserIndex> index(std::in_place, ctx.config.user_file, sinks);
  std::vector<BlankLimit> limits;  // one a conference file, with a blank limit
  ChangeGroup group(ctx, sinks);
  if (ctx.max_blank) {
    // Every conference file is weighed before the first of them is written.
    for (int c = 1; c <= count; ++c) paths_read.push_back(config.ReadText());
    for (const std::string& path : paths_read)
      limits.push_back(Weigh(ctx, sinks, *index, path, *ctx.max_blank));
    for (BlankLimit& limit : limits)
      SyncConference(ctx, screen, config, sinks, index, group, limit.path, &limit, read);
  } else {
    for (int c = 1; c <= count; ++c) {
      std::string path = config.ReadText();
      paths_read.push_back(path);
      SyncConference(ctx, screen, config, sinks, index, group, path, nullptr, read);
    }
  }
  index->Close();
}

}  // namespace usermaint
