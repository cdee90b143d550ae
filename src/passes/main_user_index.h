// The main user file as the conference pass searches it: for every name, the first record
// that holds it, with the fields a match carries into a conference record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/write_ahead.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

// The fields a conference record takes from its user's main record.
inline constexpr std::array<FieldSpan, 4> kCarriedFields = {field::kField02, field::kSecLevel,
                                                            field::kLevelDate, field::kField05};

// The bytes of the carried fields, one after another.
inline constexpr size_t kCarriedBytes = [] {
  size_t bytes = 0;
  for (FieldSpan span : kCarriedFields) bytes += span.width;
  return bytes;
}();

// The main user file as a search from its first record sees it: for every name, the first
// record that holds it. Built by one read of the file at the first search of the pass.
//
// It stays true for the whole pass even when a conference file is the main user file itself
// (by any path or link). A write there goes to a record r whose name N it keeps: the search
// for N found the first record m <= r that holds N, r itself included, so nothing is ever
// blanked; and for m < r record r is not the first of its name, while for m = r it takes
// its own fields back. No first record ever changes, so no later search can find otherwise.
//
// It grows with the names it holds, never with the file's length: each name's entry (its
// record number, the bytes of its carried fields and the name without its trailing blanks)
// is put once in an arena whose blocks never move, and one table of small slots (part of
// the name's hash and the entry's place), searched by open addressing with linear probing
// and doubled once half of it is in use, tells where. A main user file whose names do not
// fit in memory stops the run with error 7.
class MainUserIndex {
 public:
  // A name found: the number of its first record, and the bytes of the fields that record
  // carries into a conference record (valid as long as the index).
  struct Match {
    int64_t record;
    const char* carried;  // kCarriedBytes
    // Whether the name is plain text (IsPlainText): shown byte for byte.
    bool plain_name;

    // Whether the record's bytes hold the carried fields already.
    bool CarriedIn(const unsigned char* record) const;
    // Writes the carried fields into the record: Field02, the level, the level date and
    // Field05.
    void CarryInto(UserRecord& into) const;
  };

  // A name to search for, made once from a record's name field where it lies: the field's
  // 31 bytes, trailing blanks and all, and their hash.
  struct Key {
    std::string_view field;
    uint32_t hash = 0;
  };
  // The key of a name field (31 bytes, as a record holds it). The hash (FNV-1a, 32 bits) is
  // of the bytes before the first two blanks in a row: a name's text alone, read no further
  // than it goes, for nearly every name; equal fields hash alike all the same.
  static constexpr Key KeyOf(std::string_view field) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == ' ' && (i + 1 == field.size() || field[i + 1] == ' ')) break;
      hash = (hash ^ static_cast<unsigned char>(field[i])) * 16777619u;
    }
    return {field, hash};
  }

  // The index of the main user file at `path`, opened through `sinks` at the first search.
  MainUserIndex(std::string path, WriteAhead& sinks) : path_(std::move(path)), sinks_(sinks) {}

  int64_t RecordCount() {
    Build();
    return count_;
  }

  std::optional<Match> Find(const Key& key);
  std::optional<Match> Find(std::string_view name) { return Find(KeyOf(name)); }

  // Whether anything may have written to the main user file since the index was read from
  // it: its stamp (length, modification and change times) is not the one taken just before
  // the reading, or cannot be told. False before the index is read.
  bool MainFileChanged() {
    if (!built_) return false;
    std::optional<FileStamp> now = file_->Stamp();
    return !now || !stamp_ || *now != *stamp_;
  }

  // Flushes and closes the main user file the index was read from, once the pass is done
  // with it.
  void Close() {
    if (file_) file_->Close();
  }

 private:
  // A slot of the table: a name held, by its hash and the place of its entry in the arena;
  // empty while it has no place.
  struct Slot {
    uint32_t hash = 0;
    uint32_t place = kNoPlace;
  };

  // Entries put one after another in blocks that never move, none split between two: the
  // arena grows without copying what it holds, which would for a moment take twice its room.
  class Arena {
   public:
    // Room for an entry of `bytes` at the end; returns its place.
    uint32_t Claim(size_t bytes);
    char* At(uint32_t place) { return blocks_[place / kBlockBytes].data() + place % kBlockBytes; }
    const char* At(uint32_t place) const {
      return blocks_[place / kBlockBytes].data() + place % kBlockBytes;
    }

   private:
    static constexpr size_t kBlockBytes = size_t{1} << 20;
    std::vector<std::string> blocks_;
  };

  // An entry in the arena: the record number (as a uint32_t), the bytes of the carried
  // fields, whether the name is plain text (one byte), the length of the name (one byte) and
  // the name without its trailing blanks.
  static constexpr size_t kCarriedAt = sizeof(uint32_t);
  static constexpr size_t kPlainAt = kCarriedAt + kCarriedBytes;
  static constexpr size_t kLengthAt = kPlainAt + 1;
  static constexpr size_t kNameAt = kLengthAt + 1;
  // Whether the entry holds the name of the field: its text, then only blanks in the field.
  static bool Names(const char* entry, std::string_view field) {
    size_t length = static_cast<unsigned char>(entry[kLengthAt]);
    return field.substr(0, length) == std::string_view(entry + kNameAt, length) &&
           field.substr(length) == kEmptyName.substr(length);
  }

  // The slot that holds the key's name, or the empty one where it would go.
  size_t SlotOf(const Key& key) const;
  void Build();
  void Add(const UserRecord& record, int64_t m);
  // Twice the slots, once half of them are in use.
  void Grow();

  static constexpr int64_t kRecordsBetweenStopChecks = 4096;
  static constexpr uint32_t kNoPlace = ~uint32_t{0};
  static constexpr size_t kFirstSlots = 16;

  std::string path_;
  WriteAhead& sinks_;
  std::optional<RecordFile> file_;
  std::optional<FileStamp> stamp_;  // the main user file's, taken before it was read
  bool built_ = false;
  int64_t count_ = 0;
  // A name lies in the slot its hash numbers (modulo the number of slots, a power of two)
  // or, when that one holds another name, in the first slot after it that was free when the
  // name was added.
  std::vector<Slot> slots_ = std::vector<Slot>(kFirstSlots);
  size_t names_ = 0;
  Arena arena_;
};

}  // namespace usermaint
