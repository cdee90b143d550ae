#include "passes/conference_pass.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

// A record the pass leaves alone: an empty slot or a deleted user's. Compared in four words
// at the fixed width.
bool LeftAlone(std::string_view name) {
  static_assert(field::kName.width == 31);
  auto same = [name](std::string_view as) {
    auto word = [](const char* bytes, size_t at) {
      uint64_t w;
      std::memcpy(&w, bytes + at, sizeof w);
      return w;
    };
    const char* a = name.data();
    const char* b = as.data();
    return ((word(a, 0) ^ word(b, 0)) | (word(a, 8) ^ word(b, 8)) | (word(a, 16) ^ word(b, 16)) |
            (word(a, 23) ^ word(b, 23))) == 0;
  };
  return name[0] == ' ' && (same(kEmptyName) || same(kDeletedUserName));  // both lead with one
}

// The main user whose fields a conference record takes: its first record, and the fields
// as the index holds them or, for a user searched for again, as that record holds them.
struct Source {
  int64_t record = 0;
  std::optional<MainUserIndex::Match> indexed;
  UserRecord found;

  void CarryInto(UserRecord& into) const {
    if (indexed) {
      indexed->CarryInto(into);
      return;
    }
    for (FieldSpan span : {field::kField02, field::kSecLevel, field::kLevelDate, field::kField05})
      std::memcpy(into.bytes.data() + span.offset, found.bytes.data() + span.offset, span.width);
  }
};

// The main user file read again, a record at a time, when a conference record is about to
// take a user's fields: the record the index found the user in must still hold the name.
// The index's own handle on the file reads it, so that while that handle holds the file
// alone the index's record is known to hold it still, with nothing read.
class MainRecords {
 public:
  explicit MainRecords(MainUserIndex& index) : index_(index) {}

  // The user called `name` as the main user file holds it now: the index's match while its
  // record still holds the name (with the fields the index took: a change the board makes to
  // a user's main record during the pass reaches the conference files at the next run),
  // otherwise the first record from record 1 that holds it now, with its fields. A name the
  // index does not know is taken as gone. `count` is set to the record count searched.
  std::optional<Source> Confirm(std::string_view name, int64_t& count) {
    count = index_.RecordCount();
    std::optional<MainUserIndex::Match> match = index_.Find(name);
    if (!match) return std::nullopt;
    RecordFile& main = index_.File();
    if (main.HeldAlone() || main.ReadFresh(match->record).Name() == name)
      return Source{match->record, match, {}};
    main.ReadFromStart();
    count = main.RecordCount();
    for (int64_t m = 1; m <= count; ++m) {
      const UserRecord& record = main.ReadNext();
      if (record.Name() == name) return Source{m, std::nullopt, record};
    }
    return std::nullopt;
  }

 private:
  MainUserIndex& index_;
};

// The change record r (of which the file held `held` bytes) takes: its user's fields, or the
// blank record when its user is gone.
RecordChange ChangeFor(const UserRecord& record, int64_t r, size_t held,
                       const std::optional<Source>& source) {
  RecordChange change{.kind = source ? ChangeKind::kUpdated : ChangeKind::kBlanked,
                      .record = r,
                      .before = record,
                      .after = record,
                      .held = held};
  if (source) {
    source->CarryInto(change.after);
    change.main_record = source->record;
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

void ShowFound(ConferenceDisplay& display, const std::optional<Source>& source, int64_t count) {
  ShowFound(display, source ? source->record : 0, count);
}

// Whether the record, found in the index as `match`, already holds its user's fields, so that
// the change it takes would leave it as it is. Decided without building the change while no
// watcher is told of changes: a watcher also counts the records left as they were.
bool LeftAsItIs(const RunContext& ctx, const RecordFile& conference, const UserRecord& record,
                const std::optional<MainUserIndex::Match>& match) {
  return match && ctx.watchers.empty() && conference.Held() == kRecordSize &&
         match->CarriedIn(record);
}

// Conference record r, which the index says is to change: read again, its user confirmed in
// the main user file, and decided on the bytes as they stand now. Gives no change when the
// record now holds a name the pass leaves alone.
std::optional<RecordChange> DecideAgain(MainRecords& main, RecordFile& conference,
                                        ConferenceDisplay& display, int64_t r) {
  const UserRecord seen = conference.Buffer();
  const UserRecord& record = conference.ReadFresh(r);
  std::string_view name = record.Name();
  if (LeftAlone(name)) return std::nullopt;
  if (name != seen.Name()) display.Searching(name);
  int64_t count = 0;
  std::optional<Source> source = main.Confirm(name, count);
  ShowFound(display, source, count);
  return ChangeFor(record, r, conference.Held(), source);
}

void SyncConference(RunContext& ctx, MainUserIndex& index, MainRecords& main,
                    const std::string& path) {
  Screen& screen = ctx.screen;
  RecordFile conference = RecordFile::Open(*ctx.env.files, path);
  ctx.GuardSharedFiles(conference);
  int64_t n = conference.RecordCount();
  {
    ConferenceDisplay display(screen, path, ctx.config.user_file, n);
    MainUserIndex::Lookahead ahead(index);
    for (int64_t r = 1; r <= n; ++r) {
      ctx.CheckStop(conference);
      std::string_view record_ahead = conference.Peek(r + MainUserIndex::Lookahead::kSlotsAhead);
      ahead.Next(record_ahead.substr(field::kName.offset, field::kName.width));
      Screen::Batch batch(screen);
      display.Progress(r);
      const UserRecord& record = conference.ReadNext();
      std::string_view name = record.Name();
      if (LeftAlone(name)) continue;
      display.Searching(name);
      int64_t count = index.RecordCount();
      std::optional<MainUserIndex::Match> match = index.Find(name);
      // A main user file without a single record would blank every user of every conference:
      // far more likely it is missing under the name config.dat gives it than the board empty.
      if (!match && count == 0) throw RunError(kFileNotFound, ctx.config.user_file);
      if (LeftAsItIs(ctx, conference, record, match)) {
        ShowFound(display, match->record, count);
        continue;
      }
      std::optional<Source> source;
      if (match) source = Source{match->record, match, {}};
      RecordChange change = ChangeFor(record, r, conference.Held(), source);
      if (change.Writes()) {
        std::optional<RecordChange> again = DecideAgain(main, conference, display, r);
        if (!again) continue;
        change = *again;
      } else {
        ShowFound(display, source, count);
      }
      ctx.WriteChange(conference, change);
    }
  }
  ctx.CloseUserFile(conference);
}

}  // namespace

void ConferencePass(RunContext& ctx, std::vector<std::string>& paths_read) {
  const int16_t count = ctx.config.conference_count;
  MainUserIndex index(ctx);
  MainRecords main(index);
  for (int c = 1; c <= count; ++c) {
    std::string path = ctx.config_reader->ReadText();
    paths_read.push_back(path);
    SyncConference(ctx, index, main, path);
  }
  index.Close();
}

}  // namespace usermaint
