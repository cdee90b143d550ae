#include "passes/main_user_index.h"

#include <functional>
#include <limits>
#include <new>

#include "base/run_error.h"

namespace usermaint {

namespace {

// A field's text without its trailing blanks. Put back in its field by SetField, which fills
// it out with blanks, it gives the field as it was.
std::string_view WithoutTrailingBlanks(std::string_view text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

void PutText(std::string& texts, std::string_view field) {
  std::string_view text = WithoutTrailingBlanks(field);
  texts.push_back(static_cast<char>(text.size()));
  texts.append(text);
}

// The text that starts at `at`; moves `at` past it.
std::string_view TextAt(std::string_view texts, size_t& at) {
  size_t length = static_cast<unsigned char>(texts[at]);
  std::string_view text = texts.substr(at + 1, length);
  at += 1 + length;
  return text;
}

constexpr uint32_t kMost = std::numeric_limits<uint32_t>::max();

}  // namespace

void MainUserIndex::Match::CarryInto(UserRecord& into) const {
  for (size_t i = 0; i < kCarriedFields.size(); ++i) SetField(into, kCarriedFields[i], carried[i]);
}

// Places are held in 32 bits: past 4 GiB of texts the index can hold no more, which is
// memory running out like any other.
uint32_t MainUserIndex::Arena::Put(std::string_view texts) {
  if (blocks_.empty() || blocks_.back().size() + texts.size() > kBlockBytes) {
    if (blocks_.size() == (size_t{kMost} + 1) / kBlockBytes) throw std::bad_alloc();
    blocks_.emplace_back().reserve(kBlockBytes);
  }
  std::string& block = blocks_.back();
  size_t place = (blocks_.size() - 1) * kBlockBytes + block.size();
  block.append(texts);
  return static_cast<uint32_t>(place);
}

std::string_view MainUserIndex::Arena::From(uint32_t place) const {
  return std::string_view(blocks_[place / kBlockBytes]).substr(place % kBlockBytes);
}

std::string_view MainUserIndex::NameOf(const Entry& entry) const {
  size_t at = 0;
  return TextAt(arena_.From(entry.place), at);
}

size_t MainUserIndex::SlotOf(size_t hash, std::string_view name) const {
  for (size_t i = hash % slots_.size();; i = (i + 1) % slots_.size()) {
    const Entry& entry = slots_[i];
    if (entry.record == 0 || (entry.hash == hash && NameOf(entry) == name)) return i;
  }
}

std::optional<MainUserIndex::Match> MainUserIndex::Find(std::string_view name) {
  Build();
  std::string_view text = WithoutTrailingBlanks(name);
  const Entry& entry = slots_[SlotOf(std::hash<std::string_view>{}(text), text)];
  if (entry.record == 0) return std::nullopt;
  Match match{entry.record, {}};
  std::string_view texts = arena_.From(entry.place);
  size_t at = 0;
  TextAt(texts, at);  // the name
  for (std::string_view& field : match.carried) field = TextAt(texts, at);
  return match;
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
    slots_ = std::vector<Entry>(16);
    names_ = 0;
    arena_ = {};
    throw RunError(kOutOfMemory, path);
  }
  built_ = true;
}

void MainUserIndex::Add(const UserRecord& record, int64_t m) {
  std::string_view name = WithoutTrailingBlanks(record.Name());
  size_t hash = std::hash<std::string_view>{}(name);
  size_t slot = SlotOf(hash, name);
  if (slots_[slot].record != 0) return;  // not the first record of its name
  std::string texts;
  PutText(texts, name);
  for (FieldSpan span : kCarriedFields) PutText(texts, record.Field(span));
  slots_[slot] = {hash, static_cast<uint32_t>(m), arena_.Put(texts)};
  if (++names_ > slots_.size() / 4 * 3) Grow();
}

void MainUserIndex::Grow() {
  std::vector<Entry> old(2 * slots_.size());
  old.swap(slots_);
  for (const Entry& entry : old) {
    if (entry.record == 0) continue;
    size_t i = entry.hash % slots_.size();
    while (slots_[i].record != 0) i = (i + 1) % slots_.size();
    slots_[i] = entry;
  }
}

}  // namespace usermaint
