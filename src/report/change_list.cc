/*
 * Collects a run's record changes and puts them into words. For each change, BeforeWrite makes
 * room in the buffer, then either AfterWrite counts the finished write and keeps it if it changed
 * the file, or NotApplied keeps a change that was not made. ForEach gives the kept entries back,
 * spooled ones first and buffered ones after. The functions below the class turn such an entry
 * into a line of the list, and SummaryLine turns the counters into the closing line.
 */
#include "report/change_list.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <type_traits>
#include <vector>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "files/record_file.h"
#include "screen/cp437.h"

namespace usermaint {

// Entries and the keys of made_ store the index returned here, so files_ may only grow at its end:
// removing or reordering paths would make them point at the wrong file.
size_t ChangeList::FileIndex(const std::string& path) {
  // Changes come in runs of one file, so the last file is nearly always the one.
  if (!files_.empty() && files_.back() == path) return files_.size() - 1;
  // Reached when the run moves on to another file or comes back to an earlier one; the search
  // keeps each path in files_ once.
  for (size_t i = 0; i < files_.size(); ++i)
    if (files_[i] == path) return i;
  files_.push_back(path);
  return files_.size() - 1;
}

// ForEach reads these bytes straight back into Entry objects, so a member that owns memory, such
// as a std::string, would come back as a stale pointer.
static_assert(std::is_trivially_copyable_v<ChangeList::Entry>, "an entry is spooled as its bytes");

// Flushes only a buffer that is already full. Keep appends without flushing, so several changes
// reported after one BeforeWrite can take held_ past kBuffered; the next call then writes them all
// at once.
void ChangeList::BeforeWrite(RecordFile& /*file*/, const RecordChange& /*change*/) {
  if (!spool_) {
    spool_ = spool_files_.OpenTemporary();
    held_.reserve(kBuffered);
  }
  if (held_.size() < kBuffered) return;
  spool_->WriteAt(spooled_ * sizeof(Entry), reinterpret_cast<const char*>(held_.data()),
                  held_.size() * sizeof(Entry));
  // Moved on only after WriteAt has returned. If it raises, the entries are still in held_ and
  // outside spooled_, so ForEach gives each of them once.
  spooled_ += held_.size();
  held_.clear();
}

void ChangeList::Keep(const Entry& entry) {
  held_.push_back(entry);
  ++kept_;
  // A change that was not made stays in the list but out of made_, which Made answers from.
  if (!entry.left_as_board_changed) ++made_[{entry.file, entry.change.kind}];
}

// Gives 0 both for a path no change was kept for and for a file whose kept changes of this kind
// were all left unmade.
int64_t ChangeList::Made(const std::string& path, ChangeKind kind) const {
  for (size_t file = 0; file < files_.size(); ++file) {
    if (files_[file] != path) continue;
    auto found = made_.find({file, kind});
    return found == made_.end() ? 0 : found->second;
  }
  return 0;
}

// Works out whether the record was partial by itself, because ChangeCounter::Count, which does so
// for written changes, is not called here. The entry goes to held_ even when no spool exists yet.
void ChangeList::NotApplied(RecordFile& file, const RecordChange& change) {
  Keep({FileIndex(file.path()), change, change.present < kRecordSize, true});
  counter_.CountNotApplied();
}

void ChangeList::ForEach(const std::function<void(const Entry&)>& visit) const {
  // With nothing spooled, spool_ may still be null; the loop below is then skipped and no read
  // buffer is allocated.
  std::vector<Entry> read(spooled_ == 0 ? 0 : kBuffered);
  for (uint64_t at = 0; at < spooled_;) {
    // The last portion may be short: 600 spooled entries are read as 256, 256 and 88. The minimum
    // is taken in 64 bits before it is narrowed to size_t.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBuffered, spooled_ - at));
    const size_t bytes = n * sizeof(Entry);
    // A short read would leave entries of the previous portion, or empty ones, in the buffer, so
    // it raises before any of this portion is visited.
    if (spool_->ReadAt(at * sizeof(Entry), reinterpret_cast<char*>(read.data()), bytes) != bytes)
      throw RunError(kInputPastEnd, "");
    for (size_t i = 0; i < n; ++i) visit(read[i]);
    at += n;
  }
  // Buffered entries are newer than the spooled ones, so visiting them last keeps the order of the
  // changes.
  for (const Entry& entry : held_) visit(entry);
}

bool ChangeCounter::Count(RecordFile& file, const RecordChange& change, bool& made_whole) {
  // A record the file held only in part when it was read, and that it still holds so when
  // written (see RecordFile::StillHolds), is lengthened by the write.
  made_whole = change.present < kRecordSize;
  // Equal bytes count as unchanged only if the whole record was in the file; lengthening a partial
  // one changes the file even then.
  if (change.before == change.after && !made_whole) {
    ++counts_.unchanged;
    return false;
  }
  switch (change.kind) {
    case ChangeKind::kPurgedPlaceholder:
      ++counts_.purged_placeholders;
      break;
    case ChangeKind::kPurgedIdle:
      ++counts_.purged_idle;
      break;
    case ChangeKind::kDemoted:
      ++counts_.demoted;
      break;
    case ChangeKind::kUpdated:
      ++counts_.updated;
      break;
    case ChangeKind::kBlanked:
      ++counts_.blanked;
      break;
  }
  FileIdentity identity = file.Identity();
  // insert reports true only the first time an identity is seen, so 300 changes in one file add 1.
  // Two paths to the same file also count once here, while files_ lists both.
  if (changed_files_.insert({identity.device, identity.inode}).second) ++counts_.files;
  return true;
}

// Count sets made_whole before the entry is built from it. FileIndex is called only for a real
// change, so a file whose records all stayed the same never enters files_.
void ChangeList::AfterWrite(RecordFile& file, const RecordChange& change) {
  bool made_whole = false;
  if (counter_.Count(file, change, made_whole)) Keep({FileIndex(file.path()), change, made_whole});
}

std::string ShownText(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  // The cast matters where char is signed: byte 0x80 would otherwise be passed as a negative
  // number.
  for (char byte : bytes) shown += Cp437Glyph(static_cast<unsigned char>(byte));
  return shown;
}

std::string ShownName(std::string_view name) {
  // Trims space bytes before the glyphs are looked up, so a trailing zero byte, which also shows
  // as a blank, is kept. A name of spaces alone becomes empty.
  size_t end = name.find_last_not_of(' ');
  return ShownText(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

namespace {

// `value` as printf's %0Nd gives it, N = `width`: zeros after the sign up to the width.
void AppendPadded(std::string& out, int value, int width) {
  char digits[16];
  // Negating in unsigned arithmetic also works for the smallest int, whose positive value does not
  // fit in an int.
  const unsigned magnitude =
      value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char* end = std::to_chars(std::begin(digits), std::end(digits), magnitude).ptr;
  // The sign takes up one place of the width: -1 at width 4 becomes -001, and at width 2 it stays
  // -1.
  const int length = static_cast<int>(end - digits) + (value < 0 ? 1 : 0);
  if (value < 0) out += '-';
  if (length < width) out.append(static_cast<size_t>(width - length), '0');
  out.append(digits, end);
}

}  // namespace

std::string LevelDateText(const LevelDate& date) {
  std::string text;
  AppendPadded(text, date.month, 2);
  text += '-';
  AppendPadded(text, date.day, 2);
  text += '-';
  AppendPadded(text, date.year, 4);
  return text;
}

namespace {

std::string LevelChange(const RecordChange& change) {
  return std::to_string(change.before.SecLevel()) + " -> " +
         std::to_string(change.after.SecLevel());
}

// What an update carried into the conference record that it did not hold already.
std::string UpdatedFields(const RecordChange& change) {
  const UserRecord& before = change.before;
  const UserRecord& after = change.after;
  std::vector<std::string> parts;
  if (before.SecLevel() != after.SecLevel()) parts.push_back("level " + LevelChange(change));
  if (before.Field(field::kLevelDate) != after.Field(field::kLevelDate))
    parts.push_back("level date " + LevelDateText(LevelDateOf(before)) + " -> " +
                    LevelDateText(LevelDateOf(after)));
  // For these two fields the text says only that they differ, without their values. Parts are
  // joined by commas, as in "level 10 -> 255, new Field05".
  if (before.Field(field::kField02) != after.Field(field::kField02)) parts.push_back("new Field02");
  if (before.Field(field::kField05) != after.Field(field::kField05)) parts.push_back("new Field05");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

}  // namespace

namespace {

std::string KindReason(const RecordChange& change, const RunConfig& config) {
  switch (change.kind) {
    case ChangeKind::kPurgedPlaceholder:
      return "a NEWUSER placeholder";
    case ChangeKind::kPurgedIdle:
      return "idle " + GroupedNumber(change.idle_days) + " days, more than MaxIdleDays " +
             GroupedNumber(config.max_idle_days);
    case ChangeKind::kDemoted:
      return "raised " + LevelDateText(change.level_date) + ", LevelDays " +
             GroupedNumber(config.level_days) + " ran out";
    case ChangeKind::kUpdated:
      return UpdatedFields(change);
    case ChangeKind::kBlanked:
      return "no such user in " + EscapedText(config.user_file);
  }
  return {};
}

}  // namespace

// The kind's reason can be empty, for an update that only lengthened a partial record; the
// separator is then left out and the text is just "partial record made whole".
std::string ChangeReason(const ChangeList::Entry& entry, const RunConfig& config) {
  std::string reason = KindReason(entry.change, config);
  auto add = [&reason](std::string_view part) {
    reason += (reason.empty() ? "" : "; ") + std::string(part);
  };
  if (entry.made_whole) add("partial record made whole");
  if (entry.left_as_board_changed) add(kLeftAsBoardChanged);
  return reason;
}

std::string ChangeLine(const ChangeList& list, const ChangeList::Entry& entry,
                       const RunConfig& config) {
  const RecordChange& change = entry.change;
  std::string line = EscapedText(list.FileOf(entry)) + " #" + std::to_string(change.record) +
                     " \"" + ShownName(change.before.Name()) + "\": ";
  if (entry.left_as_board_changed) line += "not ";
  switch (change.kind) {
    case ChangeKind::kPurgedPlaceholder:
    case ChangeKind::kPurgedIdle:
      line += "purged";
      break;
    case ChangeKind::kDemoted:
      // After "not " the word "demoted" is needed for the line to read: "not demoted, level 50 ->
      // 10", against plain "level 50 -> 10" for a demotion that was made.
      line += entry.left_as_board_changed ? "demoted, level " : "level ";
      line += LevelChange(change);
      break;
    case ChangeKind::kUpdated:
      line += "updated from " + EscapedText(config.user_file) + " #" +
              std::to_string(change.main_record);
      break;
    case ChangeKind::kBlanked:
      line += "blanked";
      break;
  }
  return line + " (" + ChangeReason(entry, config) + ")";
}

namespace {
std::string Counted(int64_t n, std::string_view one, std::string_view many) {
  return GroupedNumber(n) + " " + std::string(n == 1 ? one : many);
}
}  // namespace

// Records left alone are not part of changed(), so their clauses can follow "no record changed":
// with 2 unchanged and 1 left to the board it adds "; 2 records left as they were; 1 record left
// as the board changed it".
std::string SummaryLine(const ChangeCounts& counts) {
  std::string line = counts.changed() == 0
                         ? std::string("no record changed")
                         : "purged " + GroupedNumber(counts.purged()) + ", demoted " +
                               GroupedNumber(counts.demoted) + ", conference records updated " +
                               GroupedNumber(counts.updated) + " and blanked " +
                               GroupedNumber(counts.blanked) + ", in " +
                               Counted(counts.files, "file", "files");
  if (counts.unchanged > 0)
    line += "; " + Counted(counts.unchanged, "record", "records") +
            (counts.unchanged == 1 ? " left as it was" : " left as they were");
  if (counts.left_as_board_changed > 0)
    line += "; " + Counted(counts.left_as_board_changed, "record", "records") + " " +
            std::string(kLeftAsBoardChanged);
  return line;
}

}  // namespace usermaint
