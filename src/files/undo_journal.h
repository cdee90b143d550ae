// The undo journal: a file that each run given `--undo-log FILE` appends to (its header, the
// bytes before and after of each record before it is written, the user files it made, and a
// closing mark), so that `usermaint --undo FILE` can give back one run at a time.
//
// Layout, all numbers little-endian:
//   header  the 16 bytes "USERMAINT UNDO\r\n", then the format as 4 bytes (2)
//   items, one after the other, each: a mark (4 bytes); the item's length in bytes, mark and
//   checksum included (4); its fields; the CRC-32 (as zlib computes it) of every byte of the
//   item before it (4). The items:
//   "UMJR"  a run's header, before every other item of the run: the date and time the run
//           read as it started (year 2, then month, day, hour, minute, second and hundredths
//           1 each); the length V of the version (4) and the version; the length D of the
//           board's directory (4) and its absolute path.
//   "UMJE"  an entry, appended with those of its group of changes, and flushed, before the
//           group's first record is written (see ChangeGroup): flags (4; bit 0:
//           not applied); the length P of the user file's path (4) and the path, as the run
//           opened it; the file's device and inode numbers (8 each); the record number, from
//           1 (8); how many bytes of the record were present in the file before (4: 128, or fewer
//           for a partial last record that the write lengthened); the 128 bytes before (past the
//           present ones, zero bytes); the 128 bytes written.
//   "UMJF"  a user file that the run made, appended when it was made: P (4), the path, the
//           device and inode numbers (8 each).
//   "UMJC"  the run's closing mark, appended when it ends normally: how many entries it
//           appended (8).
//   "UMJU"  the mark of an undo: the position in the journal of the header of the run it
//           gave back (8), and the date and time it did so (8, as in a header).
// A run's items follow its header, up to the next header. A run killed while appending can
// leave its last item torn: the journal's end may be a part of one item (its mark and every
// length it holds agreeing with each other) or zero bytes, shorter than an entry; that end
// is ignored, and cut away by the next run that appends. Every other damage makes the whole
// journal unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

inline constexpr std::string_view kJournalMagic = "USERMAINT UNDO\r\n";
inline constexpr uint32_t kJournalVersion = 2;

struct JournalEntry {
  std::string path;
  FileIdentity identity;
  int64_t record = 0;
  uint32_t present = kRecordSize;
  UserRecord before;
  UserRecord after;
  // The run decided on the change and then left the record as the board had changed it: no
  // write. Such an entry takes back the entry before it of the same record with the same
  // bytes, appended before the record was read again just before its write.
  bool not_applied = false;
  uint64_t position = 0;  // where the entry begins in the journal (read, never written)
  bool operator==(const JournalEntry&) const = default;
};

// A user file that a run made.
struct JournalCreated {
  std::string path;
  FileIdentity identity;
  uint64_t position = 0;  // where the item begins in the journal (read, never written)
  bool operator==(const JournalCreated&) const = default;
};

// One run as its journal tells it.
struct JournalRun {
  uint64_t position = 0;  // where its header begins in the journal
  uint64_t end = 0;       // where its items end: the next run's header, or the sound end
  ClockReading started;
  std::string version;
  std::string board;                    // the board's absolute directory
  std::vector<JournalEntry> entries;    // oldest first (ReadJournal alone fills them)
  std::vector<JournalCreated> created;  // in the order they were made (ReadJournal alone)
  uint64_t entry_count = 0;             // how many entries it holds
  bool closed = false;                  // it ended normally
  bool undone = false;                  // an undo gave it back
};

// What a journal holds.
struct JournalReading {
  std::vector<JournalRun> runs;  // oldest first
  uint64_t sound_length = 0;     // the header and the whole items; a torn end follows
  std::string problem;           // why the bytes are no journal that can be read; or empty
};

// Is told of the entries and made files of a journal, one item at a time, in their order.
class JournalVisitor {
 public:
  virtual ~JournalVisitor() = default;
  virtual void Entry(const JournalEntry& entry) = 0;
  virtual void Created(const JournalCreated& created) = 0;
};

// Reads the whole journal in `bytes`, every run with its entries and made files.
JournalReading ReadJournal(std::string_view bytes);

// Reads the journal in an open file from its start, a block at a time in fixed memory,
// checking every item as ReadJournal does; the runs come without their entries and made
// files, which `visitor` (when given) is told of as they are read. A failed read raises.
JournalReading WalkJournal(FileHandle& file, JournalVisitor* visitor = nullptr);

// Tells `visitor` of the entries and made files among the items from `from` up to `to`, a
// block at a time: for a part of a journal that WalkJournal found sound. Each item's
// checksum is checked again; a journal that changed since is RunError 63 naming `path`.
void WalkItems(FileHandle& file, const std::string& path, uint64_t from, uint64_t to,
               JournalVisitor& visitor);

// The bytes of the journal's header, and of each item.
std::string JournalHeader();
std::string EncodeRunHeader(const ClockReading& started, std::string_view version,
                            std::string_view board);
std::string EncodeEntry(const JournalEntry& entry);
std::string EncodeCreated(const JournalCreated& created);
std::string EncodeClosing(uint64_t entries);
std::string EncodeUndoMark(uint64_t run_position, const ClockReading& when);

// The journal of one run: a watcher of the run's changes that appends the entries of each
// group of changes (in parts of 256 KiB at most) and flushes them before the group's first
// record is written; appends an item for each user file the run makes; and appends the
// entries of changes left as the board made them with what comes next, or before the user
// file is flushed.
class UndoJournal : public ChangeWatcher {
 public:
  explicit UndoJournal(std::string path) : path_(std::move(path)) {}

  // Opens the journal for appending, creating it for its owner alone when missing, takes its
  // lock alone (waiting at most `wait_seconds` for another run that holds it) before
  // anything of it is read, and reads it through (WalkJournal); a torn end is cut away. The
  // lock is held until Close. Returns why the file cannot take a run (another run holds it, which
  // BusyWith then tells; it is no undo journal, or it is damaged); empty when it can. A
  // failed file operation raises.
  std::string Open(FileSystem& files, unsigned wait_seconds);
  // After Open: the other run that held the journal, when it kept it through the wait.
  struct Holder {
    std::optional<uint64_t> process;  // its process number, when it can be told
  };
  const std::optional<Holder>& BusyWith() const { return busy_with_; }
  FileIdentity Identity() const { return identity_; }
  FileOwnership Ownership() { return handle_->Ownership(); }
  void RestrictToOwner() { handle_->RestrictToOwner(); }
  const std::string& path() const { return path_; }

  // Appends the run's header, before anything else of the run.
  void BeginRun(const ClockReading& started, std::string_view version, std::string_view board);
  // Appends the item of a user file the run has just made.
  void Opened(RecordFile& file) override;
  // Takes in the entry of a change that writes its record. Raises, before anything is
  // written, when the user file is the journal itself.
  void BeforeWrite(RecordFile& file, const RecordChange& change) override;
  // Appends the entries taken in and flushes the journal, before a group's writes begin.
  void BeforeGroupWrites(RecordFile& file) override;
  // Takes in the entry that marks a change not applied.
  void NotApplied(RecordFile& file, const RecordChange& change) override;
  // Appends the entries taken in and flushes the journal.
  void BeforeFlush(RecordFile& file) override;
  // Appends the run's closing mark.
  void EndRun();
  // Flushes and closes the journal. Closing a closed journal does nothing.
  void Close();

 private:
  // Appends an item after the entries taken in.
  void Append(const std::string& item);
  void AppendTaken();
  void Write(const std::string& item);
  void Take(RecordFile& file, const RecordChange& change, bool not_applied);
  void Flush();

  static constexpr size_t kTakenBytes = 256 * 1024;

  std::string path_;
  std::unique_ptr<FileHandle> handle_;
  std::optional<Holder> busy_with_;
  FileIdentity identity_;
  bool has_header_ = false;
  bool unflushed_ = false;
  uint64_t entries_ = 0;  // taken in by this run
  std::string taken_;     // entries taken in and not yet appended
};

}  // namespace usermaint
