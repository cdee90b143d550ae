#include "files/undo_journal.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/run_error.h"

namespace usermaint {

namespace {

// The marks share "UMJ" and differ in the fourth byte, and the reader cuts exactly four bytes to
// compare. A new mark must be that long and be added to kMarks as well, or a torn item of its kind
// can be called damage.
constexpr std::string_view kRunMark = "UMJR";
constexpr std::string_view kEntryMark = "UMJE";
constexpr std::string_view kCreatedMark = "UMJF";
constexpr std::string_view kClosingMark = "UMJC";
constexpr std::string_view kUndoMark = "UMJU";
constexpr std::array<std::string_view, 5> kMarks = {kRunMark, kEntryMark, kCreatedMark,
                                                    kClosingMark, kUndoMark};

constexpr size_t kHeaderSize = kJournalMagic.size() + 4;
constexpr size_t kFrame = 4 + 4 + 4;  // mark, length, checksum
constexpr size_t kTimeSize = 8;
// Each item's fixed part, and the texts' longest (a text item of config.dat, and so a path
// the run can open, is cut at 1 MiB; a version or a directory is far shorter).
constexpr size_t kRunFixed = kFrame + kTimeSize + 4 + 4;
// With 128-byte records this is 12 + 36 + 256 = 304 bytes, to which the path is added. The sum has
// to match the fields AppendEntry writes and the offsets TakeEntry reads; if one changes alone,
// ReadJournal takes sound entries for damaged ones.
constexpr size_t kEntryFixed = kFrame + 4 + 4 + 8 + 8 + 8 + 4 + 2 * kRecordSize;
constexpr size_t kCreatedFixed = kFrame + 4 + 8 + 8;
constexpr size_t kClosingSize = kFrame + 8;
constexpr size_t kUndoSize = kFrame + 8 + kTimeSize;
constexpr uint64_t kLongestText = 1 << 20;
constexpr uint32_t kNotApplied = 1;

// The CRC-32 of the bytes (the polynomial of zlib, gzip and PNG), as zlib computes it.
uint32_t Crc32(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Lowest byte first: 300 in two bytes is 2C 01. A value too large for the width loses its upper
// bytes without notice, so the caller must pick a width that fits.
void PutNumber(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t NumberAt(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size(), 4);
  out.append(text);
}

void PutTime(std::string& out, const ClockReading& time) {
  PutNumber(out, static_cast<uint64_t>(time.year), 2);
  for (int part : {time.month, time.day, time.hour, time.minute, time.second, time.hundredths})
    PutNumber(out, static_cast<uint64_t>(part), 1);
}

ClockReading TimeAt(std::string_view bytes, size_t at) {
  ClockReading time;
  time.year = static_cast<int>(NumberAt(bytes, at, 2));
  int* parts[] = {&time.month, &time.day, &time.hour, &time.minute, &time.second, &time.hundredths};
  for (size_t i = 0; i < 6; ++i) *parts[i] = static_cast<int>(NumberAt(bytes, at + 2 + i, 1));
  return time;
}

bool TimeIsSound(const ClockReading& t) {
  // Hours and the smaller parts need no lower bound because TimeAt fills them from unsigned bytes.
  // Month and day start at 1, so eight zero bytes are not a sound time.
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 &&
         t.minute < 60 && t.second < 60 && t.hundredths < 100;
}

void PutRecord(std::string& out, const UserRecord& record) {
  out.append(reinterpret_cast<const char*>(record.bytes.data()), kRecordSize);
}

UserRecord RecordAt(std::string_view bytes, size_t at) {
  UserRecord record;
  std::memcpy(record.bytes.data(), bytes.data() + at, kRecordSize);
  return record;
}

// An item: its mark and length, the fields `fill` appends, and the checksum.
template <typename Fill>
void AppendItem(std::string& out, std::string_view mark, size_t length, Fill fill) {
  // out may already hold earlier items, as taken_ does, so the checksum must start here and not at
  // 0. length is the whole item with its 12 frame bytes; fill has to append exactly length - 12.
  size_t start = out.size();
  out.append(mark);
  PutNumber(out, length, 4);
  fill(out);
  PutNumber(out, Crc32(std::string_view(out).substr(start)), 4);
}

void AppendEntry(std::string& out, const JournalEntry& entry) {
  AppendItem(out, kEntryMark, kEntryFixed + entry.path.size(), [&](std::string& o) {
    PutNumber(o, entry.not_applied ? kNotApplied : 0, 4);
    PutText(o, entry.path);
    PutNumber(o, entry.identity.device, 8);
    PutNumber(o, entry.identity.inode, 8);
    PutNumber(o, static_cast<uint64_t>(entry.record), 8);
    PutNumber(o, entry.present, 4);
    PutRecord(o, entry.before);
    PutRecord(o, entry.after);
  });
}

bool IsMarkStart(std::string_view bytes) {
  // Compares over the shorter of the two, as the torn rest may be shorter or longer than a mark:
  // "UMJ" and "UMJE" with two more bytes both pass, "UMX" does not.
  return std::any_of(kMarks.begin(), kMarks.end(), [bytes](std::string_view mark) {
    return mark.substr(0, bytes.size()) == bytes.substr(0, mark.size());
  });
}

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; });
}

// The length fields of an item, from as many of its first bytes as `part` holds: the least
// and most the item may be, and, once `part` holds every text length the kind has, exactly
// what it must be. Nullopt for bytes that begin no item.
struct LengthRule {
  uint64_t least = 0;
  uint64_t most = 0;
  std::optional<uint64_t> exact;
};
std::optional<LengthRule> LengthRuleOf(std::string_view part) {
  std::string_view mark = part.substr(0, 4);
  auto text_at = [&part](size_t at) -> std::optional<uint64_t> {
    if (part.size() < at + 4) return std::nullopt;
    return NumberAt(part, at, 4);
  };
  if (mark == kClosingMark) return LengthRule{kClosingSize, kClosingSize, kClosingSize};
  if (mark == kUndoMark) return LengthRule{kUndoSize, kUndoSize, kUndoSize};
  if (mark == kEntryMark || mark == kCreatedMark) {
    const size_t fixed = mark == kEntryMark ? kEntryFixed : kCreatedFixed;
    LengthRule rule{fixed, fixed + kLongestText, std::nullopt};
    // The path length sits at byte 12 of an entry, behind the flags, and at byte 8 of a created
    // item. A 9-byte path makes the entry 304 + 9 = 313 bytes long.
    if (auto path = text_at(mark == kEntryMark ? 12 : 8)) rule.exact = fixed + *path;
    return rule;
  }
  if (mark == kRunMark) {
    LengthRule rule{kRunFixed, kRunFixed + 2 * kLongestText, std::nullopt};
    // The place of the second text's length moves with the first text: a 5-byte version puts it at
    // byte 25, and a 10-byte board then makes 28 + 5 + 10 = 43 bytes.
    if (auto version = text_at(16)) {
      // A version past its limit is told by a length no item can have.
      if (*version > kLongestText)
        rule.exact = rule.most + 1;
      else if (auto board = text_at(20 + static_cast<size_t>(*version)))
        rule.exact = kRunFixed + *version + *board;
    }
    return rule;
  }
  return std::nullopt;
}

std::string DamagedAt(uint64_t position) {
  return "damaged entry at byte " + std::to_string(position) + " of the undo journal";
}

// The fields of a whole entry; nullopt when they cannot be an entry's.
std::optional<JournalEntry> EntryAt(std::string_view item, uint64_t position) {
  JournalEntry entry;
  uint64_t flags = NumberAt(item, 8, 4);
  size_t path_length = static_cast<size_t>(NumberAt(item, 12, 4));
  entry.path.assign(item.substr(16, path_length));
  size_t at = 16 + path_length;
  entry.identity = {NumberAt(item, at, 8), NumberAt(item, at + 8, 8)};
  entry.record = static_cast<int64_t>(NumberAt(item, at + 16, 8));
  entry.present = static_cast<uint32_t>(NumberAt(item, at + 24, 4));
  entry.before = RecordAt(item, at + 28);
  entry.after = RecordAt(item, at + 28 + kRecordSize);
  entry.not_applied = (flags & kNotApplied) != 0;
  entry.position = position;
  if ((flags & ~uint64_t{kNotApplied}) != 0 || entry.record < 1 || entry.present > kRecordSize)
    return std::nullopt;
  return entry;
}

JournalCreated CreatedAt(std::string_view item, uint64_t position) {
  size_t path_length = static_cast<size_t>(NumberAt(item, 8, 4));
  return {std::string(item.substr(12, path_length)),
          {NumberAt(item, 12 + path_length, 8), NumberAt(item, 20 + path_length, 8)},
          position};
}

// Takes in the items one after the other: the runs into `reading`, the entries and made
// files told to the visitor.
class Reader {
 public:
  Reader(JournalReading& reading, JournalVisitor* visitor) : reading_(reading), visitor_(visitor) {}

  // Takes in the whole item at `position`, checksum checked; false when what it says cannot
  // stand where it stands.
  bool Take(std::string_view item, uint64_t position) {
    std::string_view mark = item.substr(0, 4);
    if (mark == kRunMark) return TakeRun(item, position);
    if (reading_.runs.empty() || reading_.runs.back().closed) {
      // Only an undo's mark follows a closed run, and nothing comes before the first header.
      return mark == kUndoMark && !reading_.runs.empty() && TakeUndo(item);
    }
    JournalRun& run = reading_.runs.back();
    if (mark == kEntryMark) return TakeEntry(item, position, run);
    if (mark == kCreatedMark) {
      if (visitor_) visitor_->Created(CreatedAt(item, position));
      return true;
    }
    if (mark == kClosingMark) {
      run.closed = true;
      return NumberAt(item, 8, 8) == run.entry_count;
    }
    return TakeUndo(item);
  }

  // Each run's items end where the next run's header begins, the last's at `sound_length`.
  void SetEnds(uint64_t sound_length) {
    for (size_t i = 0; i < reading_.runs.size(); ++i)
      reading_.runs[i].end =
          i + 1 < reading_.runs.size() ? reading_.runs[i + 1].position : sound_length;
  }

 private:
  bool TakeRun(std::string_view item, uint64_t position) {
    JournalRun run;
    run.position = position;
    run.started = TimeAt(item, 8);
    size_t version_length = static_cast<size_t>(NumberAt(item, 16, 4));
    run.version = item.substr(20, version_length);
    size_t board_length = static_cast<size_t>(NumberAt(item, 20 + version_length, 4));
    run.board = item.substr(24 + version_length, board_length);
    if (!TimeIsSound(run.started) || run.board.empty()) return false;
    reading_.runs.push_back(std::move(run));
    return true;
  }

  bool TakeEntry(std::string_view item, uint64_t position, JournalRun& run) {
    std::optional<JournalEntry> entry = EntryAt(item, position);
    if (!entry) return false;
    ++run.entry_count;
    if (visitor_) visitor_->Entry(*entry);
    return true;
  }

  // An undo's mark names a run before it that no undo gave back yet.
  bool TakeUndo(std::string_view item) {
    uint64_t run_position = NumberAt(item, 8, 8);
    if (!TimeIsSound(TimeAt(item, 16))) return false;
    // Positions are unique, each being the byte offset of a run's header, so the first match
    // decides.
    for (JournalRun& run : reading_.runs) {
      if (run.position != run_position) continue;
      if (run.undone) return false;
      run.undone = true;
      return true;
    }
    return false;
  }

  JournalReading& reading_;
  JournalVisitor* visitor_;
};

// A journal's bytes, seen a part at a time.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  // Up to `n` bytes from `at` (fewer only at the end), valid until the next call.
  virtual std::string_view View(uint64_t at, size_t n) = 0;
};

class BytesSource : public Source {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  std::string_view View(uint64_t at, size_t n) override {
    return bytes_.substr(static_cast<size_t>(at), n);
  }

 private:
  std::string_view bytes_;
};

// An open file read forward a block at a time (larger only for an item longer than a block);
// the bytes of the block not yet seen are kept when the next is read.
class FileSource : public Source {
 public:
  explicit FileSource(FileHandle& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() const override { return size_; }
  std::string_view View(uint64_t at, size_t n) override {
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - std::min(at, size_)));
    if (!filled_ || at < start_ || at + n > start_ + length_) Fill(at, n);
    size_t from = static_cast<size_t>(at - start_);
    return std::string_view(block_.data() + from, std::min(n, length_ - from));
  }

 private:
  void Fill(uint64_t at, size_t n) {
    block_.resize(std::max({block_.size(), n, kBlockBytes}));
    size_t kept = 0;
    if (at >= start_ && at < start_ + length_) {
      kept = length_ - static_cast<size_t>(at - start_);
      std::memmove(block_.data(), block_.data() + (at - start_), kept);
    }
    start_ = at;
    filled_ = true;
    length_ = kept + file_.ReadAt(at + kept, block_.data() + kept, block_.size() - kept);
  }

  static constexpr size_t kBlockBytes = 256 << 10;

  FileHandle& file_;
  uint64_t size_;
  std::vector<char> block_;
  uint64_t start_ = 0;
  size_t length_ = 0;
  bool filled_ = false;  // read at least once, so that even an empty file is read
};

// The bytes of an item first looked at: enough for the length rule of every item but a run
// header with a long version; and the most that rule or any item needs.
constexpr size_t kPeek = 4096;
constexpr size_t kLookAhead = kRunFixed + 2 * kLongestText;

// Where the item at `at` ends, checked: its length rule and checksum hold. Nullopt, with
// `problem` set for damage, when no whole item begins there.
struct ItemAt {
  std::string_view item;
  std::string problem;
};
ItemAt NextItem(Source& source, uint64_t at) {
  const uint64_t rest_size = source.Size() - at;
  std::string_view rest = source.View(at, kPeek);
  // A torn end of zero bytes: room the file system gave the last item without its bytes.
  bool zero_end = rest_size < kEntryFixed && AllZero(rest);
  if (rest_size < 8) {
    // A last item cut short before its length.
    if (!zero_end && !IsMarkStart(rest)) return {{}, DamagedAt(at)};
    return {};
  }
  std::optional<LengthRule> rule = LengthRuleOf(rest);
  if (rule && !rule->exact && rest.size() < rest_size) {
    rest = source.View(at, kLookAhead);
    rule = LengthRuleOf(rest);
  }
  if (!rule) return {{}, zero_end ? std::string() : DamagedAt(at)};
  uint64_t length = NumberAt(rest, 4, 4);
  if (length < rule->least || length > rule->most || (rule->exact && *rule->exact != length))
    return {{}, DamagedAt(at)};
  if (length > rest_size) return {};  // the last item, cut short
  if (length > rest.size()) rest = source.View(at, static_cast<size_t>(length));
  std::string_view item = rest.substr(0, static_cast<size_t>(length));
  if (!rule->exact || NumberAt(item, item.size() - 4, 4) != Crc32(item.substr(0, item.size() - 4)))
    return {{}, DamagedAt(at)};
  return {item, {}};
}

// The header's problem, or empty; `whole` when the source holds the whole header.
std::string HeaderProblem(Source& source, bool& whole) {
  std::string_view bytes = source.View(0, kHeaderSize);
  whole = bytes.size() == kHeaderSize;
  if (!whole) {
    // Empty, or a header cut short by a run that was killed while writing it.
    return JournalHeader().substr(0, bytes.size()) == bytes ? "" : "not an undo journal";
  }
  if (bytes.substr(0, kJournalMagic.size()) != kJournalMagic) return "not an undo journal";
  uint64_t version = NumberAt(bytes, kJournalMagic.size(), 4);
  if (version == 1)
    return "an undo journal in format 1, which does not name its runs; this usermaint reads "
           "format 2 alone: start a new journal";
  if (version != kJournalVersion)
    return "an undo journal in format " + std::to_string(version) +
           ", which this usermaint cannot read";
  return {};
}

void Walk(Source& source, JournalVisitor* visitor, JournalReading& reading) {
  bool whole = false;
  reading.problem = HeaderProblem(source, whole);
  if (!whole || !reading.problem.empty()) return;
  Reader reader(reading, visitor);
  uint64_t at = kHeaderSize;
  reading.sound_length = at;
  while (at < source.Size()) {
    ItemAt next = NextItem(source, at);
    if (next.item.empty()) {
      reading.problem = next.problem;
      break;
    }
    if (!reader.Take(next.item, at)) {
      reading.problem = DamagedAt(at);
      break;
    }
    at += next.item.size();
    reading.sound_length = at;
  }
  reader.SetEnds(reading.sound_length);
}

// Collects every run's entries and made files.
class Collector : public JournalVisitor {
 public:
  explicit Collector(JournalReading& reading) : reading_(reading) {}
  void Entry(const JournalEntry& entry) override { reading_.runs.back().entries.push_back(entry); }
  void Created(const JournalCreated& created) override {
    reading_.runs.back().created.push_back(created);
  }

 private:
  JournalReading& reading_;
};

}  // namespace

std::string JournalHeader() {
  std::string header(kJournalMagic);
  PutNumber(header, kJournalVersion, 4);
  return header;
}

std::string EncodeRunHeader(const ClockReading& started, std::string_view version,
                            std::string_view board) {
  std::string out;
  AppendItem(out, kRunMark, kRunFixed + version.size() + board.size(), [&](std::string& o) {
    PutTime(o, started);
    PutText(o, version);
    PutText(o, board);
  });
  return out;
}

std::string EncodeEntry(const JournalEntry& entry) {
  std::string out;
  AppendEntry(out, entry);
  return out;
}

std::string EncodeCreated(const JournalCreated& created) {
  std::string out;
  AppendItem(out, kCreatedMark, kCreatedFixed + created.path.size(), [&](std::string& o) {
    PutText(o, created.path);
    PutNumber(o, created.identity.device, 8);
    PutNumber(o, created.identity.inode, 8);
  });
  return out;
}

std::string EncodeClosing(uint64_t entries) {
  std::string out;
  AppendItem(out, kClosingMark, kClosingSize, [&](std::string& o) { PutNumber(o, entries, 8); });
  return out;
}

std::string EncodeUndoMark(uint64_t run_position, const ClockReading& when) {
  std::string out;
  AppendItem(out, kUndoMark, kUndoSize, [&](std::string& o) {
    PutNumber(o, run_position, 8);
    PutTime(o, when);
  });
  return out;
}

JournalReading ReadJournal(std::string_view bytes) {
  BytesSource source(bytes);
  JournalReading reading;
  Collector collector(reading);
  Walk(source, &collector, reading);
  return reading;
}

JournalReading WalkJournal(FileHandle& file, JournalVisitor* visitor) {
  FileSource source(file, file.Size());
  JournalReading reading;
  Walk(source, visitor, reading);
  return reading;
}

void WalkItems(FileHandle& file, const std::string& path, uint64_t from, uint64_t to,
               JournalVisitor& visitor) {
  FileSource source(file, to);
  for (uint64_t at = from; at < to;) {
    ItemAt next = NextItem(source, at);
    std::string_view mark = next.item.substr(0, 4);
    if (next.item.empty() || at + next.item.size() > to)
      throw RunError(kDeviceIoError, path, "the undo journal changed while it was read");
    if (mark == kEntryMark) {
      std::optional<JournalEntry> entry = EntryAt(next.item, at);
      if (!entry)
        throw RunError(kDeviceIoError, path, "the undo journal changed while it was read");
      visitor.Entry(*entry);
    } else if (mark == kCreatedMark) {
      visitor.Created(CreatedAt(next.item, at));
    }
    at += next.item.size();
  }
}

std::string UndoJournal::Open(FileSystem& files, unsigned wait_seconds) {
  handle_ = files.Open(path_, OpenMode::kJournal);
  FileLockResult lock = handle_->Lock(LockUse::kAlone, wait_seconds);
  if (!lock.taken) {
    handle_.reset();
    busy_with_ = Holder{lock.holder};
    return "another run holds it";
  }
  identity_ = handle_->Identity();
  const uint64_t size = handle_->Size();
  JournalReading reading = WalkJournal(*handle_);
  if (!reading.problem.empty()) {
    handle_.reset();
    return reading.problem;
  }
  if (reading.sound_length < size) handle_->Truncate(reading.sound_length);
  has_header_ = reading.sound_length > 0;
  return {};
}

void UndoJournal::Append(const std::string& item) {
  AppendTaken();  // the entries taken in come first, in the order told
  Write(item);
}

void UndoJournal::AppendTaken() {
  if (taken_.empty()) return;
  // Emptied even when the write fails: the entries are dropped with the writes they tell of.
  struct Emptied {
    std::string& taken;
    ~Emptied() { taken.clear(); }
  } emptied{taken_};
  Write(taken_);
}

void UndoJournal::Write(const std::string& item) {
  if (has_header_) {
    handle_->Append(item.data(), item.size());
  } else {
    // The header goes out with the first item in one Append, and has_header_ is set only after
    // that returns, so an append that throws leaves the header to be written next time.
    std::string with_header = JournalHeader() + item;
    handle_->Append(with_header.data(), with_header.size());
    has_header_ = true;
  }
  unflushed_ = true;
}

void UndoJournal::BeginRun(const ClockReading& started, std::string_view version,
                           std::string_view board) {
  Append(EncodeRunHeader(started, version, board));
}

void UndoJournal::Opened(RecordFile& file) {
  if (file.Created()) Append(EncodeCreated({file.path(), file.Identity(), 0}));
}

void UndoJournal::Take(RecordFile& file, const RecordChange& change, bool not_applied) {
  FileIdentity identity = file.Identity();
  if (identity == identity_) throw RunError(kPathFileAccessError, path_);
  JournalEntry entry{file.path(),   identity,
                     change.record, static_cast<uint32_t>(change.present),
                     change.before, change.after};
  entry.not_applied = not_applied;
  AppendEntry(taken_, entry);
  ++entries_;
  // Many entries go to the file a part at a time, so that they never take much room; all of
  // a group's are flushed before the first record they tell of is written.
  if (taken_.size() >= kTakenBytes) AppendTaken();
}

void UndoJournal::BeforeWrite(RecordFile& file, const RecordChange& change) {
  if (change.Writes()) Take(file, change, false);
}

void UndoJournal::BeforeGroupWrites(RecordFile& /*file*/) { Flush(); }

void UndoJournal::NotApplied(RecordFile& file, const RecordChange& change) {
  Take(file, change, true);
}

void UndoJournal::BeforeFlush(RecordFile& /*file*/) { Flush(); }

// BeginRun does not set entries_ back, while the reader compares the number with a single run's
// entries, so one UndoJournal object serves one run.
void UndoJournal::EndRun() { Append(EncodeClosing(entries_)); }

void UndoJournal::Flush() {
  if (!handle_) return;
  // Comes before the test of unflushed_ because writing the taken entries sets it; the other way
  // round they could stay unsynced. The flag is cleared after SyncData, so a sync that throws is
  // tried again by the next Flush.
  AppendTaken();
  if (!unflushed_) return;
  handle_->SyncData();
  unflushed_ = false;
}

void UndoJournal::Close() {
  if (!handle_) return;
  Flush();
  // Moved out first so that handle_ is already null if the handle's Close throws, and a second
  // call returns at once. A Flush that throws leaves the handle in place.
  std::unique_ptr<FileHandle> handle = std::move(handle_);
  handle->Close();
}

}  // namespace usermaint
