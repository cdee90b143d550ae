#include "files/record_file.h"

#include <algorithm>
#include <cstring>

#include "base/run_error.h"

namespace usermaint {

// A rest of exactly 64 bytes rounds to the even count: 64 bytes give 0 records, 192 give 2 and 320
// give 2, while 65 give 1.
int64_t RecordCountForLength(uint64_t length) {
  uint64_t whole = length / kRecordSize;
  uint64_t rest = length % kRecordSize;
  if (rest > kRecordSize / 2 || (rest == kRecordSize / 2 && whole % 2 == 1)) ++whole;
  return static_cast<int64_t>(whole);
}

RecordFile::RecordFile(std::unique_ptr<FileHandle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

RecordFile RecordFile::Open(FileSystem& files, const std::string& path) {
  return RecordFile(files.Open(path, OpenMode::kRecordFile), path);
}

RecordFile RecordFile::OpenToRead(FileSystem& files, const std::string& path) {
  return RecordFile(files.Open(path, OpenMode::kReadOnly), path);
}

RecordFile RecordFile::OpenExisting(FileSystem& files, const std::string& path) {
  return RecordFile(files.Open(path, OpenMode::kExistingRecordFile), path);
}

int64_t RecordFile::RecordCount() { return RecordCountForLength(handle_->Size()); }

void RecordFile::Fill(uint64_t offset) {
  block_.resize(kBlockBytes);
  block_offset_ = offset;
  block_length_ = handle_->ReadAt(offset, block_.data(), kBlockBytes);
  block_valid_ = true;
}

// In a 300-byte file the record at 256 has only 44 bytes, yet counts as held, since reading again
// would bring no more; so does the one at 384, with none.
bool RecordFile::BlockHolds(uint64_t offset) const {
  if (!block_valid_ || offset < block_offset_) return false;
  if (offset + kRecordSize <= block_offset_ + block_length_) return true;
  // A short block ends at the end of the file: the rest of its span needs no new read.
  return block_length_ < kBlockBytes && offset < block_offset_ + kBlockBytes;
}

size_t RecordFile::ReadFromBlock(uint64_t offset) {
  if (!BlockHolds(offset)) Fill(offset);
  size_t start = static_cast<size_t>(offset - block_offset_);
  // The test comes before the subtraction because both are unsigned: past the block's end the
  // difference would wrap to a huge count.
  size_t available = start < block_length_ ? std::min(kRecordSize, block_length_ - start) : 0;
  std::memcpy(buffer_.bytes.data(), block_.data() + start, available);
  return available;
}

const UserRecord& RecordFile::ReadNext() {
  uint64_t offset = static_cast<uint64_t>(next_ - 1) * kRecordSize;
  present_ = read_ahead_ ? ReadFromBlock(offset)
                         : handle_->ReadAt(offset, reinterpret_cast<char*>(buffer_.bytes.data()),
                                           kRecordSize);
  std::memset(buffer_.bytes.data() + present_, 0, kRecordSize - present_);
  ++next_;
  return buffer_;
}

static_assert(sizeof(UserRecord) == kRecordSize, "records lie side by side as in the file");

uint64_t RecordFile::OffsetOf(int64_t n) const {
  if (n < 1) throw RunError(kBadRecordNumber, path_);
  return static_cast<uint64_t>(n - 1) * kRecordSize;
}

bool RecordFile::StillHolds(int64_t n, const UserRecord& record, size_t present) {
  UserRecord now;
  size_t now_present = ReadAgain(n, std::span(&now, 1));
  return now_present == present && std::memcmp(now.bytes.data(), record.bytes.data(), present) == 0;
}

size_t RecordFile::ReadAgain(int64_t first, std::span<UserRecord> records) {
  uint64_t offset = OffsetOf(first);
  char* into = reinterpret_cast<char*>(records.data());
  size_t present = handle_->ReadAt(offset, into, records.size_bytes());
  std::memset(into + present, 0, records.size_bytes() - present);
  for (size_t i = 0; i < records.size(); ++i) {
    size_t start = i * kRecordSize;
    size_t record_present = present > start ? std::min(kRecordSize, present - start) : 0;
    KeepBlockTrue(offset + start, records[i], record_present);
  }
  return present;
}

void RecordFile::WriteAt(int64_t n, const UserRecord& record) {
  WriteRun(n, std::span(&record, 1));
}

void RecordFile::WriteRun(int64_t first, std::span<const UserRecord> records) {
  uint64_t offset = OffsetOf(first);
  // The records that end within the file-size limit are written first, so that the refusal
  // falls on the record that passes it, whole.
  uint64_t limit = handle_->WriteLimit();
  size_t within = offset >= limit ? 0 : static_cast<size_t>((limit - offset) / kRecordSize);
  if (within > 0 && within < records.size()) {
    WriteRun(first, records.first(within));
    WriteRun(first + static_cast<int64_t>(within), records.subspan(within));
    return;
  }
  written_ = true;
  handle_->WriteAt(offset, reinterpret_cast<const char*>(records.data()), records.size_bytes());
  for (size_t i = 0; i < records.size(); ++i)
    KeepBlockTrue(offset + i * kRecordSize, records[i], kRecordSize);
}

void RecordFile::KeepBlockTrue(uint64_t offset, const UserRecord& record, size_t present) {
  if (!block_valid_ || offset >= block_offset_ + kBlockBytes ||
      offset + kRecordSize <= block_offset_)
    return;
  if (present == kRecordSize && offset >= block_offset_ &&
      offset + kRecordSize <= block_offset_ + block_length_) {
    std::memcpy(block_.data() + (offset - block_offset_), record.bytes.data(), kRecordSize);
  } else {
    block_valid_ = false;  // the end of the file has moved within the block
  }
}

void RecordFile::Truncate(uint64_t length) {
  written_ = true;
  block_valid_ = false;
  handle_->Truncate(length);
}

void RecordFile::Close() {
  if (!handle_) return;
  // Taking the handle out first means that a failed flush still leaves this object closed, and a
  // second Close does nothing.
  std::unique_ptr<FileHandle> handle = std::move(handle_);
  block_valid_ = false;
  if (written_) handle->Sync();
  handle->Close();
}

}  // namespace usermaint
