// The main user file as the conference pass searches it: for every name, the first record
// that holds it, with the fields a match carries into a conference record.
#pragma once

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

// The main user file as a search from its first record sees it: for every name, the first
// record that holds it. Built by one read of the file at the first search of the pass.
//
// It stays true for the whole pass even when a conference file is the main user file itself
// (by any path or link). A write there goes to a record r whose name N it keeps: the search
// for N found the first record m <= r that holds N, r itself included, so nothing is ever
// blanked; and for m < r record r is not the first of its name, while for m = r it takes
// its own fields back. No first record ever changes, so no later search can find otherwise.
//
// It grows with the names it holds, never with the file's length: each name's texts (the
// name and the carried fields, each without its trailing blanks) are put once in an arena,
// and a table of small entries, found by the hash of the name (std::hash), tells where. A
// main user file whose names do not fit in memory stops the run with error 7.
class MainUserIndex {
 public:
  // A name found: the number of its first record, and the fields that record carries into
  // a conference record, each without its trailing blanks (valid as long as the index).
  struct Match {
    int64_t record;
    std::array<std::string_view, kCarriedFields.size()> carried;

    // Writes the carried fields into the record: Field02, the level, the level date and
    // Field05.
    void CarryInto(UserRecord& into) const;
  };

  explicit MainUserIndex(const RunContext& ctx) : ctx_(ctx) {}

  int64_t RecordCount() {
    Build();
    return count_;
  }

  std::optional<Match> Find(std::string_view name);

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
  // A slot of the table: a name held, by the hash of its text, its first record and where
  // its texts lie in the arena; empty while its record is 0. Small and of a fixed size.
  struct Entry {
    size_t hash;
    uint32_t record;
    uint32_t place;
  };

  // Texts put one after another in blocks that never move, none split between two: the
  // arena grows without copying what it holds, which would for a moment take twice its room.
  class Arena {
   public:
    // Puts the texts; returns their place.
    uint32_t Put(std::string_view texts);
    // The texts from the place to the end of its block.
    std::string_view From(uint32_t place) const;

   private:
    static constexpr size_t kBlockBytes = size_t{1} << 20;
    std::vector<std::string> blocks_;
  };

  std::string_view NameOf(const Entry& entry) const;
  // The slot that holds the name (its text without trailing blanks) of that hash, or the
  // empty one where it would go.
  size_t SlotOf(size_t hash, std::string_view name) const;
  void Build();
  void Add(const UserRecord& record, int64_t m);
  // Twice the slots, once three quarters of them are in use.
  void Grow();

  static constexpr int64_t kRecordsBetweenStopChecks = 4096;

  const RunContext& ctx_;
  std::optional<RecordFile> file_;
  std::optional<FileStamp> stamp_;  // the main user file's, taken before it was read
  bool built_ = false;
  int64_t count_ = 0;
  // A name lies in the slot its hash numbers (modulo the number of slots) or, when that one
  // holds another name, in the first slot after it that is free when the name is added. An
  // entry's texts are its name, then each carried field, each as its length in one byte and
  // its bytes without trailing blanks.
  std::vector<Entry> slots_ = std::vector<Entry>(16);
  size_t names_ = 0;
  Arena arena_;
};

}  // namespace usermaint
