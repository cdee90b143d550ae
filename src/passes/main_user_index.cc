#include "passes/main_user_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "base/run_error.h"
#include "files/record_file.h"

namespace usermaint {

namespace {

// An entry: the name, the record number, Field02, the level, the
// level date and Field05 (the fields a match copies). Each text is held as its length
// without its trailing blanks, then those bytes; the number in 5 bytes, lowest first.
constexpr size_t kNumberBytes = 5;
constexpr uint64_t kMaxRecordNumber = (uint64_t{1} << (8 * kNumberBytes)) - 1;
constexpr size_t kMaxEntryBytes = 1 + field::kName.width + kNumberBytes + 1 +
                                  field::kField02.width + field::kSecLevel.width +
                                  field::kLevelDate.width + 1 + field::kField05.width;

uint64_t Load64(const void* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void Store64(void* bytes, uint64_t word) { std::memcpy(bytes, &word, sizeof word); }

constexpr uint64_t kBlankWord = 0x2020202020202020u;

// The bits of a word read from memory that hold its first n bytes, for n from 0 to 8.
constexpr std::array<uint64_t, 9> kFirstBytes = [] {
  std::array<uint64_t, 9> masks{};
  for (size_t n = 0; n <= 8; ++n) {
    for (size_t b = 0; b < n; ++b) {
      size_t byte = std::endian::native == std::endian::little ? b : 7 - b;
      masks[n] |= uint64_t{0xFF} << (8 * byte);
    }
  }
  return masks;
}();

// Bytes `at` to `at` + 7 of a text held as its first `length` bytes, the blanks after them
// put back. Reads 8 bytes from text + at, whatever lies past the length; chooses by a mask
// rather than a branch, the lengths being as varied as the names.
uint64_t PaddedWord(const unsigned char* text, size_t length, size_t at) {
  size_t kept = std::min(length - std::min(length, at), size_t{8});
  uint64_t mask = kFirstBytes[kept];
  return (Load64(text + at) & mask) | (kBlankWord & ~mask);
}

unsigned char* PutText(unsigned char* out, const unsigned char* text, size_t width) {
  while (width > 0 && text[width - 1] == ' ') --width;
  *out++ = static_cast<unsigned char>(width);
  std::memcpy(out, text, width);
  return out + width;
}

// Writes the whole field, in words, from a held text; returns what follows the text.
template <size_t N>
const unsigned char* GetText(const unsigned char* in, unsigned char* field) {
  static_assert(N >= 8);
  size_t length = *in++;
  for (size_t at = 0; at + 8 < N; at += 8) Store64(field + at, PaddedWord(in, length, at));
  Store64(field + N - 8, PaddedWord(in, length, N - 8));
  return in + length;
}

// Whether the whole field holds the held text with its trailing blanks back, compared in
// words as GetText writes it; sets `in` to what follows the text.
template <size_t N>
bool SameText(const unsigned char*& in, const unsigned char* field) {
  static_assert(N >= 8);
  size_t length = *in++;
  bool same = true;
  for (size_t at = 0; at + 8 < N; at += 8) same &= PaddedWord(in, length, at) == Load64(field + at);
  same &= PaddedWord(in, length, N - 8) == Load64(field + N - 8);
  in += length;
  return same;
}

const unsigned char* SkipText(const unsigned char* in) { return in + 1 + *in; }

unsigned char* PutNumber(unsigned char* out, uint64_t number) {
  for (size_t i = 0; i < kNumberBytes; ++i) *out++ = static_cast<unsigned char>(number >> (8 * i));
  return out;
}

uint64_t GetNumber(const unsigned char* in) {
  uint64_t number = 0;
  for (size_t i = 0; i < kNumberBytes; ++i) number |= uint64_t{in[i]} << (8 * i);
  return number;
}

// The 128-bit product folded to 64 bits.
__extension__ typedef unsigned __int128 Wide;
uint64_t Fold(uint64_t a, uint64_t b) {
  Wide product = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace

void MainUserIndex::Match::CarryInto(UserRecord& into) const {
  unsigned char* bytes = into.bytes.data();
  const unsigned char* in = GetText<field::kField02.width>(carried, bytes + field::kField02.offset);
  std::memcpy(bytes + field::kSecLevel.offset, in, field::kSecLevel.width);
  in += field::kSecLevel.width;
  std::memcpy(bytes + field::kLevelDate.offset, in, field::kLevelDate.width);
  in += field::kLevelDate.width;
  GetText<field::kField05.width>(in, bytes + field::kField05.offset);
}

bool MainUserIndex::Match::CarriedIn(const UserRecord& record) const {
  const unsigned char* bytes = record.bytes.data();
  const unsigned char* in = carried;
  if (!SameText<field::kField02.width>(in, bytes + field::kField02.offset)) return false;
  if (std::memcmp(bytes + field::kSecLevel.offset, in, field::kSecLevel.width) != 0) return false;
  in += field::kSecLevel.width;
  if (std::memcmp(bytes + field::kLevelDate.offset, in, field::kLevelDate.width) != 0) return false;
  in += field::kLevelDate.width;
  return SameText<field::kField05.width>(in, bytes + field::kField05.offset);
}

MainUserIndex::NameWords MainUserIndex::WordsOf(std::string_view name) {
  static_assert(field::kName.width == 31);
  assert(name.size() == field::kName.width);
  return {Load64(name.data()), Load64(name.data() + 8), Load64(name.data() + 16),
          Load64(name.data() + 23)};
}

uint64_t MainUserIndex::Hash(const NameWords& words) {
  uint64_t a = Fold(words[0] ^ 0xA0761D6478BD642Fu, words[1] ^ 0xE7037ED1A0B428DBu);
  uint64_t b = Fold(words[2] ^ 0x8EBC6AF09C88C6E3u, words[3] ^ 0x589965CC75374CC3u);
  return Fold(a ^ 0x1D8E4E27C47D124Fu, b ^ 0x9E3779B97F4A7C15u);
}

const unsigned char* MainUserIndex::EntryAt(Slot slot) const {
  uint64_t place = (slot & kPlaceMask) - 1;
  return blocks_[place / kBlockBytes].get() + place % kBlockBytes;
}

// Whether the entry holds the name, byte for byte once its trailing blanks are back.
static bool SameName(const unsigned char* entry, const std::array<uint64_t, 4>& words) {
  size_t length = entry[0];
  const unsigned char* text = entry + 1;
  return PaddedWord(text, length, 0) == words[0] && PaddedWord(text, length, 8) == words[1] &&
         PaddedWord(text, length, 16) == words[2] && PaddedWord(text, length, 23) == words[3];
}

size_t MainUserIndex::SlotFor(const NameWords& words, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const Slot tag = TagOf(hash);
  for (size_t i = HomeOf(hash);; i = (i + 1) & mask) {
    Slot slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & ~kPlaceMask) == tag && SameName(EntryAt(slot), words)) return i;
  }
}

std::optional<MainUserIndex::Match> MainUserIndex::Find(std::string_view name) {
  Build();
  NameWords words = WordsOf(name);
  Slot slot = slots_[SlotFor(words, Hash(words))];
  if (slot == 0) return std::nullopt;
  const unsigned char* number = SkipText(EntryAt(slot));
  return Match{static_cast<int64_t>(GetNumber(number)), number + kNumberBytes};
}

void MainUserIndex::Lookahead::Next(std::string_view name_ahead) {
  const MainUserIndex& index = index_;
  if (index.slots_.empty()) return;
  const size_t mask = index.slots_.size() - 1;
  // The slot of the name now kSlotsAhead ahead.
  size_t at = next_++ % kRing;
  known_[at] = !name_ahead.empty();
  if (known_[at]) {
    hashes_[at] = Hash(WordsOf(name_ahead));
    __builtin_prefetch(&index.slots_[index.HomeOf(hashes_[at])]);
  }
  // The entry of the name now kEntriesAhead ahead, from the first few slots of its search,
  // which share a line or two of the table.
  size_t near = (at + kRing - (kSlotsAhead - kEntriesAhead)) % kRing;
  if (!known_[near]) return;
  const uint64_t hash = hashes_[near];
  size_t i = index.HomeOf(hash);
  for (int step = 0; step < 8; ++step, i = (i + 1) & mask) {
    Slot slot = index.slots_[i];
    if (slot == 0) return;
    if ((slot & ~kPlaceMask) != TagOf(hash)) continue;
    const unsigned char* entry = index.EntryAt(slot);
    __builtin_prefetch(entry);
    __builtin_prefetch(entry + kMaxEntryBytes - 1);  // an entry may run into the next line
    return;
  }
}

uint64_t MainUserIndex::BytesHeld() const {
  uint64_t entries = blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockBytes + block_used_;
  return entries + slots_.size() * sizeof(Slot);
}

void MainUserIndex::Build() {
  if (built_) return;
  const std::string& path = ctx_.config.user_file;
  RecordFile& main = file_.emplace(RecordFile::Open(*ctx_.env.files, path));
  count_ = main.RecordCount();
  // Record numbers are held in 5 bytes: a main user file of 140 TB or more is out of reach.
  if (static_cast<uint64_t>(count_) > kMaxRecordNumber) throw RunError(kOverflow, path);
  slots_.assign(16, 0);
  shift_ = 64 - 4;
  for (int64_t m = 1; m <= count_; ++m) {
    // A stop signal also ends the reading of a huge main user file, not only the pass.
    if (m % kRecordsBetweenStopChecks == 0) ctx_.CheckStop(main);
    Add(main.ReadNext(), m);
  }
  built_ = true;
  worth_prefetching_ = BytesHeld() >= kPrefetchFromBytes;
}

void MainUserIndex::Add(const UserRecord& record, int64_t m) {
  NameWords words = WordsOf(record.Name());
  uint64_t hash = Hash(words);
  size_t i = SlotFor(words, hash);
  if (slots_[i] != 0) return;  // not the first record of its name
  // At most seven slots in eight in use, so that a search soon meets an empty one.
  if (static_cast<uint64_t>(names_ + 1) * 8 > slots_.size() * 7) {
    Grow();
    i = SlotFor(words, hash);
  }
  if (kBlockBytes - block_used_ < kMaxEntryBytes) {
    blocks_.push_back(std::make_unique<unsigned char[]>(kBlockBytes));
    block_used_ = 0;
  }
  const uint64_t place = (blocks_.size() - 1) * kBlockBytes + block_used_;
  if (place >= kPlaceMask) throw RunError(kOverflow, ctx_.config.user_file);  // a terabyte of names
  unsigned char* start = blocks_.back().get() + block_used_;
  const unsigned char* bytes = record.bytes.data();
  unsigned char* out = PutText(start, bytes + field::kName.offset, field::kName.width);
  out = PutNumber(out, static_cast<uint64_t>(m));
  out = PutText(out, bytes + field::kField02.offset, field::kField02.width);
  std::memcpy(out, bytes + field::kSecLevel.offset, field::kSecLevel.width);
  out += field::kSecLevel.width;
  std::memcpy(out, bytes + field::kLevelDate.offset, field::kLevelDate.width);
  out += field::kLevelDate.width;
  out = PutText(out, bytes + field::kField05.offset, field::kField05.width);
  block_used_ += static_cast<size_t>(out - start);
  slots_[i] = TagOf(hash) | (place + 1);
  ++names_;
}

void MainUserIndex::Grow() {
  std::vector<Slot> old(slots_.size() * 2, 0);
  old.swap(slots_);
  --shift_;
  const size_t mask = slots_.size() - 1;
  for (Slot slot : old) {
    if (slot == 0) continue;
    const unsigned char* entry = EntryAt(slot);
    const unsigned char* text = entry + 1;
    NameWords words = {PaddedWord(text, entry[0], 0), PaddedWord(text, entry[0], 8),
                       PaddedWord(text, entry[0], 16), PaddedWord(text, entry[0], 23)};
    size_t i = HomeOf(Hash(words));
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace usermaint
