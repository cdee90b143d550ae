// The main user file as the conference pass searches it: for every name, the first record
// that holds it, with the fields a match carries into a conference record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/run_context.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

// The main user file as a search from its first record sees it: for every name, the first
// record that holds it. Built by one read of the file at the first search of the pass.
//
// It stays true for the whole pass even when a conference file is the main user file itself
// (by any path or link). A write there goes to a record r whose name N it keeps: the search
// for N found the first record m <= r that holds N, r itself included, so nothing is ever
// blanked; and for m < r record r is not the first of its name, while for m = r it takes
// its own fields back. No first record ever changes, so no later search can find otherwise.
//
// Held compactly: each distinct name is one packed entry (the name, the record number, the
// carried fields), its texts without their trailing blanks, appended to a list of large
// blocks; an open-addressed table of 8-byte slots, each a few bits of the name's hash beside
// the entry's place, finds it. A look-up touches one slot and, only when those bits agree,
// the one entry, whose name it compares in full.
class MainUserIndex {
 public:
  // A name found: the number of its first record, and where the index holds the fields that
  // record carries into a conference record (valid as long as the index).
  struct Match {
    int64_t record;
    const unsigned char* carried;

    // Writes the carried fields into the record: Field02, the level, the
    // level date and Field05.
    void CarryInto(UserRecord& into) const;
    // Whether the record already holds the carried fields, byte for byte: CarryInto would
    // then leave it as it is.
    bool CarriedIn(const UserRecord& record) const;
  };

  explicit MainUserIndex(const RunContext& ctx) : ctx_(ctx) {}

  int64_t RecordCount() {
    EnsureBuilt();
    return count_;
  }

  std::optional<Match> Find(std::string_view name);

  // Flushes and closes the main user file the index was read from, once the pass is done
  // with it.
  void Close() {
    if (file_) file_->Close();
  }

  // Hints for the searches of the records ahead, for a pass that reads its names in order:
  // told each record's name kSlotsAhead records before its search, it hashes the name once,
  // asks the processor to fetch the slot where the search starts, and, kEntriesAhead records
  // before the search, the entries of that slot and the next, where most names lie. A search
  // then mostly finds in the caches what it would otherwise wait for: even an index of a
  // megabyte or two leaves the caches nearest a core while the conference files stream
  // through them. Only hints: they change nothing, and do nothing before the index is built.
  class Lookahead {
   public:
    static constexpr int64_t kSlotsAhead = 4;
    static constexpr int64_t kEntriesAhead = 2;

    explicit Lookahead(const MainUserIndex& index) : index_(index) {}
    // The name of the record kSlotsAhead ahead, or an empty view when it is not at hand.
    void Next(std::string_view name_ahead);

   private:
    static constexpr size_t kRing = 16;
    static_assert(kSlotsAhead < static_cast<int64_t>(kRing) && kEntriesAhead < kSlotsAhead);
    const MainUserIndex& index_;
    std::array<uint64_t, kRing> hashes_{};
    size_t next_ = 0;
  };

  // The distinct names held, and the bytes the entries and the table take.
  int64_t NameCount() const { return names_; }
  uint64_t BytesHeld() const;

  // The bits of a name's hash that the index of a main user file of `records` records holds
  // it by: two names of the same key start their searches at the same slot and carry the
  // same bits beside their entries, so that only their names in full tell them apart.
  static uint64_t TableKey(std::string_view name, int64_t records);

 private:
  using Slot = uint64_t;
  // A name as four words read at bytes 0, 8, 16 and 23 (the last two overlap by a byte).
  using NameWords = std::array<uint64_t, 4>;
  static constexpr int kPlaceBits = 40;
  static constexpr Slot kPlaceMask = (Slot{1} << kPlaceBits) - 1;
  static constexpr size_t kBlockBytes = size_t{64} << 10;

  static size_t SlotsFor(int64_t records);
  static NameWords WordsOf(std::string_view name);
  static uint64_t Hash(const NameWords& words);
  static Slot TagOf(uint64_t hash) { return hash << kPlaceBits; }
  size_t HomeOf(uint64_t hash) const { return static_cast<size_t>(hash >> shift_); }
  const unsigned char* EntryAt(Slot slot) const;
  // The entry of a slot in use, or the first entry for an empty one: for hints.
  const unsigned char* EntryOrFirst(Slot slot) const;

  void EnsureBuilt() {
    if (!built_) Build();
  }
  void Build();
  void Add(const UserRecord& record, int64_t m);
  // The slot for the name: the one holding it, or the empty one where it would go.
  size_t SlotFor(const NameWords& words, uint64_t hash) const;

  static constexpr int64_t kRecordsBetweenStopChecks = 4096;

  const RunContext& ctx_;
  std::optional<RecordFile> file_;
  bool built_ = false;
  int64_t count_ = 0;
  int64_t names_ = 0;
  // Entries, back to back in blocks of kBlockBytes. An entry starts only where the longest
  // one would still fit, so the bytes up to that length after the start of any entry lie in
  // its block: an entry's texts are read in whole words. Each text is put in whole, from its
  // field, before what follows writes over the part past its length: every byte a search
  // reads was written with the entry, and the blocks need no zeroing first.
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  size_t block_used_ = kBlockBytes;
  // The table: 0 marks an empty slot; otherwise the high bits hold the low bits of the name's
  // hash, the low kPlaceBits bits 1 + the entry's place (block * kBlockBytes + offset). A
  // name's search starts at the slot numbered by the high bits of its hash.
  std::vector<Slot> slots_;
  int shift_ = 64;
};

}  // namespace usermaint
