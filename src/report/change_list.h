// The records a run changed, in the order it changed them, with what happened and why: the
// list after the screen (--list) and the changes of the JSON document (--json).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "files/config.h"
#include "files/record_change.h"

namespace usermaint {

// What the list and the JSON document say of a change the run decided and did not make,
// because the board changed the record after the run had read it.
inline constexpr std::string_view kLeftAsBoardChanged = "left as the board changed it";

struct ChangeCounts {
  int64_t purged_placeholders = 0;
  int64_t purged_idle = 0;
  int64_t demoted = 0;
  int64_t updated = 0;    // conference records
  int64_t blanked = 0;    // conference records
  int64_t unchanged = 0;  // records that held the bytes a change would write: not written
  int64_t left_as_board_changed = 0;  // records the board changed after the decision: not written
  int64_t files = 0;                  // files with at least one changed record

  int64_t purged() const { return purged_placeholders + purged_idle; }
  int64_t changed() const { return purged() + demoted + updated + blanked; }
};

// Counts a run's changes by kind as they are written, and the files they changed.
class ChangeCounter {
 public:
  // Told once the write is made (ChangeWatcher::AfterWrite): counts it, and returns whether
  // it changed the file. A record that already held the bytes is counted as left unchanged,
  // unless it was a partial last one, which the write made whole (`made_whole`).
  bool Count(RecordFile& file, const RecordChange& change, bool& made_whole);
  // Told in place of the write of a change the board's own change cancelled
  // (ChangeWatcher::NotApplied).
  void CountNotApplied() { ++counts_.left_as_board_changed; }
  // Told of a record left as it was, no change made for it (ChangeWatcher::Unchanged).
  void CountUnchanged() { ++counts_.unchanged; }
  const ChangeCounts& counts() const { return counts_; }

 private:
  std::set<std::pair<uint64_t, uint64_t>> changed_files_;  // by device and inode
  ChangeCounts counts_;
};

// A watcher of the run's writes that keeps every change once it is written, and every change
// left as the board changed the record: a write that fails is no change, so a run that stops
// on an error keeps what it changed before. The changes are spooled to a temporary file of
// the run's own (FileSystem::OpenTemporary, made at the first change), so that however many
// the run makes, the list holds no more than a fixed number of them in memory (a buffer, and
// the changes of the group being written); a failure to make or write that file is raised
// before the write it would have told of.
class ChangeList : public ChangeWatcher {
 public:
  struct Entry {
    size_t file;  // index into the paths of the changed files
    RecordChange change;
    // The record was a partial last one, which the write makes whole (its missing bytes
    // as the zero bytes it read as): a change of the file even when `before == after`.
    bool made_whole;
    // The change was decided and not made: the board changed the record meanwhile.
    bool left_as_board_changed = false;
  };

  // The changes are spooled to a temporary file of `spool_files`.
  explicit ChangeList(FileSystem& spool_files) : spool_files_(spool_files) {}

  void BeforeWrite(RecordFile& file, const RecordChange& change) override;
  void AfterWrite(RecordFile& file, const RecordChange& change) override;
  void Unchanged(RecordFile& /*file*/) override { counter_.CountUnchanged(); }
  void NotApplied(RecordFile& file, const RecordChange& change) override;

  // Gives every change kept, in order, read back from the spool a buffer at a time. A failed
  // read of the spool raises.
  void ForEach(const std::function<void(const Entry&)>& visit) const;
  uint64_t size() const { return kept_; }
  // The paths of the changed files, as the run opened them.
  const std::string& FileOf(const Entry& entry) const { return files_[entry.file]; }
  const ChangeCounts& counts() const { return counter_.counts(); }
  // The paths of the files changes were kept for, in the order of their first change; and
  // the changes of one kind made (not left as the board changed them) in one of them.
  const std::vector<std::string>& files() const { return files_; }
  int64_t Made(const std::string& path, ChangeKind kind) const;

  // How many changes are held in memory before they are written to the spool.
  static constexpr size_t kBuffered = 256;

 private:
  size_t FileIndex(const std::string& path);
  void Keep(const Entry& entry);

  FileSystem& spool_files_;
  std::unique_ptr<FileHandle> spool_;  // made at the first change
  uint64_t spooled_ = 0;               // entries in the spool
  std::vector<Entry> held_;            // entries after those, not yet written to it
  uint64_t kept_ = 0;
  std::vector<std::string> files_;
  std::map<std::pair<size_t, ChangeKind>, int64_t> made_;  // by file index and kind
  ChangeCounter counter_;
};

// A text as the screen shows it: every byte by its glyph, in UTF-8.
std::string ShownText(std::string_view bytes);
// A name as the list shows it: its glyphs without the trailing blanks.
std::string ShownName(std::string_view name);
// mm-dd-yyyy, the numbers as they are decoded (a day 0 shows as 00).
std::string LevelDateText(const LevelDate& date);

// Why the change was made, as the list says it in parentheses: "a NEWUSER placeholder",
// "idle 400 days, more than MaxIdleDays 365", "raised 12-01-2026, LevelDays 14 ran out",
// "level 10 -> 255" for an update, "no such user in USERS.DAT"; then, for a partial last
// record, "partial record made whole"; last, for a change not made, "left as the board
// changed it".
std::string ChangeReason(const ChangeList::Entry& entry, const RunConfig& config);
// One line of the list, without its line end: the file, the record number, the name, what
// happened ("purged", ...; "not purged", ... for a change not made) and why. Paths are
// shown escaped (EscapedText), the name by its glyphs.
std::string ChangeLine(const ChangeList& list, const ChangeList::Entry& entry,
                       const RunConfig& config);
// The line after the list: the counts of each kind and of the files changed.
std::string SummaryLine(const ChangeCounts& counts);

}  // namespace usermaint
