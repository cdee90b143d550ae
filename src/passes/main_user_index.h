// The main user file as the conference pass searches it: for every name, the first record
// that holds it, with the fields a match carries into a conference record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/run_context.h"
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
// is put once in an arena, and a table of small slots, found by the hash of the name
// (std::hash), tells where. A main user file whose names do not fit in memory stops the run
// with error 7.
class MainUserIndex {
 public:
  // A name found: the number of its first record, and the bytes of the fields that record
  // carries into a conference record (valid as long as the index).
  struct Match {
    int64_t record;
    std::string_view carried;

    // Writes the carried fields into the record: Field02, the level, the level date and
    // Field05.
    void CarryInto(UserRecord& into) const;
  };

  explicit MainUserIndex(const RunContext& ctx) : ctx_(ctx) {}

  int64_t RecordCount() {
    Build();
    return count_;
  }

  // A name to search for, made once: its text without trailing blanks, and its hash. A
  // search may be started ahead of time with a key, and made with it later.
  struct Key {
    std::array<char, field::kName.width> name{};  // as the record holds it
    size_t length = 0;                            // of its text without trailing blanks
    uint32_t hash = 0;

    std::string_view Text() const { return std::string_view(name.data(), length); }
    // Whether the key is the one of a record's name field.
    bool Of(std::string_view field) const {
      return field.size() == name.size() && std::equal(name.begin(), name.end(), field.begin());
    }
  };
  // The key of a name field (31 bytes, as a record holds it).
  static Key KeyOf(std::string_view name);

  std::optional<Match> Find(const Key& key);
  std::optional<Match> Find(std::string_view name) { return Find(KeyOf(name)); }

  // Start bringing what the search for the key reads into the cache, and return at once
  // without waiting for memory: the slot its hash numbers, and, once that slot is in the
  // cache, the entry it tells of. Nothing is searched; before the index is built, nothing is
  // done. (On a large board the index is far larger than the cache: searches started a
  // record or two ahead wait for memory side by side instead of one after another.)
  void ExpectSlot(const Key& key) const;
  void ExpectEntry(const Key& key) const;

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
  // A slot of the table: a name held, by (the low half of) the hash of its text and the
  // place of its entry in the arena; empty while it has no place.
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
  // fields, the length of the name (one byte) and the name without its trailing blanks.
  static constexpr size_t kCarriedAt = sizeof(uint32_t);
  static constexpr size_t kNameAt = kCarriedAt + kCarriedBytes;
  std::string_view NameAt(uint32_t place) const;

  // The slot that holds the name (its text without trailing blanks) of that hash, or the
  // empty one where it would go.
  size_t SlotOf(uint32_t hash, std::string_view name) const;
  void Build();
  void Add(const UserRecord& record, int64_t m);
  // Twice the slots, once three quarters of them are in use.
  void Grow();

  static constexpr int64_t kRecordsBetweenStopChecks = 4096;
  static constexpr uint32_t kNoPlace = ~uint32_t{0};

  const RunContext& ctx_;
  std::optional<RecordFile> file_;
  std::optional<FileStamp> stamp_;  // the main user file's, taken before it was read
  bool built_ = false;
  int64_t count_ = 0;
  // A name lies in the slot its hash numbers (modulo the number of slots) or, when that one
  // holds another name, in the first slot after it that is free when the name is added.
  std::vector<Slot> slots_ = std::vector<Slot>(16);
  size_t names_ = 0;
  Arena arena_;
};

}  // namespace usermaint
