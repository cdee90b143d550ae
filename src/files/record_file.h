// A user file opened for record-by-record reading and writing in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "files/user_record.h"

namespace usermaint {

// The number of records a pass visits in a file of `length` bytes: length / 128 rounded to
// the nearest whole number, halves to the even one.
int64_t RecordCountForLength(uint64_t length);

class RecordFile {
 public:
  // Opens the file for reading and writing; a missing file is created empty first.
  static RecordFile Open(FileSystem& files, const std::string& path);
  // Opens an existing file for reading alone; a missing file is error 53.
  static RecordFile OpenToRead(FileSystem& files, const std::string& path);
  // Opens an existing file for reading and writing, never creating it: a missing file is
  // error 53.
  static RecordFile OpenExisting(FileSystem& files, const std::string& path);

  RecordFile(RecordFile&&) = default;
  RecordFile& operator=(RecordFile&&) = default;
  // A file still open when an error ends its pass is released without a flush: after a
  // failure nothing more is done to the files.
  ~RecordFile() = default;

  const std::string& path() const { return path_; }
  // Which file this is; asked of the file once.
  FileIdentity Identity() {
    if (!identity_) identity_ = handle_->Identity();
    return *identity_;
  }

  // Reads each record straight from the file instead of in blocks ahead: for a file that
  // the run also writes through another handle (a log that is also a user file).
  void DisableReadAhead() {
    read_ahead_ = false;
    block_valid_ = false;
  }

  // Records that a pass visits, from the file's length now.
  int64_t RecordCount();
  // The file's length in bytes now.
  uint64_t Length() { return handle_->Size(); }

  // Reads the record at the next-record number and moves on by one. Bytes that lie past the
  // end of the file read as zero bytes.
  const UserRecord& ReadNext();
  // Reads the record at the next-record number as ReadNext does, and gives its 128 bytes
  // where they lie when the read-ahead block holds it whole (in the record buffer
  // otherwise): valid until the next read or write through the file.
  const unsigned char* ReadNextInPlace() {
    uint64_t offset = static_cast<uint64_t>(next_ - 1) * kRecordSize;
    if (!read_ahead_ || !block_valid_ || offset < block_offset_ ||
        offset + kRecordSize > block_offset_ + block_length_)
      return ReadNext().bytes.data();
    present_ = kRecordSize;
    ++next_;
    return reinterpret_cast<const unsigned char*>(block_.data() + (offset - block_offset_));
  }
  // Whether the open made the file: the path named nothing before.
  bool Created() { return handle_->Created(); }
  // How many bytes of the last record read are present in the file: 128, or fewer for a partial
  // last record (or one past the end), which a write lengthens.
  size_t Present() const { return present_; }
  // Whether records are read in blocks ahead (see DisableReadAhead).
  bool ReadsAhead() const { return read_ahead_; }
  // The records a read-ahead block holds.
  static constexpr int64_t kBlockRecords = 64 * 1024 / kRecordSize;

  // Whether record n (1-based), read again straight from the file in one read, still holds
  // `record` as its first `present` bytes, the file holding no more of it than that: for a
  // record about to be changed, which the board may have rewritten since it was read. The
  // read-ahead block takes the fresh bytes; the next-record number stays as it is.
  bool StillHolds(int64_t n, const UserRecord& record, size_t present);

  // Reads the records from record `first` (1-based) on again, straight from the file in one
  // read, into `records`, and returns how many of their bytes the file holds: fewer than
  // all of them only at the end of the file, the bytes past it read as zero bytes. The
  // read-ahead block takes the fresh bytes; the next-record number stays as it is.
  size_t ReadAgain(int64_t first, std::span<UserRecord> records);

  // Writes the record as record n (1-based) at once, in one 128-byte write. A write over a
  // partial last record or at the end extends the file. The next-record number stays as it
  // is: a pass writes the records it decided on behind the records it reads.
  void WriteAt(int64_t n, const UserRecord& record);

  // Writes `records` as the records from record `first` (1-based) on at once, their bytes
  // in one write (continued where the system cut it short; see FileHandle::WriteAt); one
  // that would pass the file-size limit writes the records within it first, and the rest
  // is refused. The next-record number stays as it is.
  void WriteRun(int64_t first, std::span<const UserRecord> records);

  // Cuts the file to `length` bytes.
  void Truncate(uint64_t length);

  // The file's stamp now (see FileHandle::Stamp).
  std::optional<FileStamp> Stamp() { return handle_->Stamp(); }

  // Flushes the file to stable storage, when a record was written through it, and closes it:
  // a file only read holds nothing of the run's to flush. Closing a closed file does nothing.
  void Close();

 private:
  RecordFile(std::unique_ptr<FileHandle> handle, std::string path);
  // Where record n (1-based) begins; a record number below 1 is error 63.
  uint64_t OffsetOf(int64_t n) const;
  void Fill(uint64_t offset);
  bool BlockHolds(uint64_t offset) const;
  // Copies the record at offset from the block (read first when needed); returns the bytes
  // the file has of it.
  size_t ReadFromBlock(uint64_t offset);
  // Keeps the read-ahead block true to the file after `present` bytes of `record` were read
  // straight from the file at offset, or written there.
  void KeepBlockTrue(uint64_t offset, const UserRecord& record, size_t present);

  static constexpr size_t kBlockBytes = kBlockRecords * kRecordSize;

  std::unique_ptr<FileHandle> handle_;
  std::string path_;
  std::optional<FileIdentity> identity_;
  int64_t next_ = 1;
  UserRecord buffer_;
  size_t present_ = 0;
  // Records read ahead: bytes [block_offset_, block_offset_ + block_length_) of the file.
  std::vector<char> block_;
  uint64_t block_offset_ = 0;
  size_t block_length_ = 0;
  bool block_valid_ = false;
  bool read_ahead_ = true;
  bool written_ = false;  // whether a record was written through this handle
};

}  // namespace usermaint
