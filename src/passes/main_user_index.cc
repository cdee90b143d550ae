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

// A fixed-width text of N bytes read as words: at 0, 8, 16 and so on, the last at N - 8,
// where it overlaps the one before it when N is not a multiple of 8.
template <size_t N>
struct TextWords {
  static_assert(N >= 8);
  static constexpr size_t kCount = (N + 7) / 8;
  static constexpr size_t At(size_t k) { return std::min(8 * k, N - 8); }
};

// For a text held as its first `length` bytes, the bits of each word that come from those
// bytes (keep) and the blanks that go back after them (fill): a row for every length from 0
// to N, so that a text is padded without a branch, the lengths being as varied as the names.
template <size_t N>
struct PaddingMasks {
  using Row = std::array<uint64_t, TextWords<N>::kCount>;
  std::array<Row, N + 1> keep{};
  std::array<Row, N + 1> fill{};
};

template <size_t N>
constexpr PaddingMasks<N> MakePaddingMasks() {
  PaddingMasks<N> masks;
  for (size_t length = 0; length <= N; ++length) {
    for (size_t k = 0; k < TextWords<N>::kCount; ++k) {
      size_t at = TextWords<N>::At(k);
      size_t kept = std::min(length - std::min(length, at), size_t{8});
      masks.keep[length][k] = kFirstBytes[kept];
      masks.fill[length][k] = kBlankWord & ~kFirstBytes[kept];
    }
  }
  return masks;
}

template <size_t N>
constexpr PaddingMasks<N> kPaddingMasks = MakePaddingMasks<N>();

// Word k of an N-byte field that holds a text held as its first `length` bytes, the blanks
// after them put back. Reads 8 bytes at the word's place, whatever lies past the length.
template <size_t N>
uint64_t PaddedWord(const unsigned char* text, size_t length, size_t k) {
  return (Load64(text + TextWords<N>::At(k)) & kPaddingMasks<N>.keep[length][k]) |
         kPaddingMasks<N>.fill[length][k];
}

// The length of an N-byte text without its trailing blanks, found a word at a time from
// the end.
template <size_t N>
size_t TrimmedLength(const unsigned char* text) {
  for (size_t k = TextWords<N>::kCount; k-- > 0;) {
    size_t at = TextWords<N>::At(k);
    uint64_t nonblank = Load64(text + at) ^ kBlankWord;  // a byte other than a blank: not 0
    if (nonblank == 0) continue;
    int blanks = std::endian::native == std::endian::little ? std::countl_zero(nonblank) / 8
                                                            : std::countr_zero(nonblank) / 8;
    return at + 8 - static_cast<size_t>(blanks);
  }
  return 0;
}

// Holds an N-byte text as its length without its trailing blanks, then those bytes; returns
// what follows. Copies all N bytes, in words: what lies past the length is written over by
// what follows, or ignored.
template <size_t N>
unsigned char* PutText(unsigned char* out, const unsigned char* text) {
  size_t length = TrimmedLength<N>(text);
  *out++ = static_cast<unsigned char>(length);
  std::memcpy(out, text, N);
  return out + length;
}

// Writes the whole field, in words, from a held text; returns what follows the text.
template <size_t N>
const unsigned char* GetText(const unsigned char* in, unsigned char* field) {
  size_t length = *in++;
  for (size_t k = 0; k < TextWords<N>::kCount; ++k)
    Store64(field + TextWords<N>::At(k), PaddedWord<N>(in, length, k));
  return in + length;
}

// The bits in which the whole field differs from the held text with its trailing blanks
// back, compared in words as GetText writes it (none: the same); sets `in` to what follows
// the text.
template <size_t N>
uint64_t TextDiffers(const unsigned char*& in, const unsigned char* field) {
  size_t length = *in++;
  uint64_t differs = 0;
  for (size_t k = 0; k < TextWords<N>::kCount; ++k)
    differs |= PaddedWord<N>(in, length, k) ^ Load64(field + TextWords<N>::At(k));
  in += length;
  return differs;
}

// The bits in which two fields of up to eight bytes differ.
template <size_t N>
uint64_t BytesDiffer(const unsigned char* a, const unsigned char* b) {
  static_assert(N <= 8);
  uint64_t x = 0, y = 0;
  std::memcpy(&x, a, N);
  std::memcpy(&y, b, N);
  return x ^ y;
}

const unsigned char* SkipText(const unsigned char* in) { return in + 1 + *in; }

unsigned char* PutNumber(unsigned char* out, uint64_t number) {
  for (size_t i = 0; i < kNumberBytes; ++i) *out++ = static_cast<unsigned char>(number >> (8 * i));
  return out;
}

// Read as a whole word, of which the number's bytes are the first: the carried fields after
// the number take the rest.
uint64_t GetNumber(const unsigned char* in) {
  if constexpr (std::endian::native == std::endian::little) {
    return Load64(in) & kFirstBytes[kNumberBytes];
  } else {
    uint64_t number = 0;
    for (size_t i = 0; i < kNumberBytes; ++i) number |= uint64_t{in[i]} << (8 * i);
    return number;
  }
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

// Compared all at once, without a branch on where the first difference lies.
bool MainUserIndex::Match::CarriedIn(const UserRecord& record) const {
  const unsigned char* bytes = record.bytes.data();
  const unsigned char* in = carried;
  uint64_t differs = TextDiffers<field::kField02.width>(in, bytes + field::kField02.offset);
  differs |= BytesDiffer<field::kSecLevel.width>(in, bytes + field::kSecLevel.offset);
  in += field::kSecLevel.width;
  differs |= BytesDiffer<field::kLevelDate.width>(in, bytes + field::kLevelDate.offset);
  in += field::kLevelDate.width;
  differs |= TextDiffers<field::kField05.width>(in, bytes + field::kField05.offset);
  return differs == 0;
}

MainUserIndex::NameWords MainUserIndex::WordsOf(std::string_view name) {
  static_assert(field::kName.width == 31);
  assert(name.size() == field::kName.width);
  return {Load64(name.data()), Load64(name.data() + 8), Load64(name.data() + 16),
          Load64(name.data() + 23)};
}

// Two products, each of two of the words mixed with constants, folded: enough to spread a
// board's names over the table, in two multiplications side by side.
uint64_t MainUserIndex::Hash(const NameWords& words) {
  return Fold(words[0] ^ 0xA0761D6478BD642Fu, words[1] ^ 0xE7037ED1A0B428DBu) ^
         Fold(words[2] ^ 0x8EBC6AF09C88C6E3u, words[3] ^ 0x589965CC75374CC3u);
}

const unsigned char* MainUserIndex::EntryOrFirst(Slot slot) const {
  uint64_t place = slot & kPlaceMask;
  place -= place != 0;
  return blocks_[place / kBlockBytes].get() + place % kBlockBytes;
}

const unsigned char* MainUserIndex::EntryAt(Slot slot) const {
  uint64_t place = (slot & kPlaceMask) - 1;
  return blocks_[place / kBlockBytes].get() + place % kBlockBytes;
}

// Whether the entry holds the name, byte for byte once its trailing blanks are back.
static bool SameName(const unsigned char* entry, const std::array<uint64_t, 4>& words) {
  size_t length = entry[0];
  const unsigned char* text = entry + 1;
  uint64_t differs = 0;
  for (size_t k = 0; k < words.size(); ++k)
    differs |= PaddedWord<field::kName.width>(text, length, k) ^ words[k];
  return differs == 0;
}

inline size_t MainUserIndex::SlotFor(const NameWords& words, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const Slot tag = TagOf(hash);
  for (size_t i = HomeOf(hash);; i = (i + 1) & mask) {
    Slot slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & ~kPlaceMask) == tag && SameName(EntryAt(slot), words)) return i;
  }
}

std::optional<MainUserIndex::Match> MainUserIndex::Find(std::string_view name) {
  EnsureBuilt();
  NameWords words = WordsOf(name);
  Slot slot = slots_[SlotFor(words, Hash(words))];
  if (slot == 0) return std::nullopt;
  const unsigned char* number = SkipText(EntryAt(slot));
  return Match{static_cast<int64_t>(GetNumber(number)), number + kNumberBytes};
}

void MainUserIndex::Lookahead::Next(std::string_view name_ahead) {
  const MainUserIndex& index = index_;
  if (index.names_ == 0) return;  // not built yet, or no names: nothing to fetch
  const size_t mask = index.slots_.size() - 1;
  // The slot of the name now kSlotsAhead ahead (of none: slot 0, which costs nothing).
  size_t at = next_++ % kRing;
  hashes_[at] = name_ahead.empty() ? 0 : Hash(WordsOf(name_ahead));
  __builtin_prefetch(&index.slots_[index.HomeOf(hashes_[at])]);
  // The entries of the first two slots of the search kEntriesAhead ahead, where most names
  // lie, fetched whatever those slots hold.
  size_t home = index.HomeOf(hashes_[(at + kRing - (kSlotsAhead - kEntriesAhead)) % kRing]);
  for (size_t i : {home, (home + 1) & mask}) {
    const unsigned char* entry = index.EntryOrFirst(index.slots_[i]);
    __builtin_prefetch(entry);
    __builtin_prefetch(entry + kMaxEntryBytes - 1);  // an entry may run into the next line
  }
}

uint64_t MainUserIndex::BytesHeld() const {
  uint64_t entries = blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockBytes + block_used_;
  return entries + slots_.size() * sizeof(Slot);
}

// At least twice as many slots as records: however many of them hold distinct names, at
// most half the slots are ever in use, so the table never grows and a search mostly finds
// its name in the first slot it looks at, or the next.
size_t MainUserIndex::SlotsFor(int64_t records) {
  size_t slots = 16;
  while (slots < 2 * static_cast<uint64_t>(records)) slots *= 2;
  return slots;
}

uint64_t MainUserIndex::TableKey(std::string_view name, int64_t records) {
  uint64_t hash = Hash(WordsOf(name));
  int shift = 64 - std::countr_zero(SlotsFor(records));
  return (hash >> shift) << (64 - kPlaceBits) | TagOf(hash) >> kPlaceBits;
}

void MainUserIndex::Build() {
  if (built_) return;
  const std::string& path = ctx_.config.user_file;
  RecordFile& main = file_.emplace(ctx_.OpenUserFile(path));
  count_ = main.RecordCount();
  // Record numbers are held in 5 bytes: a main user file of 140 TB or more is out of reach.
  if (static_cast<uint64_t>(count_) > kMaxRecordNumber) throw RunError(kOverflow, path);
  size_t slots = SlotsFor(count_);
  slots_.assign(slots, 0);
  shift_ = 64 - std::countr_zero(slots);
  for (int64_t m = 1; m <= count_; ++m) {
    // A stop signal also ends the reading of a huge main user file, not only the pass.
    if (m % kRecordsBetweenStopChecks == 0) ctx_.CheckStop(main);
    Add(main.ReadNext(), m);
  }
  built_ = true;
}

void MainUserIndex::Add(const UserRecord& record, int64_t m) {
  NameWords words = WordsOf(record.Name());
  uint64_t hash = Hash(words);
  size_t i = SlotFor(words, hash);
  if (slots_[i] != 0) return;  // not the first record of its name
  if (kBlockBytes - block_used_ < kMaxEntryBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes));
    block_used_ = 0;
  }
  const uint64_t place = (blocks_.size() - 1) * kBlockBytes + block_used_;
  if (place >= kPlaceMask) throw RunError(kOverflow, ctx_.config.user_file);  // a terabyte of names
  unsigned char* start = blocks_.back().get() + block_used_;
  const unsigned char* bytes = record.bytes.data();
  unsigned char* out = PutText<field::kName.width>(start, bytes + field::kName.offset);
  out = PutNumber(out, static_cast<uint64_t>(m));
  out = PutText<field::kField02.width>(out, bytes + field::kField02.offset);
  std::memcpy(out, bytes + field::kSecLevel.offset, field::kSecLevel.width);
  out += field::kSecLevel.width;
  std::memcpy(out, bytes + field::kLevelDate.offset, field::kLevelDate.width);
  out += field::kLevelDate.width;
  out = PutText<field::kField05.width>(out, bytes + field::kField05.offset);
  block_used_ += static_cast<size_t>(out - start);
  slots_[i] = TagOf(hash) | (place + 1);
  ++names_;
}

}  // namespace usermaint
