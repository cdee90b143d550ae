#include "passes/main_user_index.h"

#include <cstring>
#include <limits>
#include <new>

#include "base/run_error.h"
#include "screen/screen.h"

namespace usermaint {

namespace {

constexpr uint32_t kMost = std::numeric_limits<uint32_t>::max();

}  // namespace

bool MainUserIndex::Match::CarriedIn(const unsigned char* record) const {
  size_t at = 0;
  for (FieldSpan span : kCarriedFields) {
    if (std::memcmp(record + span.offset, carried + at, span.width) != 0) return false;
    at += span.width;
  }
  return true;
}

void MainUserIndex::Match::CarryInto(UserRecord& into) const {
  size_t at = 0;
  for (FieldSpan span : kCarriedFields) {
    std::memcpy(into.bytes.data() + span.offset, carried + at, span.width);
    at += span.width;
  }
}

// Places are held in 32 bits: past 4 GiB of entries the index can hold no more, which is
// memory running out like any other (the last place, kNoPlace, is never claimed).
uint32_t MainUserIndex::Arena::Claim(size_t bytes) {
  if (blocks_.empty() || blocks_.back().size() + bytes > kBlockBytes) {
    if (blocks_.size() == (size_t{kMost} + 1) / kBlockBytes) throw std::bad_alloc();
    blocks_.emplace_back().reserve(kBlockBytes);
  }
  std::string& block = blocks_.back();
  size_t place = (blocks_.size() - 1) * kBlockBytes + block.size();
  block.resize(block.size() + bytes);
  return static_cast<uint32_t>(place);
}

size_t MainUserIndex::SlotOf(const Key& key) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = key.hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.place == kNoPlace ||
        (slot.hash == key.hash && Names(arena_.At(slot.place), key.field)))
      return i;
  }
}

std::optional<MainUserIndex::Match> MainUserIndex::Find(const Key& key) {
  Build();
  const Slot& slot = slots_[SlotOf(key)];
  if (slot.place == kNoPlace) return std::nullopt;
  const char* entry = arena_.At(slot.place);
  uint32_t record;
  std::memcpy(&record, entry, sizeof record);
  return Match{record, entry + kCarriedAt, entry[kPlainAt] != 0};
}

void MainUserIndex::Build() {
  if (built_) return;
  const std::string& path = path_;
  RecordFile& main = file_.emplace(sinks_.OpenUserFile(path));
  stamp_ = main.Stamp();
  count_ = main.RecordCount();
  // Record numbers are held in 32 bits: a main user file of 512 GiB or more is too large.
  if (count_ > kMost) throw RunError(kOutOfMemory, path);
  try {
    for (int64_t m = 1; m <= count_; ++m) {
      // A stop signal also ends the reading of a huge main user file, not only the pass.
      if (m % kRecordsBetweenStopChecks == 0) sinks_.CheckStop(main);
      Add(main.ReadNext(), m);
    }
  } catch (const std::bad_alloc&) {
    // Given back before the run stops, so that the stop has memory to work in.
    slots_ = std::vector<Slot>(kFirstSlots);
    names_ = 0;
    arena_ = {};
    throw RunError(kOutOfMemory, path);
  }
  built_ = true;
}

void MainUserIndex::Add(const UserRecord& record, int64_t m) {
  Key key = KeyOf(record.Name());
  size_t slot = SlotOf(key);
  if (slots_[slot].place != kNoPlace) return;  // not the first record of its name
  std::string_view text = key.field.substr(0, key.field.find_last_not_of(' ') + 1);
  uint32_t place = arena_.Claim(kNameAt + text.size());
  char* entry = arena_.At(place);
  uint32_t number = static_cast<uint32_t>(m);
  std::memcpy(entry, &number, sizeof number);
  char* carried = entry + kCarriedAt;
  for (FieldSpan span : kCarriedFields) {
    std::memcpy(carried, record.bytes.data() + span.offset, span.width);
    carried += span.width;
  }
  entry[kPlainAt] = IsPlainText(text) ? 1 : 0;
  entry[kLengthAt] = static_cast<char>(text.size());
  std::memcpy(entry + kNameAt, text.data(), text.size());
  slots_[slot] = {key.hash, place};
  if (++names_ > slots_.size() / 2) Grow();
}

void MainUserIndex::Grow() {
  std::vector<Slot> old(2 * slots_.size());
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.place == kNoPlace) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].place != kNoPlace) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace usermaint
