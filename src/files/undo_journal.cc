#include "files/undo_journal.h"

#include <array>
#include <cstring>

#include "base/run_error.h"

namespace usermaint {

namespace {

constexpr std::string_view kEntryMark = "UMJE";
constexpr size_t kHeaderSize = kJournalMagic.size() + 4;
// An entry's fixed part: mark, length, path length, device, inode, record, held, the two
// records and the checksum.
constexpr size_t kEntryFixed = 4 + 4 + 4 + 8 + 8 + 8 + 4 + 2 * kRecordSize + 4;
// No path the run can open is longer than this (a text item of config.dat is cut at 1 MiB).
constexpr uint64_t kLongestPath = 1 << 20;

constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

uint32_t Crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (char b : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutNumber(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t NumberAt(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

void PutRecord(std::string& out, const UserRecord& record) {
  out.append(reinterpret_cast<const char*>(record.bytes.data()), kRecordSize);
}

UserRecord RecordAt(std::string_view bytes, size_t at) {
  UserRecord record;
  std::memcpy(record.bytes.data(), bytes.data() + at, kRecordSize);
  return record;
}

void AppendEntry(std::string& out, const JournalEntry& entry) {
  size_t start = out.size();
  out.append(kEntryMark);
  PutNumber(out, kEntryFixed + entry.path.size(), 4);
  PutNumber(out, entry.path.size(), 4);
  out.append(entry.path);
  PutNumber(out, entry.identity.device, 8);
  PutNumber(out, entry.identity.inode, 8);
  PutNumber(out, static_cast<uint64_t>(entry.record), 8);
  PutNumber(out, entry.held, 4);
  PutRecord(out, entry.before);
  PutRecord(out, entry.after);
  PutNumber(out, Crc32(std::string_view(out).substr(start)), 4);
}

// The entry of `length` bytes at the start of `bytes`, whose length field has been read; its
// checksum is checked by the caller.
JournalEntry DecodeEntry(std::string_view bytes) {
  JournalEntry entry;
  size_t path_length = static_cast<size_t>(NumberAt(bytes, 8, 4));
  entry.path.assign(bytes.substr(12, path_length));
  size_t at = 12 + path_length;
  entry.identity = {NumberAt(bytes, at, 8), NumberAt(bytes, at + 8, 8)};
  entry.record = static_cast<int64_t>(NumberAt(bytes, at + 16, 8));
  entry.held = static_cast<uint32_t>(NumberAt(bytes, at + 24, 4));
  entry.before = RecordAt(bytes, at + 28);
  entry.after = RecordAt(bytes, at + 28 + kRecordSize);
  return entry;
}

bool StartsWith(std::string_view whole, std::string_view part) {
  return whole.substr(0, part.size()) == part;
}

std::string DamagedAt(uint64_t position) {
  return "damaged entry at byte " + std::to_string(position) + " of the undo journal";
}

}  // namespace

std::string JournalHeader() {
  std::string header(kJournalMagic);
  PutNumber(header, kJournalVersion, 4);
  return header;
}

std::string EncodeEntry(const JournalEntry& entry) {
  std::string out;
  AppendEntry(out, entry);
  return out;
}

JournalReading ReadJournal(std::string_view bytes) {
  JournalReading reading;
  if (bytes.size() < kHeaderSize) {
    // Empty, or a header cut short by a run that was killed while writing it.
    if (!StartsWith(JournalHeader(), bytes)) reading.problem = "not an undo journal";
    return reading;
  }
  if (!StartsWith(bytes, kJournalMagic)) {
    reading.problem = "not an undo journal";
    return reading;
  }
  uint64_t version = NumberAt(bytes, kJournalMagic.size(), 4);
  if (version != kJournalVersion) {
    reading.problem =
        "undo journal of version " + std::to_string(version) + ", which this usermaint cannot read";
    return reading;
  }
  size_t at = kHeaderSize;
  reading.sound_length = at;
  while (at < bytes.size()) {
    std::string_view rest = bytes.substr(at);
    // A last entry cut short before its length is known.
    if (rest.size() < 8) {
      if (!StartsWith(kEntryMark, rest.substr(0, 4))) reading.problem = DamagedAt(at);
      return reading;
    }
    uint64_t length = NumberAt(rest, 4, 4);
    if (!StartsWith(rest, kEntryMark) || length < kEntryFixed ||
        length > kEntryFixed + kLongestPath) {
      reading.problem = DamagedAt(at);
      return reading;
    }
    if (length > rest.size()) return reading;  // the last entry, cut short
    std::string_view entry = rest.substr(0, length);
    bool sound = NumberAt(entry, 8, 4) == length - kEntryFixed &&
                 NumberAt(entry, length - 4, 4) == Crc32(entry.substr(0, length - 4));
    if (sound) {
      JournalEntry decoded = DecodeEntry(entry);
      sound = decoded.record >= 1 && decoded.held <= kRecordSize;
      if (sound) reading.entries.push_back(std::move(decoded));
    }
    if (!sound) {
      if (length != rest.size()) reading.problem = DamagedAt(at);
      return reading;  // a bad last entry is one torn by a kill
    }
    at += length;
    reading.sound_length = at;
  }
  return reading;
}

std::string ReadWholeFile(FileHandle& file) {
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

std::string UndoJournal::Open(FileSystem& files) {
  handle_ = files.Open(path_, OpenMode::kAppendLog);
  identity_ = handle_->Identity();
  std::string bytes = ReadWholeFile(*handle_);
  JournalReading reading = ReadJournal(bytes);
  if (!reading.problem.empty()) {
    handle_.reset();
    return reading.problem;
  }
  if (reading.sound_length < bytes.size()) handle_->Truncate(reading.sound_length);
  has_header_ = reading.sound_length > 0;
  return {};
}

void UndoJournal::BeforeWrite(RecordFile& file, const RecordChange& change) {
  if (!change.Writes()) return;
  FileIdentity identity = file.Identity();
  if (identity == identity_) throw RunError(kPathFileAccessError, path_);
  entry_.clear();
  if (!has_header_) entry_ = JournalHeader();
  AppendEntry(entry_, {file.path(), identity, change.record, static_cast<uint32_t>(change.held),
                       change.before, change.after});
  handle_->Append(entry_.data(), entry_.size());
  has_header_ = true;
  unflushed_ = true;
}

void UndoJournal::BeforeFlush(RecordFile& /*file*/) { Flush(); }

void UndoJournal::Flush() {
  if (!unflushed_ || !handle_) return;
  handle_->Sync();
  unflushed_ = false;
}

void UndoJournal::Close() {
  if (!handle_) return;
  Flush();
  std::unique_ptr<FileHandle> handle = std::move(handle_);
  handle->Close();
}

}  // namespace usermaint
