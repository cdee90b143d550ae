#include "undo/undo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "files/user_record.h"
#include "run/exit_status.h"

namespace usermaint {

namespace {

constexpr std::string_view kNothingChanged = "; nothing was changed";

std::string Prefix(const std::string& journal_path) {
  return "usermaint: --undo " + EscapedText(journal_path) + ": ";
}

std::string ErrorText(const RunError& error) {
  return "error " + std::to_string(error.number()) + ": " +
         std::string(ErrorDescription(error.number())) + " (file " + EscapedText(error.path()) +
         ")";
}

const JournalRun* NewestNotUndone(const JournalReading& reading) {
  for (auto run = reading.runs.rbegin(); run != reading.runs.rend(); ++run)
    if (!run->undone) return &*run;
  return nullptr;
}

using RecordKey = std::tuple<uint64_t, uint64_t, int64_t>;  // device, inode, record
using FileKey = std::pair<uint64_t, uint64_t>;              // device, inode

RecordKey KeyOf(const JournalEntry& entry) {
  return {entry.identity.device, entry.identity.inode, entry.record};
}

// A record's bytes as a file holds them: how many it holds (fewer than 128 at the end of
// the file), zero bytes past those.
struct StoredRecord {
  UserRecord bytes;
  size_t present = 0;
  bool operator==(const StoredRecord&) const = default;
};

StoredRecord ReadStored(FileHandle& file, uint64_t offset) {
  StoredRecord found;
  found.present =
      file.ReadAt(offset, reinterpret_cast<char*>(found.bytes.bytes.data()), kRecordSize);
  return found;
}

bool HoldsBefore(const StoredRecord& state, const JournalEntry& entry) {
  return state.present == entry.present &&
         std::memcmp(state.bytes.bytes.data(), entry.before.bytes.data(), entry.present) == 0;
}

// The entries of the run that tell of writes, oldest first: an entry marked not applied
// takes back the entry before it of the same record with the same bytes.
std::vector<JournalEntry> WritesOf(const JournalRun& run) {
  std::vector<JournalEntry> writes;
  for (const JournalEntry& entry : run.entries) {
    if (!entry.not_applied) {
      writes.push_back(entry);
      continue;
    }
    auto same = std::find_if(writes.rbegin(), writes.rend(),
                             [&entry](const JournalEntry& e) { return KeyOf(e) == KeyOf(entry); });
    if (same != writes.rend() && same->present == entry.present && same->before == entry.before &&
        same->after == entry.after)
      writes.erase(std::next(same).base());
  }
  return writes;
}

// The entries of one record, newest first.
using Group = std::vector<const JournalEntry*>;

// The records of the writes, by their newest entry, newest first.
std::vector<Group> GroupsOf(const std::vector<JournalEntry>& writes) {
  std::vector<Group> groups;
  std::map<RecordKey, size_t> index;
  for (auto entry = writes.rbegin(); entry != writes.rend(); ++entry) {
    auto [at, fresh] = index.emplace(KeyOf(*entry), groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(&*entry);
  }
  return groups;
}

// One record the run changed, as the undo found it and is to leave it.
struct Slot {
  std::string path;
  int64_t record = 0;
  UndoFate fate = UndoFate::kAsBefore;
  FileHandle* handle = nullptr;
  uint64_t offset = 0;
  StoredRecord found;  // as found when deciding: what it must still hold when given back
  StoredRecord back;   // what it is given back
  bool cut = false;    // the run lengthened the file by it: the file is cut back after it
};

// What the undo does to the user files, decided record by record before anything is
// written, then carried out one record at a time.
class Plan {
 public:
  explicit Plan(FileSystem& files) : files_(files) {}

  // What becomes of the record whose entries, newest first, are `group`: given back while
  // it holds what the newest entry wrote, through every older entry that it then holds what
  // that one wrote.
  Slot Decide(const Group& group) {
    const JournalEntry& newest = *group.front();
    Slot slot;
    slot.path = newest.path;
    slot.record = newest.record;
    Target& target = TargetOf(newest.path);
    if (!target.handle) {
      slot.fate = UndoFate::kFileGone;
      return slot;
    }
    if (target.identity != newest.identity) {
      slot.fate = UndoFate::kOtherFile;
      return slot;
    }
    slot.handle = target.handle.get();
    slot.offset = static_cast<uint64_t>(newest.record - 1) * kRecordSize;
    slot.found = ReadStored(*slot.handle, slot.offset);
    uint64_t& length = LengthOf(target);
    StoredRecord state = slot.found;
    bool given = false;
    for (size_t i = 0; i < group.size(); ++i) {
      const JournalEntry& entry = *group[i];
      // The write was never made, or it has been given back.
      if (std::any_of(group.begin() + static_cast<std::ptrdiff_t>(i), group.end(),
                      [&state](const JournalEntry* e) { return HoldsBefore(state, *e); }))
        continue;
      // What the run wrote is there, and for a record the run lengthened, the file still ends
      // with it.
      bool as_written = state.present == kRecordSize && state.bytes == entry.after &&
                        (entry.present == kRecordSize || length == slot.offset + kRecordSize);
      if (!as_written) {
        if (!given) slot.fate = UndoFate::kChangedSince;
        break;
      }
      state = {entry.before, entry.present};
      if (entry.present < kRecordSize) {
        length = slot.offset + entry.present;
        slot.cut = true;
      }
      given = true;
    }
    if (given) {
      slot.fate = UndoFate::kGivenBack;
      slot.back = state;
    }
    return slot;
  }

  // Gives back every slot decided to be, in their order: each is read again just before, and
  // left alone when it no longer holds what was found; then flushes and closes every file
  // written. A failure raises, the slots not reached marked so.
  static void Carry(std::vector<Slot>& slots) {
    std::vector<FileHandle*> written;
    size_t i = 0;
    try {
      for (; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.fate != UndoFate::kGivenBack) continue;
        bool still = ReadStored(*slot.handle, slot.offset) == slot.found &&
                     (!slot.cut || slot.handle->Size() == slot.offset + kRecordSize);
        if (!still) {
          slot.fate = UndoFate::kChangedSince;
          continue;
        }
        if (slot.back.present > 0)
          slot.handle->WriteAt(slot.offset,
                               reinterpret_cast<const char*>(slot.back.bytes.bytes.data()),
                               slot.back.present);
        if (slot.cut) slot.handle->Truncate(slot.offset + slot.back.present);
        if (std::find(written.begin(), written.end(), slot.handle) == written.end())
          written.push_back(slot.handle);
      }
      for (FileHandle* handle : written) {
        handle->Sync();
        handle->Close();
      }
    } catch (const RunError&) {
      for (; i < slots.size(); ++i)
        if (slots[i].fate == UndoFate::kGivenBack) slots[i].fate = UndoFate::kNotReached;
      throw;
    }
  }

 private:
  // A user file the journal names, opened once by its path.
  struct Target {
    std::unique_ptr<FileHandle> handle;  // none when the path names no file
    FileIdentity identity;
  };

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

  // The file's length as the undo leaves it so far.
  uint64_t& LengthOf(Target& target) {
    FileKey key{target.identity.device, target.identity.inode};
    auto it = lengths_.find(key);
    if (it == lengths_.end()) it = lengths_.emplace(key, target.handle->Size()).first;
    return it->second;
  }

  FileSystem& files_;
  std::map<std::string, Target> targets_;
  std::map<FileKey, uint64_t> lengths_;
};

// What becomes of a file the run made: removed while it is that file and empty.
MadeFileFate RemoveMade(FileSystem& files, const JournalCreated& made) {
  PathFacts facts = files.Inspect(made.path);
  if (!facts.exists) return MadeFileFate::kGone;
  if (facts.identity != made.identity) return MadeFileFate::kOtherFile;
  if (facts.size != 0) return MadeFileFate::kHoldsBytes;
  return files.RemoveEmptyFile(made.path, made.identity) ? MadeFileFate::kRemoved
                                                         : MadeFileFate::kHoldsBytes;
}

// Why a file the run names cannot be given back where it is, before anything is decided:
// it lies outside the board. Empty when every one is inside.
std::string OutsideTheBoard(FileSystem& files, const JournalRun& run) {
  auto outside = [&](const std::string& path, uint64_t position) -> std::string {
    if (!files.Inspect(path).outside) return {};
    return "the entry at byte " + std::to_string(position) + " names " + EscapedText(path) +
           ", which lies outside the board's directory " + EscapedText(run.board);
  };
  for (const JournalEntry& entry : run.entries)
    if (std::string why = outside(entry.path, entry.position); !why.empty()) return why;
  for (const JournalCreated& made : run.created)
    if (std::string why = outside(made.path, made.position); !why.empty()) return why;
  return {};
}

}  // namespace

UndoTarget ChooseRun(FileSystem& files, const std::string& journal_path, unsigned wait_seconds) {
  UndoTarget target;
  const std::string prefix = Prefix(journal_path);
  JournalReading reading;
  try {
    target.journal = files.Open(journal_path, OpenMode::kExistingJournal);
    const FileLockResult lock = target.journal->Lock(LockUse::kShared, wait_seconds);
    if (!lock.taken) {
      target.error = JournalHeldLine(journal_path, lock.holder);
      return target;
    }
    reading = ReadJournal(ReadWholeFile(*target.journal));
    target.journal->Unlock();
  } catch (const RunError& error) {
    target.error = prefix + ErrorText(error) + std::string(kNothingChanged);
    return target;
  }
  if (!reading.problem.empty()) {
    target.error = prefix + reading.problem + std::string(kNothingChanged);
  } else if (const JournalRun* run = NewestNotUndone(reading)) {
    target.run = *run;
  } else {
    target.error = prefix + "no run in it is left to give back" + std::string(kNothingChanged);
  }
  return target;
}

UndoReport GiveBack(UndoTarget& target, const std::string& journal_path, FileSystem& board_files,
                    Clock& clock, uint32_t user, LockUse journal_use, unsigned wait_seconds) {
  const std::string prefix = Prefix(journal_path);
  auto refused = [&prefix](const std::string& why) {
    UndoReport report;
    report.exit_status = kExitRunError;
    report.error = prefix + why + std::string(kNothingChanged);
    return report;
  };
  JournalRun run;
  uint64_t torn_from = 0;  // where a torn end begins, when there is one
  try {
    const FileLockResult lock = target.journal->Lock(journal_use, wait_seconds);
    if (!lock.taken) {
      UndoReport report;
      report.exit_status = kExitRunError;
      report.error = JournalHeldLine(journal_path, lock.holder);
      return report;
    }
    FileOwnership owner = target.journal->Ownership();
    if (owner.user != 0 && owner.user != user)
      return refused("it belongs to user " + std::to_string(owner.user) +
                     ", who is neither root nor the board's owner");
    if (owner.others_may_write) return refused("its group or other users may write to it");
    // Read again now that the board is held: a run or an undo may have ended meanwhile.
    const std::string bytes = ReadWholeFile(*target.journal);
    JournalReading again = ReadJournal(bytes);
    if (!again.problem.empty()) return refused(again.problem);
    if (again.sound_length < bytes.size()) torn_from = again.sound_length;
    const JournalRun* newest = NewestNotUndone(again);
    if (!newest || newest->position != target.run.position)
      return refused("it changed while the undo waited for the board");
    run = *newest;
  } catch (const RunError& error) {
    return refused(ErrorText(error));
  }
  if (std::string why = OutsideTheBoard(board_files, run); !why.empty()) return refused(why);

  const std::vector<JournalEntry> writes = WritesOf(run);
  Plan plan(board_files);
  std::vector<Slot> slots;
  try {
    for (const Group& group : GroupsOf(writes)) slots.push_back(plan.Decide(group));
  } catch (const RunError& error) {
    return refused(ErrorText(error));
  }

  UndoReport report;
  report.run_known = true;
  report.run_started = run.started;
  report.run_closed = run.closed;
  try {
    Plan::Carry(slots);
    for (auto made = run.created.rbegin(); made != run.created.rend(); ++made)
      report.files.push_back({made->path, RemoveMade(board_files, *made)});
    // The mark follows the last whole item: a torn end before it would make it unreadable.
    if (torn_from > 0) target.journal->Truncate(torn_from);
    std::string mark = EncodeUndoMark(run.position, clock.Now());
    target.journal->Append(mark.data(), mark.size());
    target.journal->Sync();
  } catch (const RunError& error) {
    report.exit_status = kExitRunError;
    report.error = prefix + ErrorText(error) +
                   "; what is listed as given back or removed is, and the run is not marked as "
                   "given back: --undo again takes it up where this one stopped";
  }
  for (const Slot& slot : slots) report.records.push_back({slot.path, slot.record, slot.fate});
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
    case UndoFate::kNotReached:
      return "not given back: " + where + " (the undo stopped first)";
  }
  return where;
}

std::string Line(const UndoneFile& file) {
  switch (file.fate) {
    case MadeFileFate::kRemoved:
      return "removed:    " + EscapedText(file.path) + " (made by the run, still empty)";
    case MadeFileFate::kHoldsBytes:
      return "left alone: " + EscapedText(file.path) + " (made by the run; it holds bytes now)";
    case MadeFileFate::kOtherFile:
      return "left alone: " + EscapedText(file.path) +
             " (made by the run; the path names another file now)";
    case MadeFileFate::kGone:
      return "as before:  " + EscapedText(file.path) + " (made by the run; gone already)";
  }
  return file.path;
}

std::string TimeText(const ClockReading& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace

std::string UndoText(const UndoReport& report, const std::string& journal_path, bool list,
                     bool dry_run) {
  if (!report.run_known) return {};
  std::string text;
  int64_t given = 0, as_before = 0, left = 0, not_reached = 0, removed = 0;
  for (const UndoneRecord& record : report.records) {
    if (list || LeftAlone(record.fate) || record.fate == UndoFate::kNotReached)
      text += Line(record) + "\n";
    given += record.fate == UndoFate::kGivenBack;
    as_before += record.fate == UndoFate::kAsBefore;
    left += LeftAlone(record.fate);
    not_reached += record.fate == UndoFate::kNotReached;
  }
  for (const UndoneFile& file : report.files) {
    if (list || file.fate == MadeFileFate::kHoldsBytes || file.fate == MadeFileFate::kOtherFile)
      text += Line(file) + "\n";
    removed += file.fate == MadeFileFate::kRemoved;
  }
  text += Prefix(journal_path) + "the run of " + TimeText(report.run_started) +
          (report.run_closed ? "" : " (stopped before its end)") + ": " + std::to_string(given) +
          (dry_run ? " records to give back, " : " records given back, ") + std::to_string(left) +
          " left alone, " + std::to_string(as_before) + " as before";
  if (not_reached > 0) text += ", " + std::to_string(not_reached) + " not reached";
  if (!report.files.empty())
    text += ", " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
            (dry_run ? " to remove" : " removed");
  text += dry_run ? "; nothing was written (dry run)\n" : "\n";
  return text;
}

}  // namespace usermaint
