#include "context/change_group.h"

#include <algorithm>
#include <utility>

namespace usermaint {

void ChangeGroup::Add(const RecordChange& change, std::string log_line) {
  if (!change.Writes() && log_line.empty()) {
    ctx_.ReportChange(*file_, change);
    ctx_.ReportWritten(*file_, change);
    return;
  }
  if (changes_.capacity() == 0) changes_.reserve(static_cast<size_t>(kGroupRecords));
  if (!log_line.empty()) log_lines_.emplace_back(changes_.size(), std::move(log_line));
  changes_.emplace_back(change);
}

void ChangeGroup::Make() {
  if (changes_.empty()) return;
  // Emptied however Make ends, a failure included, keeping the room for the next group.
  struct Emptied {
    ChangeGroup& group;
    ~Emptied() {
      group.changes_.clear();
      group.log_lines_.clear();
    }
  } emptied{*this};
  std::vector<std::optional<RecordChange>>& group = changes_;
  if (review_) review_(group);
  RecordFile& file = *file_;
  ctx_.CheckBoardHeld();
  bool logged = false;
  for (const auto& [i, line] : log_lines_) {
    if (!group[i] || !ctx_.log) continue;
    ctx_.log->WriteLine(line);
    logged = true;
  }
  bool writes = false;
  for (const std::optional<RecordChange>& change : group) {
    if (!change) continue;
    ctx_.ReportChange(file, *change);
    writes = writes || change->Writes();
  }
  if (writes) {
    if (logged) ctx_.log->Flush();
    for (ChangeWatcher* watcher : ctx_.watchers) watcher->BeforeGroupWrites(file);
  }
  for (const std::optional<RecordChange>& change : group) {
    if (!change) continue;
    if (!change->Writes()) {
      ctx_.ReportWritten(file, *change);
    } else if (file.StillHolds(change->record, change->before, change->held)) {
      file.WriteAt(change->record, change->after);
      ctx_.ReportWritten(file, *change);
    } else {
      for (ChangeWatcher* watcher : ctx_.watchers) watcher->NotApplied(file, *change);
    }
  }
}

void ChangeGroup::CheckStop() {
  if (ctx_.env.stop->Pending() == 0) return;
  Make();
  ctx_.CheckStop(*file_);
}

}  // namespace usermaint
