#include "passes/main_user_index.h"

#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "base/run_error.h"

namespace usermaint {

namespace {

// A name without its trailing blanks.
std::string_view WithoutTrailingBlanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// The low half of the name's hash, which is all a slot keeps of it.
uint32_t HashOf(std::string_view name) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
}

constexpr uint32_t kMost = std::numeric_limits<uint32_t>::max();

}  // namespace

void MainUserIndex::Match::CarryInto(UserRecord& into) const {
  size_t at = 0;
  for (FieldSpan span : kCarriedFields) {
    std::memcpy(into.bytes.data() + span.offset, carried.data() + at, span.width);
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

std::string_view MainUserIndex::NameAt(uint32_t place) const {
  const char* entry = arena_.At(place);
  return std::string_view(entry + kNameAt + 1, static_cast<unsigned char>(entry[kNameAt]));
}

size_t MainUserIndex::SlotOf(uint32_t hash, std::string_view name) const {
  for (size_t i = hash % slots_.size();; i = (i + 1) % slots_.size()) {
    const Slot& slot = slots_[i];
    if (slot.place == kNoPlace || (slot.hash == hash && NameAt(slot.place) == name)) return i;
  }
}

MainUserIndex::Key MainUserIndex::KeyOf(std::string_view name) {
  Key key;
  size_t copied = std::min(name.size(), key.name.size());
  std::copy_n(name.begin(), copied, key.name.begin());
  std::string_view text = WithoutTrailingBlanks(name.substr(0, copied));
  key.length = text.size();
  key.hash = HashOf(text);
  return key;
}

std::optional<MainUserIndex::Match> MainUserIndex::Find(const Key& key) {
  Build();
  const Slot& slot = slots_[SlotOf(key.hash, key.Text())];
  if (slot.place == kNoPlace) return std::nullopt;
  const char* entry = arena_.At(slot.place);
  uint32_t record;
  std::memcpy(&record, entry, sizeof record);
  return Match{record, std::string_view(entry + kCarriedAt, kCarriedBytes)};
}

void MainUserIndex::ExpectSlot(const Key& key) const {
  if (built_) __builtin_prefetch(&slots_[key.hash % slots_.size()]);
}

void MainUserIndex::ExpectEntry(const Key& key) const {
  if (!built_) return;
  const Slot& slot = slots_[key.hash % slots_.size()];
  if (slot.place != kNoPlace) __builtin_prefetch(arena_.At(slot.place));
}

void MainUserIndex::Build() {
  if (built_) return;
  const std::string& path = ctx_.config.user_file;
  RecordFile& main = file_.emplace(ctx_.OpenUserFile(path));
  stamp_ = main.Stamp();
  count_ = main.RecordCount();
  // Record numbers are held in 32 bits: a main user file of 512 GiB or more is too large.
  if (count_ > kMost) throw RunError(kOutOfMemory, path);
  try {
    for (int64_t m = 1; m <= count_; ++m) {
      // A stop signal also ends the reading of a huge main user file, not only the pass.
      if (m % kRecordsBetweenStopChecks == 0) ctx_.CheckStop(main);
      Add(main.ReadNext(), m);
    }
  } catch (const std::bad_alloc&) {
    // Given back before the run stops, so that the stop has memory to work in.
    slots_ = std::vector<Slot>(16);
    names_ = 0;
    arena_ = {};
    throw RunError(kOutOfMemory, path);
  }
  built_ = true;
}

void MainUserIndex::Add(const UserRecord& record, int64_t m) {
  std::string_view name = WithoutTrailingBlanks(record.Name());
  uint32_t hash = HashOf(name);
  size_t slot = SlotOf(hash, name);
  if (slots_[slot].place != kNoPlace) return;  // not the first record of its name
  uint32_t place = arena_.Claim(kNameAt + 1 + name.size());
  char* entry = arena_.At(place);
  uint32_t number = static_cast<uint32_t>(m);
  std::memcpy(entry, &number, sizeof number);
  char* carried = entry + kCarriedAt;
  for (FieldSpan span : kCarriedFields) {
    std::memcpy(carried, record.bytes.data() + span.offset, span.width);
    carried += span.width;
  }
  entry[kNameAt] = static_cast<char>(name.size());
  std::memcpy(entry + kNameAt + 1, name.data(), name.size());
  slots_[slot] = {hash, place};
  if (++names_ > slots_.size() / 4 * 3) Grow();
}

void MainUserIndex::Grow() {
  std::vector<Slot> old(2 * slots_.size());
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.place == kNoPlace) continue;
    size_t i = slot.hash % slots_.size();
    while (slots_[i].place != kNoPlace) i = (i + 1) % slots_.size();
    slots_[i] = slot;
  }
}

}  // namespace usermaint
