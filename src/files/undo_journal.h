// The undo journal: a file that a run given `--undo-log FILE` appends to, before each record
// it changes, the record's bytes before and after, so that `usermaint --undo FILE` can give
// them back.
//
// Layout, all numbers little-endian:
//   header  the 16 bytes "USERMAINT UNDO\r\n", then the version as 4 bytes (1)
//   entry   "UMJE"; its length in bytes, header of the entry and checksum included (4);
//           the length P of the user file's path (4); the path (P bytes, as the run opened
//           it); the file's device and inode numbers (8 each); the record number, from 1
//           (8); how many bytes of the record the file held before (4: 128, or fewer for a
//           partial last record that the write lengthened); the 128 bytes before (past the
//           held ones, zero bytes); the 128 bytes written; the CRC-32 (as zlib computes it)
//           of every byte of the entry before it (4).
// Entries follow one another, oldest first. Each is appended in one write to the end of the
// file before the record it tells of is written, so a run that is killed can leave its last
// entry torn: a last entry cut short, or whose checksum is wrong, tells of no write and is
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "files/record_change.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

inline constexpr std::string_view kJournalMagic = "USERMAINT UNDO\r\n";
inline constexpr uint32_t kJournalVersion = 1;

struct JournalEntry {
  std::string path;
  FileIdentity identity;
  int64_t record = 0;
  uint32_t held = kRecordSize;
  UserRecord before;
  UserRecord after;
  bool operator==(const JournalEntry&) const = default;
};

// The header a journal starts with.
std::string JournalHeader();
// The bytes of one entry.
std::string EncodeEntry(const JournalEntry& entry);

// What a journal holds.
struct JournalReading {
  std::vector<JournalEntry> entries;  // oldest first
  uint64_t sound_length = 0;          // the header and the whole entries; a torn entry follows
  std::string problem;                // why the bytes are no journal that can be read; or empty
};
JournalReading ReadJournal(std::string_view bytes);

// The bytes of a whole open file.
std::string ReadWholeFile(FileHandle& file);

// The journal of one run: a watcher of the run's changes that appends an entry before each
// record write, and flushes the journal before each user file is flushed.
class UndoJournal : public ChangeWatcher {
 public:
  explicit UndoJournal(std::string path) : path_(std::move(path)) {}

  // Opens the journal for appending, creating it when missing, and reads what it holds; a
  // torn last entry is cut away. Returns why the file cannot take entries (it is no undo
  // journal, or holds a damaged entry); empty when it can. A failed file operation raises.
  std::string Open(FileSystem& files);
  FileIdentity Identity() { return handle_->Identity(); }
  const std::string& path() const { return path_; }

  // Appends the entry of a change that writes its record. Raises, before anything is
  // written, when the user file is the journal itself.
  void BeforeWrite(RecordFile& file, const RecordChange& change) override;
  // Flushes the entries appended since the last flush.
  void BeforeFlush(RecordFile& file) override;
  // Flushes and closes the journal. Closing a closed journal does nothing.
  void Close();

 private:
  void Flush();

  std::string path_;
  std::unique_ptr<FileHandle> handle_;
  FileIdentity identity_;
  bool has_header_ = false;
  bool unflushed_ = false;
  std::string entry_;  // reused for every entry
};

}  // namespace usermaint
