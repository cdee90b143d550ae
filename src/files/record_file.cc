#include "files/record_file.h"

#include <algorithm>
#include <cstring>

#include "base/run_error.h"

namespace usermaint {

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

int64_t RecordFile::RecordCount() { return RecordCountForLength(handle_->Size()); }

void RecordFile::Fill(uint64_t offset) {
  block_.resize(kBlockBytes);
  block_offset_ = offset;
  block_length_ = handle_->ReadAt(offset, block_.data(), kBlockBytes);
  block_valid_ = true;
}

bool RecordFile::BlockHolds(uint64_t offset) const {
  if (!block_valid_ || offset < block_offset_) return false;
  if (offset + kRecordSize <= block_offset_ + block_length_) return true;
  // A short block ends at the end of the file: the rest of its span needs no new read.
  return block_length_ < kBlockBytes && offset < block_offset_ + kBlockBytes;
}

size_t RecordFile::ReadFromBlock(uint64_t offset) {
  if (!BlockHolds(offset)) Fill(offset);
  size_t start = static_cast<size_t>(offset - block_offset_);
  size_t available = start < block_length_ ? std::min(kRecordSize, block_length_ - start) : 0;
  std::memcpy(buffer_.bytes.data(), block_.data() + start, available);
  return available;
}

const UserRecord& RecordFile::ReadNext() {
  uint64_t offset = static_cast<uint64_t>(next_ - 1) * kRecordSize;
  held_ = read_ahead_
              ? ReadFromBlock(offset)
              : handle_->ReadAt(offset, reinterpret_cast<char*>(buffer_.bytes.data()), kRecordSize);
  std::memset(buffer_.bytes.data() + held_, 0, kRecordSize - held_);
  ++next_;
  return buffer_;
}

bool RecordFile::StillHolds(int64_t n, const UserRecord& record, size_t held) {
  if (n < 1) throw RunError(kBadRecordNumber, path_);
  uint64_t offset = static_cast<uint64_t>(n - 1) * kRecordSize;
  UserRecord now;
  size_t now_held = handle_->ReadAt(offset, reinterpret_cast<char*>(now.bytes.data()), kRecordSize);
  std::memset(now.bytes.data() + now_held, 0, kRecordSize - now_held);
  KeepBlockTrue(offset, now, now_held);
  return now_held == held && std::memcmp(now.bytes.data(), record.bytes.data(), held) == 0;
}

void RecordFile::WriteAt(int64_t n, const UserRecord& record) {
  if (n < 1) throw RunError(kBadRecordNumber, path_);
  uint64_t offset = static_cast<uint64_t>(n - 1) * kRecordSize;
  written_ = true;
  handle_->WriteAt(offset, reinterpret_cast<const char*>(record.bytes.data()), kRecordSize);
  KeepBlockTrue(offset, record, kRecordSize);
}

void RecordFile::KeepBlockTrue(uint64_t offset, const UserRecord& record, size_t held) {
  if (!block_valid_ || offset >= block_offset_ + kBlockBytes ||
      offset + kRecordSize <= block_offset_)
    return;
  if (held == kRecordSize && offset >= block_offset_ &&
      offset + kRecordSize <= block_offset_ + block_length_) {
    std::memcpy(block_.data() + (offset - block_offset_), record.bytes.data(), kRecordSize);
  } else {
    block_valid_ = false;  // the end of the file has moved within the block
  }
}

void RecordFile::Close() {
  if (!handle_) return;
  std::unique_ptr<FileHandle> handle = std::move(handle_);
  block_valid_ = false;
  if (written_) handle->Sync();
  handle->Close();
}

}  // namespace usermaint
