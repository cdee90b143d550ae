#include "context/change_group.h"

#include <algorithm>
#include <span>
#include <utility>

namespace usermaint {

void ChangeGroup::Add(const RecordChange& change, std::string log_line) {
  if (!change.Writes() && log_line.empty()) {
    sinks_.ReportChange(*file_, change);
    sinks_.ReportWritten(*file_, change);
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
  ctx_.CheckBoardHeld();
  sinks_.TellGroup(*file_, changes_, log_lines_);
  WriteChanges();
}

void ChangeGroup::WriteChanges() {
  RecordFile& file = *file_;
  for (size_t i = 0; i < changes_.size();) {
    const std::optional<RecordChange>& change = changes_[i];
    if (!change) {
      ++i;
    } else if (!change->Writes()) {
      sinks_.ReportWritten(file, *change);
      ++i;
    } else if (size_t end = RunEnd(i); end > i) {
      WriteRun(i, end);
      i = end;
    } else {
      if (file.StillHolds(change->record, change->before, change->present)) {
        file.WriteAt(change->record, change->after);
        sinks_.ReportWritten(file, *change);
      } else {
        sinks_.ReportNotApplied(file, *change);
      }
      ++i;
    }
  }
}

size_t ChangeGroup::RunEnd(size_t i) const {
  auto whole = [](const std::optional<RecordChange>& change) {
    return change && change->Writes() && change->present == kRecordSize;
  };
  if (!whole(changes_[i])) return i;
  size_t end = i + 1;
  while (end < changes_.size() && whole(changes_[end]) &&
         changes_[end]->record == changes_[end - 1]->record + 1)
    ++end;
  return end;
}

void ChangeGroup::WriteRun(size_t begin, size_t end) {
  run_.resize(end - begin);
  size_t present = file_->ReadAgain(changes_[begin]->record, run_);
  size_t stretch = begin;
  for (size_t i = begin; i < end; ++i) {
    const RecordChange& change = *changes_[i];
    UserRecord& now = run_[i - begin];
    if (present >= (i - begin + 1) * kRecordSize && now == change.before) {
      now = change.after;
      continue;
    }
    WriteStretch(stretch, i, stretch - begin);
    sinks_.ReportNotApplied(*file_, change);
    stretch = i + 1;
  }
  WriteStretch(stretch, end, stretch - begin);
}

void ChangeGroup::WriteStretch(size_t begin, size_t end, size_t at) {
  if (begin == end) return;
  file_->WriteRun(changes_[begin]->record, std::span(run_).subspan(at, end - begin));
  for (size_t i = begin; i < end; ++i) sinks_.ReportWritten(*file_, *changes_[i]);
}

}  // namespace usermaint
