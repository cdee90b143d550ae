#include "undo/undo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "files/user_record.h"
#include "run/exit_status.h"

namespace usermaint {

namespace {

constexpr std::string_view kNothingChanged = "; nothing was changed";

std::string Prefix(const std::string& journal_path) {
  return "usermaint: --undo " + EscapedText(journal_path) + ": ";
}

RunError OutOfMemory(const std::string& journal_path) {
  return RunError(kOutOfMemory, journal_path);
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

FileKey FileOf(const JournalEntry& entry) { return {entry.identity.device, entry.identity.inode}; }

// How many entries the undo reads and gives back at a time, newest first: about one group of
// the run's changes.
constexpr size_t kSegmentEntries = 4096;

// A record's bytes as a file holds them: how many it holds (fewer than 128 at the end of
// the file), zero bytes past those.
struct StoredRecord {
  UserRecord bytes;
  size_t present = 0;
  bool operator==(const StoredRecord&) const = default;
};

bool HoldsBefore(const StoredRecord& state, const JournalEntry& entry) {
  return state.present == entry.present &&
         std::memcmp(state.bytes.bytes.data(), entry.before.bytes.data(), entry.present) == 0;
}

bool SameChange(const JournalEntry& a, const JournalEntry& b) {
  return a.present == b.present && a.before == b.before && a.after == b.after;
}

// The entries of one record, newest first.
using Group = std::vector<JournalEntry>;

// The first look at the run, oldest item first, before anything is decided: each path the run
// names looked at once for whether it lies outside the board; where each part of about
// kSegmentEntries entries begins; the files made; and the files whose records were not
// written in the order of the file (a record number lower than the one before, or a record
// written again after other writes), whose writes are kept whole, so that each record's
// are given back together. A file written in its order (a record written twice in a row,
// as a demotion and a purge of one user) needs nothing kept: its writes of one record lie
// one after the other, and a part never begins among them.
class RunScan : public JournalVisitor {
 public:
  RunScan(FileSystem& files, const JournalRun& run) : files_(files), run_(run) {}

  void Entry(const JournalEntry& entry) override {
    Look(entry.path, entry.position);
    if (entry.not_applied) {
      if (segments.empty()) segments.push_back(entry.position);
      ++in_part_;
      return;
    }
    // A part begins at a write of another record than the write before it, so that the
    // writes of one record one after the other stay in one part.
    const RecordKey key = KeyOf(entry);
    if (segments.empty() || (in_part_ >= kSegmentEntries && key != last_key_)) {
      segments.push_back(entry.position);
      in_part_ = 0;
    }
    ++in_part_;
    auto [it, fresh] = last_written_.emplace(FileOf(entry), entry.record);
    if (!fresh) {
      const bool again = entry.record == it->second && key == last_key_;
      if (entry.record < it->second || (entry.record == it->second && !again))
        rewritten.insert(FileOf(entry));
      it->second = entry.record;
    }
    last_key_ = key;
  }
  void Created(const JournalCreated& created) override {
    Look(created.path, created.position);
    made.push_back(created);
  }

  std::vector<uint64_t> segments;  // where each part begins
  std::vector<JournalCreated> made;
  std::set<FileKey> rewritten;
  std::string outside;  // why the first path outside the board is refused; or empty

 private:
  void Look(const std::string& path, uint64_t position) {
    if (!outside.empty() || !looked_.insert(path).second) return;
    if (files_.Inspect(path).outside)
      outside = "the entry at byte " + std::to_string(position) + " names " + EscapedText(path) +
                ", which lies outside the board's directory " + EscapedText(run_.board);
  }

  FileSystem& files_;
  const JournalRun& run_;
  size_t in_part_ = 0;  // entries in the part so far
  RecordKey last_key_;  // of the last write
  std::set<std::string> looked_;
  std::map<FileKey, int64_t> last_written_;
};

// Collects the entries of a part of the run, or of the files written more than once.
class Collect : public JournalVisitor {
 public:
  explicit Collect(const std::set<FileKey>* only = nullptr) : only_(only) {}
  void Entry(const JournalEntry& entry) override {
    if (!only_ || only_->count(FileOf(entry))) entries.push_back(entry);
  }
  void Created(const JournalCreated&) override {}
  std::vector<JournalEntry> entries;

 private:
  const std::set<FileKey>* only_;
};

// The writes of the files written more than once, each record's newest first: an entry
// marked not applied takes back the entry before it of the same record with the same bytes.
std::map<RecordKey, Group> RewrittenGroups(const std::vector<JournalEntry>& entries) {
  std::vector<JournalEntry> writes;
  for (const JournalEntry& entry : entries) {
    if (!entry.not_applied) {
      writes.push_back(entry);
      continue;
    }
    auto same = std::find_if(writes.rbegin(), writes.rend(),
                             [&entry](const JournalEntry& e) { return KeyOf(e) == KeyOf(entry); });
    if (same != writes.rend() && SameChange(*same, entry)) writes.erase(std::next(same).base());
  }
  std::map<RecordKey, Group> groups;
  for (auto entry = writes.rbegin(); entry != writes.rend(); ++entry)
    groups[KeyOf(*entry)].push_back(*entry);
  return groups;
}

// Chooses the records to give back from the parts of the run, newest part first, each
// part's entries newest first. In a file written in its order, a record's writes follow each
// other and are one group; an entry marked not applied takes back the write before it of
// its record when it has the same bytes: such an entry waits, newest on top, for that
// write. The records of the other files come whole from `rewritten`, where their newest
// write is.
class Chooser {
 public:
  explicit Chooser(std::map<RecordKey, Group> rewritten) : rewritten_(std::move(rewritten)) {}

  std::vector<Group> GroupsOf(const std::vector<JournalEntry>& part) {
    std::vector<Group> groups;
    bool simple_last = false;  // the last group is of a file written in its order
    for (auto entry = part.rbegin(); entry != part.rend(); ++entry) {
      const RecordKey key = KeyOf(*entry);
      if (auto whole = rewritten_.find(key); whole != rewritten_.end()) {
        if (!entry->not_applied && whole->second.front().position == entry->position) {
          groups.push_back(whole->second);
          simple_last = false;
        }
        continue;
      }
      if (entry->not_applied) {
        waiting_[key].push_back(*entry);
        continue;
      }
      if (TakenBack(key, *entry)) continue;
      // The writes of one record one after the other are one group.
      if (simple_last && KeyOf(groups.back().front()) == key) {
        groups.back().push_back(*entry);
        continue;
      }
      groups.push_back({*entry});
      simple_last = true;
    }
    return groups;
  }

 private:
  // The waiting entries of the record, newest on top, are taken off until one has the
  // write's bytes; that one takes the write back.
  bool TakenBack(const RecordKey& key, const JournalEntry& write) {
    auto it = waiting_.find(key);
    if (it == waiting_.end()) return false;
    std::vector<JournalEntry>& stack = it->second;
    bool taken = false;
    while (!stack.empty() && !taken) {
      taken = SameChange(stack.back(), write);
      stack.pop_back();
    }
    if (stack.empty()) waiting_.erase(it);
    return taken;
  }

  std::map<RecordKey, Group> rewritten_;
  std::map<RecordKey, std::vector<JournalEntry>> waiting_;
};

// One record the run changed, as the undo found it and is to leave it.
struct Slot {
  std::string path;
  int64_t record = 0;
  UndoFate fate = UndoFate::kAsBefore;
  RecordFile* file = nullptr;
  uint64_t offset = 0;
  StoredRecord found;  // as found when deciding: what it must still hold when given back
  StoredRecord back;   // what it is given back
  bool cut = false;    // the run lengthened the file by it: the file is cut back after it
};

// Spans of records of one file among `slots` (by their indexes, each span in the order of
// the file), each read or written at once: records side by side, or with at most `gap`
// records between them, in spans of 512 records (64 KiB) at most.
std::vector<std::vector<size_t>> Spans(const std::vector<Slot>& slots,
                                       const std::vector<size_t>& chosen, int64_t gap) {
  constexpr int64_t kSpanRecords = 512;
  std::vector<size_t> order = chosen;
  std::sort(order.begin(), order.end(), [&slots](size_t a, size_t b) {
    return std::tie(slots[a].path, slots[a].record) < std::tie(slots[b].path, slots[b].record);
  });
  std::vector<std::vector<size_t>> spans;
  for (size_t i : order) {
    const Slot& slot = slots[i];
    if (!spans.empty()) {
      const Slot& first = slots[spans.back().front()];
      const Slot& last = slots[spans.back().back()];
      if (last.file == slot.file && slot.record - last.record <= gap + 1 &&
          slot.record - first.record < kSpanRecords) {
        spans.back().push_back(i);
        continue;
      }
    }
    spans.push_back({i});
  }
  return spans;
}

// Newest first, as the slots are, by the newest record of each.
void NewestFirst(std::vector<std::vector<size_t>>& units) {
  std::sort(units.begin(), units.end(), [](const auto& a, const auto& b) {
    return *std::min_element(a.begin(), a.end()) < *std::min_element(b.begin(), b.end());
  });
}

// Reads the records of a span of slots again, from its first to its last, in one read.
std::vector<StoredRecord> ReadSpan(const std::vector<Slot>& slots,
                                   const std::vector<size_t>& span) {
  const Slot& first = slots[span.front()];
  std::vector<UserRecord> records(
      static_cast<size_t>(slots[span.back()].record - first.record + 1));
  size_t present = first.file->ReadAgain(first.record, records);
  std::vector<StoredRecord> found(span.size());
  for (size_t i = 0; i < span.size(); ++i) {
    size_t at = static_cast<size_t>(slots[span[i]].record - first.record);
    size_t start = at * kRecordSize;
    found[i] = {records[at], present > start ? std::min(kRecordSize, present - start) : 0};
  }
  return found;
}

// What the undo does to the user files, decided a part of the run at a time, then carried
// out for that part.
class Plan {
 public:
  explicit Plan(FileSystem& files) : files_(files) {}

  // The slots of the groups, newest first, each with the record as it is now: the records
  // are read in runs of adjacent records, one read each.
  std::vector<Slot> Decide(const std::vector<Group>& groups) {
    std::vector<Slot> slots;
    std::vector<size_t> present;
    for (const Group& group : groups) {
      const JournalEntry& newest = group.front();
      Slot slot;
      slot.path = newest.path;
      slot.record = newest.record;
      Target& target = TargetOf(newest.path);
      if (!target.file) {
        slot.fate = UndoFate::kFileGone;
      } else if (target.identity != newest.identity) {
        slot.fate = UndoFate::kOtherFile;
      } else {
        slot.file = &*target.file;
        slot.offset = static_cast<uint64_t>(newest.record - 1) * kRecordSize;
        present.push_back(slots.size());
      }
      slots.push_back(std::move(slot));
    }
    // Read as a run reads ahead: records up to 16 KiB apart in one read.
    for (const std::vector<size_t>& run : Spans(slots, present, 128)) {
      std::vector<StoredRecord> found = ReadSpan(slots, run);
      for (size_t i = 0; i < run.size(); ++i) slots[run[i]].found = found[i];
    }
    for (size_t i : present) Decide(groups[i], slots[i]);
    return slots;
  }

  // Gives back every slot decided to be, newest first: the runs of adjacent records that
  // keep their length, each at once, and one at a time the records the run added, which are
  // cut back. A failure raises, the slots not reached marked so.
  void Carry(std::vector<Slot>& slots) {
    std::vector<size_t> whole;
    std::vector<std::vector<size_t>> units;  // runs of whole records, and records to cut back
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].fate != UndoFate::kGivenBack) continue;
      if (slots[i].cut)
        units.push_back({i});
      else
        whole.push_back(i);
    }
    for (std::vector<size_t>& run : Spans(slots, whole, 0)) units.push_back(std::move(run));
    NewestFirst(units);
    std::set<size_t> done;
    try {
      for (const std::vector<size_t>& unit : units) {
        if (slots[unit.front()].cut)
          CutBack(slots[unit.front()]);
        else
          GiveBackRun(slots, unit);
        done.insert(unit.begin(), unit.end());
      }
    } catch (const RunError&) {
      for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].fate == UndoFate::kGivenBack && !done.count(i))
          slots[i].fate = UndoFate::kNotReached;
      throw;
    }
  }

  // Flushes and closes every file written.
  void Close() {
    for (auto& [path, target] : targets_)
      if (target.file) target.file->Close();
  }

 private:
  // A user file the journal names, opened once by its path.
  struct Target {
    std::optional<RecordFile> file;  // none when the path names no file
    FileIdentity identity;
  };

  // What becomes of the record whose entries, newest first, are `group`: given back while
  // it holds what the newest entry wrote, through every older entry that it then holds what
  // that one wrote.
  void Decide(const Group& group, Slot& slot) {
    uint64_t& length = LengthOf(*slot.file);
    StoredRecord state = slot.found;
    bool given = false;
    for (size_t i = 0; i < group.size(); ++i) {
      const JournalEntry& entry = group[i];
      // The write was never made, or it has been given back.
      if (std::any_of(group.begin() + static_cast<std::ptrdiff_t>(i), group.end(),
                      [&state](const JournalEntry& e) { return HoldsBefore(state, e); }))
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
  }

  // A run of adjacent records, read again in one read: those that no longer hold what was
  // found are left alone, the rest written in one write per run of them.
  static void GiveBackRun(std::vector<Slot>& slots, const std::vector<size_t>& run) {
    std::vector<StoredRecord> now = ReadSpan(slots, run);
    std::vector<UserRecord> back;
    int64_t first = 0;
    auto write = [&] {
      if (back.empty()) return;
      slots[run.front()].file->WriteRun(first, back);
      back.clear();
    };
    for (size_t i = 0; i < run.size(); ++i) {
      Slot& slot = slots[run[i]];
      if (now[i] != slot.found) {
        write();
        slot.fate = UndoFate::kChangedSince;
        continue;
      }
      if (back.empty()) first = slot.record;
      back.push_back(slot.back.bytes);
    }
    write();
  }

  // A record the run added to its file, given back while the file still ends with it as
  // found.
  static void CutBack(Slot& slot) {
    StoredRecord now;
    now.present = slot.file->ReadAgain(slot.record, std::span(&now.bytes, 1));
    bool still = now == slot.found && slot.file->Length() == slot.offset + kRecordSize;
    if (!still) {
      slot.fate = UndoFate::kChangedSince;
      return;
    }
    if (slot.back.present > 0) slot.file->WriteAt(slot.record, slot.back.bytes);
    slot.file->Truncate(slot.offset + slot.back.present);
  }

  Target& TargetOf(const std::string& path) {
    auto it = targets_.find(path);
    if (it != targets_.end()) return it->second;
    Target target;
    try {
      target.file.emplace(RecordFile::OpenExisting(files_, path));
      target.identity = target.file->Identity();
    } catch (const RunError& error) {
      if (error.number() != kFileNotFound && error.number() != kPathNotFound) throw;
    }
    return targets_.emplace(path, std::move(target)).first->second;
  }

  // The file's length as the undo leaves it so far.
  uint64_t& LengthOf(RecordFile& file) {
    FileKey key{file.Identity().device, file.Identity().inode};
    auto it = lengths_.find(key);
    if (it == lengths_.end()) it = lengths_.emplace(key, file.Length()).first;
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

}  // namespace

UndoTarget ChooseRun(FileSystem& files, const std::string& journal_path, unsigned wait_seconds) {
  UndoTarget target;
  const std::string prefix = Prefix(journal_path);
  JournalReading reading;
  try {
    target.journal = files.Open(journal_path, OpenMode::kExistingJournal);
    const FileLockResult lock = target.journal->Lock(LockUse::kShared, wait_seconds);
    if (!lock.taken) {
      target.error = JournalBusyLine(journal_path, lock.holder);
      return target;
    }
    reading = WalkJournal(*target.journal);
    target.journal->Unlock();
  } catch (const RunError& error) {
    target.error = prefix + ErrorText(error) + std::string(kNothingChanged);
    return target;
  } catch (const std::bad_alloc&) {
    target.error = prefix + ErrorText(OutOfMemory(journal_path)) + std::string(kNothingChanged);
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

namespace {

bool LeftAlone(UndoFate fate) {
  return fate == UndoFate::kChangedSince || fate == UndoFate::kOtherFile ||
         fate == UndoFate::kFileGone;
}

// Counts what became of a record, and keeps it to tell of when listed, left alone or not
// reached.
void Tell(UndoReport& report, UndoneRecord record, bool list) {
  UndoCounts& counts = report.counts;
  counts.given_back += record.fate == UndoFate::kGivenBack;
  counts.as_before += record.fate == UndoFate::kAsBefore;
  counts.left_alone += LeftAlone(record.fate);
  counts.not_reached += record.fate == UndoFate::kNotReached;
  if (list || LeftAlone(record.fate) || record.fate == UndoFate::kNotReached)
    report.records.push_back(std::move(record));
}

// The records of the run's parts from `part` down to the first, newest first, marked not
// reached: an undo that stopped never came to them. A part that cannot be read is passed.
void NotReached(FileHandle& journal, const std::string& journal_path, const JournalRun& run,
                const std::vector<uint64_t>& parts, size_t part, Chooser& chooser,
                UndoReport& report) {
  for (size_t k = part; k-- > 0;) {
    Collect collect;
    try {
      WalkItems(journal, journal_path, parts[k], k + 1 < parts.size() ? parts[k + 1] : run.end,
                collect);
    } catch (const RunError&) {
      continue;
    }
    for (const Group& group : chooser.GroupsOf(collect.entries))
      Tell(report, {group.front().path, group.front().record, UndoFate::kNotReached}, true);
  }
}

}  // namespace

UndoReport GiveBack(UndoTarget& target, const std::string& journal_path, FileSystem& board_files,
                    Clock& clock, uint32_t user, LockUse journal_use, unsigned wait_seconds,
                    bool list) {
  const std::string prefix = Prefix(journal_path);
  auto refused = [&prefix](const std::string& why) {
    UndoReport report;
    report.exit_status = kExitRunError;
    report.error = prefix + why + std::string(kNothingChanged);
    return report;
  };
  FileHandle& journal = *target.journal;
  JournalRun run;
  uint64_t torn_from = 0;  // where a torn end begins, when there is one
  try {
    const FileLockResult lock = journal.Lock(journal_use, wait_seconds);
    if (!lock.taken) {
      UndoReport report;
      report.exit_status = kExitRunError;
      report.error = JournalBusyLine(journal_path, lock.holder);
      return report;
    }
    FileOwnership owner = journal.Ownership();
    if (owner.user != 0 && owner.user != user)
      return refused("it belongs to user " + std::to_string(owner.user) +
                     ", who is neither root nor the board's owner");
    if (owner.others_may_write) return refused("its group or other users may write to it");
    // Read again now that the board is held: a run or an undo may have ended meanwhile.
    const uint64_t size = journal.Size();
    JournalReading again = WalkJournal(journal);
    if (!again.problem.empty()) return refused(again.problem);
    if (again.sound_length < size) torn_from = again.sound_length;
    const JournalRun* newest = NewestNotUndone(again);
    if (!newest || newest->position != target.run.position)
      return refused("it changed while the undo waited for the board");
    run = *newest;
  } catch (const RunError& error) {
    return refused(ErrorText(error));
  } catch (const std::bad_alloc&) {
    return refused(ErrorText(OutOfMemory(journal_path)));
  }

  // The run looked at whole before anything is written.
  RunScan scan(board_files, run);
  std::optional<Chooser> chooser;
  try {
    WalkItems(journal, journal_path, run.position, run.end, scan);
    if (!scan.outside.empty()) return refused(scan.outside);
    Collect rewritten(&scan.rewritten);
    if (!scan.rewritten.empty()) WalkItems(journal, journal_path, run.position, run.end, rewritten);
    chooser.emplace(RewrittenGroups(rewritten.entries));
  } catch (const RunError& error) {
    return refused(ErrorText(error));
  } catch (const std::bad_alloc&) {
    return refused(ErrorText(OutOfMemory(journal_path)));
  }

  UndoReport report;
  report.run_known = true;
  report.run_started = run.started;
  report.run_closed = run.closed;
  Plan plan(board_files);
  const std::vector<uint64_t>& parts = scan.segments;
  bool carried = false;  // a part was given back: a failure can no longer be a refusal
  size_t part = parts.size();
  // After a failure once the undo has written: the parts not reached are listed so.
  auto stopped = [&](const RunError& error) {
    if (part < parts.size()) NotReached(journal, journal_path, run, parts, part, *chooser, report);
    report.exit_status = kExitRunError;
    report.error = prefix + ErrorText(error) +
                   "; what is listed as given back or removed is, and the run is not marked as "
                   "given back: --undo again takes it up where this one stopped";
  };
  try {
    for (; part-- > 0;) {
      Collect collect;
      WalkItems(journal, journal_path, parts[part],
                part + 1 < parts.size() ? parts[part + 1] : run.end, collect);
      const std::vector<Group> groups = chooser->GroupsOf(collect.entries);
      std::vector<Slot> slots;
      try {
        slots = plan.Decide(groups);
      } catch (...) {
        if (carried)
          for (const Group& group : groups)
            Tell(report, {group.front().path, group.front().record, UndoFate::kNotReached}, list);
        throw;
      }
      carried = true;
      // The part's records are told however its giving back ends.
      auto tell = [&] {
        for (const Slot& slot : slots) Tell(report, {slot.path, slot.record, slot.fate}, list);
      };
      try {
        plan.Carry(slots);
      } catch (...) {
        tell();
        throw;
      }
      tell();
    }
    plan.Close();
    for (auto made = scan.made.rbegin(); made != scan.made.rend(); ++made)
      report.files.push_back({made->path, RemoveMade(board_files, *made)});
    // The mark follows the last whole item: a torn end before it would make it unreadable.
    if (torn_from > 0) journal.Truncate(torn_from);
    std::string mark = EncodeUndoMark(run.position, clock.Now());
    journal.Append(mark.data(), mark.size());
    journal.Sync();
  } catch (const RunError& error) {
    if (!carried) return refused(ErrorText(error));
    stopped(error);
  } catch (const std::bad_alloc&) {
    if (!carried) return refused(ErrorText(OutOfMemory(journal_path)));
    stopped(OutOfMemory(journal_path));
  }
  return report;
}

namespace {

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

}  // namespace

std::string UndoText(const UndoReport& report, const std::string& journal_path, bool list,
                     bool dry_run) {
  if (!report.run_known) return {};
  std::string text;
  const UndoCounts& counts = report.counts;
  const int64_t given = counts.given_back, as_before = counts.as_before, left = counts.left_alone,
                not_reached = counts.not_reached;
  int64_t removed = 0;
  for (const UndoneRecord& record : report.records)
    if (list || LeftAlone(record.fate) || record.fate == UndoFate::kNotReached)
      text += Line(record) + "\n";
  for (const UndoneFile& file : report.files) {
    if (list || file.fate == MadeFileFate::kHoldsBytes || file.fate == MadeFileFate::kOtherFile)
      text += Line(file) + "\n";
    removed += file.fate == MadeFileFate::kRemoved;
  }
  text += Prefix(journal_path) + "the run of " + RunStartText(report.run_started) +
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
