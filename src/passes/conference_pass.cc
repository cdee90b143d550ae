#include "passes/conference_pass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/env.h"
#include "base/run_error.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "files/user_record.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

const std::string kDeletedUserName = [] {
  std::string name = " deleted user";
  name.resize(31, ' ');
  return name;
}();

// What a match carries from the main record into the conference record.
struct CarriedFields {
  std::array<unsigned char, field::kField02.width> field02;
  std::array<unsigned char, field::kSecLevel.width> sec_level;
  std::array<unsigned char, field::kLevelDate.width> level_date;
  std::array<unsigned char, field::kField05.width> field05;
};

template <size_t N>
void CopyOut(std::array<unsigned char, N>& to, const UserRecord& from, FieldSpan span) {
  std::memcpy(to.data(), from.bytes.data() + span.offset, N);
}
template <size_t N>
void CopyIn(UserRecord& to, const std::array<unsigned char, N>& from, FieldSpan span) {
  std::memcpy(to.bytes.data() + span.offset, from.data(), N);
}

CarriedFields FieldsOf(const UserRecord& record) {
  CarriedFields fields;
  CopyOut(fields.field02, record, field::kField02);
  CopyOut(fields.sec_level, record, field::kSecLevel);
  CopyOut(fields.level_date, record, field::kLevelDate);
  CopyOut(fields.field05, record, field::kField05);
  return fields;
}

void CarryInto(UserRecord& record, const CarriedFields& fields) {
  CopyIn(record, fields.field02, field::kField02);
  CopyIn(record, fields.sec_level, field::kSecLevel);
  CopyIn(record, fields.level_date, field::kLevelDate);
  CopyIn(record, fields.field05, field::kField05);
}

// The main user file as a search from its first record sees it: for every name, the first
// record that holds it. Built by one read of the file at the first search of the pass.
//
// It stays true for the whole pass even when a conference file is the main user file itself
// (by any path or link). A write there goes to a record r whose name N it keeps: the search
// for N found the first record m <= r that holds N, r itself included, so nothing is ever
// blanked; and for m < r record r is not the first of its name, while for m = r it takes
// its own fields back. No first record ever changes, so no later search can find otherwise.
class MainUserIndex {
 public:
  struct Match {
    int64_t record;
    CarriedFields fields;
  };

  explicit MainUserIndex(const RunContext& ctx) : ctx_(ctx) {}

  int64_t RecordCount() {
    Build();
    return count_;
  }

  const Match* Find(std::string_view name) {
    Build();
    auto it = first_.find(KeyOf(name));
    return it == first_.end() ? nullptr : &it->second;
  }

 private:
  // A name as a key held inline, so a look-up allocates nothing.
  using NameKey = std::array<char, 31>;
  struct NameKeyHash {
    size_t operator()(const NameKey& key) const {
      return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
    }
  };
  static NameKey KeyOf(std::string_view name) {
    NameKey key;
    std::memcpy(key.data(), name.data(), key.size());
    return key;
  }

  void Build() {
    if (built_) return;
    RecordFile main = RecordFile::Open(*ctx_.env.files, ctx_.config.user_file);
    count_ = main.RecordCount();
    // Sized for the records, but never more than a modest table ahead: a huge file of few
    // names must not cost memory for names it does not hold.
    first_.reserve(static_cast<size_t>(std::min<int64_t>(count_, 1 << 16)));
    for (int64_t m = 1; m <= count_; ++m) {
      // A stop signal also ends the reading of a huge main user file, not only the pass.
      if (m % kRecordsBetweenStopChecks == 0) ctx_.CheckStop(main);
      const UserRecord& record = main.ReadNext();
      first_.try_emplace(KeyOf(record.Name()), Match{m, FieldsOf(record)});
    }
    main.Close();
    built_ = true;
  }

  static constexpr int64_t kRecordsBetweenStopChecks = 4096;

  const RunContext& ctx_;
  bool built_ = false;
  int64_t count_ = 0;
  std::unordered_map<NameKey, Match, NameKeyHash> first_;
};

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
    const MainUserIndex::Match* match = index.Find(name);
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
      CarryInto(change.after, match->fields);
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
