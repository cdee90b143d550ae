#include "run/undo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "files/undo_journal.h"
#include "files/user_record.h"
#include "run/exit_status.h"

namespace usermaint {

namespace {

// A user file the journal names, opened once by its path.
struct Target {
  std::unique_ptr<FileHandle> handle;  // none when the path names no file
  FileIdentity identity;
};

// One record of one file, as the undo leaves it so far.
struct Slot {
  FileHandle* handle;
  uint64_t offset;
  UserRecord bytes;
  size_t held;  // bytes of the record the file holds
  bool changed = false;
};

using SlotKey = std::tuple<uint64_t, uint64_t, int64_t>;  // device, inode, record
using FileKey = std::pair<uint64_t, uint64_t>;            // device, inode

// The length of one file: as found, and as the undo leaves it so far.
struct Length {
  FileHandle* handle;
  uint64_t found;
  uint64_t now;
};

bool Holds(const Slot& slot, const JournalEntry& entry) {
  return slot.held == entry.held &&
         std::memcmp(slot.bytes.bytes.data(), entry.before.bytes.data(), entry.held) == 0;
}

SlotKey KeyOf(const JournalEntry& entry) {
  return {entry.identity.device, entry.identity.inode, entry.record};
}

// What the undo will do to the user files: the records it gives back and the length of
// every file, decided one entry after the other, newest first, before anything is written.
class Plan {
 public:
  Plan(FileSystem& files, const std::vector<JournalEntry>& entries)
      : files_(files), entries_(entries) {
    for (size_t i = 0; i < entries.size(); ++i) entries_of_[KeyOf(entries[i])].push_back(i);
  }

  // What becomes of the record of entry i.
  UndoFate Decide(size_t i) {
    const JournalEntry& entry = entries_[i];
    Target& target = TargetOf(entry.path);
    if (!target.handle) return UndoFate::kFileGone;
    if (target.identity != entry.identity) return UndoFate::kOtherFile;
    Slot& slot = SlotOf(target, entry.record);
    uint64_t& length = LengthOf(target);
    if (HoldsAnEarlierState(slot, i)) return UndoFate::kAsBefore;
    // What the run wrote is there, and for a record the run lengthened, the file still ends
    // with it.
    bool as_written = slot.held == kRecordSize && slot.bytes == entry.after &&
                      (entry.held == kRecordSize || length == slot.offset + kRecordSize);
    if (!as_written) return UndoFate::kChangedSince;
    slot.bytes = entry.before;
    slot.held = entry.held;
    if (entry.held < kRecordSize) length = slot.offset + entry.held;
    if (!slot.changed) order_.push_back(&slot);
    slot.changed = true;
    return UndoFate::kGivenBack;
  }

  // Writes every record given back, cuts the files the run lengthened, and flushes and
  // closes every file written.
  void Carry() {
    std::vector<FileHandle*> written;
    auto note = [&written](FileHandle* handle) {
      if (std::find(written.begin(), written.end(), handle) == written.end())
        written.push_back(handle);
    };
    for (Slot* slot : order_) {
      if (slot->held > 0)
        slot->handle->WriteAt(slot->offset, reinterpret_cast<const char*>(slot->bytes.bytes.data()),
                              slot->held);
      note(slot->handle);
    }
    for (auto& [file, length] : lengths_) {
      if (length.now >= length.found) continue;
      length.handle->Truncate(length.now);
      note(length.handle);
    }
    for (FileHandle* handle : written) {
      handle->Sync();
      handle->Close();
    }
  }

 private:
  Target& TargetOf(const std::string& path) {
    auto it = targets_.find(path);
    if (it != targets_.end()) return it->second;
    Target target;
    try {
      target.handle = files_.Open(path, OpenMode::kExistingRecordFile);
      target.identity = target.handle->Identity();
    } catch (const RunError& error) {
      if (error.number() != kFileNotFound && error.number() != kPathNotFound) throw;
    }
    return targets_.emplace(path, std::move(target)).first->second;
  }

  Slot& SlotOf(Target& target, int64_t record) {
    SlotKey key{target.identity.device, target.identity.inode, record};
    auto it = slots_.find(key);
    if (it != slots_.end()) return it->second;
    Slot slot{target.handle.get(), static_cast<uint64_t>(record - 1) * kRecordSize, {}, 0};
    slot.held = target.handle->ReadAt(slot.offset, reinterpret_cast<char*>(slot.bytes.bytes.data()),
                                      kRecordSize);
    return slots_.emplace(key, slot).first->second;
  }

  uint64_t& LengthOf(Target& target) {
    FileKey key{target.identity.device, target.identity.inode};
    auto it = lengths_.find(key);
    if (it == lengths_.end()) {
      uint64_t length = target.handle->Size();
      it = lengths_.emplace(key, Length{target.handle.get(), length, length}).first;
    }
    return it->second.now;
  }

  // Whether the record holds the bytes it had before entry i or before an earlier entry of
  // the same record: the write was never made, or has been given back.
  bool HoldsAnEarlierState(const Slot& slot, size_t i) const {
    for (size_t j : entries_of_.at(KeyOf(entries_[i])))
      if (j <= i && Holds(slot, entries_[j])) return true;
    return false;
  }

  FileSystem& files_;
  const std::vector<JournalEntry>& entries_;
  std::map<SlotKey, std::vector<size_t>> entries_of_;  // the entries of each record, oldest first
  std::map<std::string, Target> targets_;
  std::map<SlotKey, Slot> slots_;
  std::map<FileKey, Length> lengths_;
  std::vector<Slot*> order_;  // the records given back, in the order of their first entry
};

std::string ErrorText(const RunError& error) {
  return "error " + std::to_string(error.number()) + ": " +
         std::string(ErrorDescription(error.number())) + " (file " + EscapedText(error.path()) +
         ")";
}

}  // namespace

UndoReport Undo(FileSystem& files, const std::string& journal_path) {
  UndoReport report;
  const std::string stopped = "usermaint: --undo " + EscapedText(journal_path) + ": ";
  JournalReading reading;
  try {
    reading = ReadJournal(ReadWholeFile(*files.Open(journal_path, OpenMode::kReadConfig)));
  } catch (const RunError& error) {
    return {kExitRunError, {}, stopped + ErrorText(error) + "; nothing was changed"};
  }
  if (!reading.problem.empty())
    return {kExitRunError, {}, stopped + reading.problem + "; nothing was changed"};
  Plan plan(files, reading.entries);
  try {
    for (size_t i = reading.entries.size(); i-- > 0;) {
      const JournalEntry& entry = reading.entries[i];
      report.records.push_back({entry.path, entry.record, plan.Decide(i)});
    }
  } catch (const RunError& error) {
    return {kExitRunError, {}, stopped + ErrorText(error) + "; nothing was changed"};
  }
  try {
    plan.Carry();
  } catch (const RunError& error) {
    report.exit_status = kExitRunError;
    report.error = stopped + ErrorText(error) + "; the records before it may be given back";
  }
  return report;
}

namespace {

bool LeftAlone(UndoFate fate) {
  return fate == UndoFate::kChangedSince || fate == UndoFate::kOtherFile ||
         fate == UndoFate::kFileGone;
}

std::string Line(const UndoneRecord& record) {
  std::string where = EscapedText(record.path) + " record " + std::to_string(record.record);
  switch (record.fate) {
    case UndoFate::kGivenBack:
      return "given back: " + where;
    case UndoFate::kAsBefore:
      return "as before:  " + where + " (it holds its bytes from before the run)";
    case UndoFate::kChangedSince:
      return "left alone: " + where + " (changed since the run)";
    case UndoFate::kOtherFile:
      return "left alone: " + where + " (the path names another file now)";
    case UndoFate::kFileGone:
      return "left alone: " + where + " (the file is gone)";
  }
  return where;
}

}  // namespace

std::string UndoText(const UndoReport& report, const std::string& journal_path, bool list,
                     bool dry_run) {
  std::string text;
  int64_t given = 0, as_before = 0, left = 0;
  for (const UndoneRecord& record : report.records) {
    if (list || LeftAlone(record.fate)) text += Line(record) + "\n";
    given += record.fate == UndoFate::kGivenBack;
    as_before += record.fate == UndoFate::kAsBefore;
    left += LeftAlone(record.fate);
  }
  if (report.records.empty() && !report.error.empty()) return text;
  text += "usermaint: --undo " + EscapedText(journal_path) + ": " + std::to_string(given) +
          (dry_run ? " records to give back, " : " records given back, ") + std::to_string(left) +
          " left alone, " + std::to_string(as_before) + " as before" +
          (dry_run ? "; nothing was written (dry run)\n" : "\n");
  return text;
}

}  // namespace usermaint
