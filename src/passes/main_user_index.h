// The main user file as the conference pass searches it: for every name, the first record
// that holds it, with the fields a match carries into a conference record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "context/run_context.h"
#include "files/user_record.h"

namespace usermaint {

// What a match carries from the main record into the conference record.
struct CarriedFields {
  std::array<unsigned char, field::kField02.width> field02;
  std::array<unsigned char, field::kSecLevel.width> sec_level;
  std::array<unsigned char, field::kLevelDate.width> level_date;
  std::array<unsigned char, field::kField05.width> field05;
};

CarriedFields FieldsOf(const UserRecord& record);
void CarryInto(UserRecord& record, const CarriedFields& fields);

// The main user file as a search from its first record sees it: for every name, the first
// record that holds it. Built by one read of the file at the first search of the pass.
//
// It stays true for the whole pass even when a conference file is the main user file itself
// (by any path or link). A write there goes to a record r whose name N it keeps: the search
// for N found the first record m <= r that holds N, r itself included, so nothing is ever
// blanked; and for m < r record r is not the first of its name, while for m = r it takes
// its own fields back. No first record ever changes, so no later search can find otherwise.
class MainUserIndex {
 public:
  struct Match {
    int64_t record;
    CarriedFields fields;
  };

  explicit MainUserIndex(const RunContext& ctx) : ctx_(ctx) {}

  int64_t RecordCount() {
    Build();
    return count_;
  }

  const Match* Find(std::string_view name);

 private:
  // A name as a key held inline, so a look-up allocates nothing.
  using NameKey = std::array<char, 31>;
  struct NameKeyHash {
    size_t operator()(const NameKey& key) const {
      return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
    }
  };
  static NameKey KeyOf(std::string_view name);

  void Build();

  static constexpr int64_t kRecordsBetweenStopChecks = 4096;

  const RunContext& ctx_;
  bool built_ = false;
  int64_t count_ = 0;
  std::unordered_map<NameKey, Match, NameKeyHash> first_;
};

}  // namespace usermaint
