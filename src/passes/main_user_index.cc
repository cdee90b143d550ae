#include "passes/main_user_index.h"

#include <algorithm>
#include <cstring>

#include "files/record_file.h"

namespace usermaint {

namespace {

template <size_t N>
void CopyOut(std::array<unsigned char, N>& to, const UserRecord& from, FieldSpan span) {
  std::memcpy(to.data(), from.bytes.data() + span.offset, N);
}
template <size_t N>
void CopyIn(UserRecord& to, const std::array<unsigned char, N>& from, FieldSpan span) {
  std::memcpy(to.bytes.data() + span.offset, from.data(), N);
}

}  // namespace

CarriedFields FieldsOf(const UserRecord& record) {
  CarriedFields fields;
  CopyOut(fields.field02, record, field::kField02);
  CopyOut(fields.sec_level, record, field::kSecLevel);
  CopyOut(fields.level_date, record, field::kLevelDate);
  CopyOut(fields.field05, record, field::kField05);
  return fields;
}

void CarryInto(UserRecord& record, const CarriedFields& fields) {
  CopyIn(record, fields.field02, field::kField02);
  CopyIn(record, fields.sec_level, field::kSecLevel);
  CopyIn(record, fields.level_date, field::kLevelDate);
  CopyIn(record, fields.field05, field::kField05);
}

const MainUserIndex::Match* MainUserIndex::Find(std::string_view name) {
  Build();
  auto it = first_.find(KeyOf(name));
  return it == first_.end() ? nullptr : &it->second;
}

MainUserIndex::NameKey MainUserIndex::KeyOf(std::string_view name) {
  NameKey key;
  std::memcpy(key.data(), name.data(), key.size());
  return key;
}

void MainUserIndex::Build() {
  if (built_) return;
  RecordFile main = RecordFile::Open(*ctx_.env.files, ctx_.config.user_file);
  count_ = main.RecordCount();
  // Sized for the records, but never more than a modest table ahead: a huge file of few
  // names must not cost memory for names it does not hold.
  first_.reserve(static_cast<size_t>(std::min<int64_t>(count_, 1 << 16)));
  for (int64_t m = 1; m <= count_; ++m) {
    // A stop signal also ends the reading of a huge main user file, not only the pass.
    if (m % kRecordsBetweenStopChecks == 0) ctx_.CheckStop(main);
    const UserRecord& record = main.ReadNext();
    first_.try_emplace(KeyOf(record.Name()), Match{m, FieldsOf(record)});
  }
  main.Close();
  built_ = true;
}

}  // namespace usermaint
