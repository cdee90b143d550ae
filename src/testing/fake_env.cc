/*
 * Answers file calls from maps keyed by path, where a path is first resolved through its link and
 * then leads to a shared record of bytes, inode, write count and lock. An open handle holds that
 * same record, so handles on one file see each other's changes and keep the bytes after the path
 * is removed or replaced. Opens, reads, writes, removals and renames count themselves and ask the
 * fault hook before they touch the bytes; Inspect and Put do neither. Handles refer back to the
 * file system, so it must outlive them. The running clock stands apart and works out each next
 * reading by calendar arithmetic.
 */
#include "testing/fake_env.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/run_error.h"

namespace usermaint::testing {

ClockReading Day(int year, int month, int day) {
  ClockReading now;
  now.year = year;
  now.month = month;
  now.day = day;
  now.hour = 12;
  return now;
}

// Returns the reading from before the step, so the first call gives the start itself. With a step
// of 150 at 23:59:59.00 the total is 8640050 hundredths: one whole day is carried and the next
// reading is 00:00:00.50 on the following date.
ClockReading RunningClock::Now() {
  ++readings;
  ClockReading reading = now_;
  // Moves on, carrying the hundredths into seconds, minutes, hours and whole days.
  using std::chrono::days;
  using std::chrono::year_month_day;
  // The step must not take this total below zero: the division by kPerDay rounds toward zero and
  // would not borrow a day.
  int64_t hundredths = (((now_.hour * 60LL + now_.minute) * 60 + now_.second) * 100) +
                       now_.hundredths + step_hundredths_;
  constexpr int64_t kPerDay = 24LL * 60 * 60 * 100;
  year_month_day date{std::chrono::year(now_.year),
                      std::chrono::month(static_cast<unsigned>(now_.month)),
                      std::chrono::day(static_cast<unsigned>(now_.day))};
  // Going through sys_days lets the calendar carry month ends, leap days and the year, which
  // adding to the day field would not.
  date = year_month_day{std::chrono::sys_days(date) + days(hundredths / kPerDay)};
  hundredths %= kPerDay;
  now_.year = static_cast<int>(date.year());
  now_.month = static_cast<int>(static_cast<unsigned>(date.month()));
  now_.day = static_cast<int>(static_cast<unsigned>(date.day()));
  now_.hundredths = static_cast<int>(hundredths % 100);
  now_.second = static_cast<int>(hundredths / 100 % 60);
  now_.minute = static_cast<int>(hundredths / 6000 % 60);
  // Needs no remainder by 24, since whole days were taken off above.
  now_.hour = static_cast<int>(hundredths / 360000);
  return reading;
}

class FakeFile : public FileHandle {
 public:
  FakeFile(FakeFileSystem& fs, std::shared_ptr<FakeFileSystem::Stored> stored, std::string path,
           bool can_read, bool can_write, bool created, FileOwnership ownership)
      : fs_(fs),
        stored_(std::move(stored)),
        path_(std::move(path)),
        can_read_(can_read),
        can_write_(can_write),
        created_(created),
        ownership_(ownership) {}

  uint64_t Size() override {
    Check(FakeOp::kSize);
    return stored_->bytes.size();
  }
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    Check(FakeOp::kRead);
    // A read of zero bytes passes even on a handle that may not read.
    if (!can_read_ && n > 0) throw RunError(kPathFileAccessError, path_);
    const std::string& bytes = stored_->bytes;
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end.
    if (offset >= bytes.size()) return 0;
    size_t got = std::min<size_t>(n, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return got;
  }
  uint64_t WriteLimit() override { return fs_.write_limit; }
  void WriteAt(uint64_t offset, const char* data, size_t n) override {
    // Tested on the whole write before it is split, so no part gets in. The refused write still
    // counts as one operation, and a fault set by the hook wins over the disk-full error.
    if (offset + n > fs_.write_limit) {
      Check(FakeOp::kWrite);
      throw RunError(kDiskFull, path_);
    }
    size_t part = fs_.write_part == 0 ? n : fs_.write_part;
    size_t done = 0;
    // With write_part 4, ten bytes go as 4, 4 and 2; a fault on the second part leaves the first
    // four written. The body runs at least once, so an empty write is still counted and still
    // refused on a read-only handle.
    do {
      size_t now = std::min(part, n - done);
      WritePart(offset + done, data + done, now);
      done += now;
    } while (done < n);
  }
  void Append(const char* data, size_t n) override {
    Check(FakeOp::kWrite);
    if (!can_write_) throw RunError(75, path_);
    stored_->bytes.append(data, n);
    ++stored_->writes;
  }
  void Truncate(uint64_t length) override {
    Check(FakeOp::kTruncate);
    if (!can_write_) throw RunError(75, path_);
    stored_->bytes.resize(length, '\0');
    ++stored_->writes;
  }
  // Both kinds of sync reach the hook as kSync, so a fault cannot tell them apart.
  void Sync() override { Check(FakeOp::kSync); }
  void SyncData() override { Check(FakeOp::kSync); }
  // Not an operation a fault can be aimed at: looking at an open file's metadata cannot fail.
  std::optional<FileStamp> Stamp() override {
    // The write count is what makes the stamp differ after a write that leaves the length
    // unchanged.
    return FileStamp{stored_->bytes.size(), 0, 0, stored_->writes};
  }
  void Close() override {
    if (closed_) return;
    // Set before the check, so a close that fails is not tried again: the next call returns
    // quietly. Closing leaves the lock held until Unlock or the destructor.
    closed_ = true;
    Check(FakeOp::kClose);
  }
  FileIdentity Identity() override { return {1, stored_->inode}; }
  bool Created() override { return created_; }
  FileOwnership Ownership() override { return ownership_; }
  ~FakeFile() override { Unlock(); }

  // Lets go of this handle's own lock first, so that it cannot conflict with itself when changing
  // use; a refused call therefore leaves the handle with no lock. A lock held alone refuses both
  // uses and names its holder, while shared holders refuse only kAlone and are not named.
  FileLockResult Lock(LockUse use, unsigned /*seconds*/) override {
    Unlock();
    if (stored_->alone_by != 0) return {.taken = false, .holder = stored_->alone_by};
    if (use == LockUse::kAlone && stored_->sharing > 0) return {.taken = false, .holder = {}};
    held_ = use;
    if (use == LockUse::kAlone)
      stored_->alone_by = kThisProcess;
    else
      ++stored_->sharing;
    return {.taken = true, .holder = {}};
  }
  void Unlock() override {
    // Only a lock this handle took is released, so destroying a handle that was refused leaves
    // another process's lock in place.
    if (!held_) return;
    if (*held_ == LockUse::kAlone)
      stored_->alone_by = 0;
    else
      --stored_->sharing;
    held_.reset();
  }
  void RestrictToOwner() override {
    Check(FakeOp::kWrite);
    ownership_.others_may_read = false;
    ownership_.others_may_write = false;
    // Stored under the path too, so later opens see it; other handles already open keep the
    // ownership they were given.
    fs_.SetOwnership(path_, ownership_);
  }

 private:
  void WritePart(uint64_t offset, const char* data, size_t n) {
    Check(FakeOp::kWrite);
    if (!can_write_) throw RunError(kPathFileAccessError, path_);
    std::string& bytes = stored_->bytes;
    // A write past the end fills the gap with zero bytes: two bytes at offset 20 of a 10-byte file
    // make it 22 long.
    if (bytes.size() < offset + n) bytes.resize(offset + n, '\0');
    std::memcpy(bytes.data() + offset, data, n);
    ++stored_->writes;
  }
  static constexpr uint64_t kThisProcess = 1;
  void Check(FakeOp op) {
    // Counted before the hook is called, so the hook sees the current operation's own number,
    // starting from 1.
    ++fs_.operations;
    if (fs_.fault)
      if (int number = fs_.fault(op, path_)) throw RunError(number, path_);
  }

  FakeFileSystem& fs_;
  std::shared_ptr<FakeFileSystem::Stored> stored_;
  std::string path_;
  bool can_read_;
  bool can_write_;
  bool created_;
  FileOwnership ownership_;
  bool closed_ = false;
  std::optional<LockUse> held_;  // the lock this handle holds
};

// Follows one link only: an alias whose target is itself an alias is not resolved further.
std::string FakeFileSystem::Resolve(const std::string& path) const {
  auto alias = aliases_.find(path);
  return alias == aliases_.end() ? path : alias->second;
}

std::unique_ptr<FileHandle> FakeFileSystem::Open(const std::string& path, OpenMode mode) {
  ++operations;
  if (fault)
    if (int number = fault(FakeOp::kOpen, path)) throw RunError(number, path);
  if (path.empty()) throw RunError(kBadFileNameOrNumber, path);
  if (outside_.count(path)) throw RunError(kPathFileAccessError, path);
  // Looks at the name as given, so a link blocks a new file even when its target does not exist.
  if (mode == OpenMode::kNewFile &&
      (aliases_.count(path) || files_.count(path) || directories_.count(path)))
    throw RunError(kFileAlreadyExists, path);
  std::string real = Resolve(path);
  if (directories_.count(real)) throw RunError(kPathFileAccessError, path);
  bool read_only = mode == OpenMode::kReadOnly;
  auto it = files_.find(real);
  bool created = false;
  if (it == files_.end()) {
    if (read_only || mode == OpenMode::kExistingRecordFile || mode == OpenMode::kExistingJournal)
      throw RunError(kFileNotFound, path);
    if (auto refused = create_errors_.find(real); refused != create_errors_.end())
      throw RunError(refused->second, path);
    it = files_.emplace(real, std::make_shared<Stored>(Stored{"", next_inode_++})).first;
    created = true;
  }
  FileOwnership ownership;
  if (auto owned = ownership_.find(real); owned != ownership_.end()) ownership = owned->second;
  Access access{true, true};
  if (auto granted = access_.find(real); granted != access_.end()) access = granted->second;
  // Read-only opens need read access; the other modes need just one of the two, and the handle is
  // then limited to what was granted. A file set readable but not writable opens as kRecordFile,
  // and its writes fail later.
  if (read_only ? !access.readable : !access.readable && !access.writable)
    throw RunError(kPathFileAccessError, path);
  return std::make_unique<FakeFile>(*this, it->second, path, access.readable,
                                    access.writable && !read_only, created, ownership);
}

std::unique_ptr<FileHandle> FakeFileSystem::OpenTemporary() {
  ++operations;
  if (fault)
    if (int number = fault(FakeOp::kOpen, kTemporaryPath)) throw RunError(number, kTemporaryPath);
  ++temporaries;
  // The record is not entered in files_, so it goes away with the handle, yet it draws its own
  // inode and cannot be taken for a named file.
  return std::make_unique<FakeFile>(*this, std::make_shared<Stored>(Stored{"", next_inode_++}),
                                    kTemporaryPath, true, true, true, FileOwnership{});
}

bool FakeFileSystem::RemoveEmptyFile(const std::string& path, FileIdentity identity) {
  if (outside_.count(path)) return false;
  auto it = files_.find(Resolve(path));
  // These refusals come before the count and the hook, so a file that is not removable costs no
  // operation and cannot raise a fault.
  if (it == files_.end() || !it->second->bytes.empty() ||
      FileIdentity{1, it->second->inode} != identity)
    return false;
  ++operations;
  if (fault)
    if (int number = fault(FakeOp::kRemove, path)) throw RunError(number, path);
  files_.erase(it);
  return true;
}

void FakeFileSystem::Rename(const std::string& from, const std::string& to) {
  ++operations;
  if (fault)
    if (int number = fault(FakeOp::kRename, to)) throw RunError(number, to);
  auto it = files_.find(from);
  if (aliases_.count(from) || it == files_.end()) throw RunError(kFileNotFound, to);
  if (directories_.count(to)) throw RunError(kPathFileAccessError, to);
  // Keeps the record alive across the erase, which invalidates `it`. Access and ownership settings
  // belong to the paths and do not move with the file.
  std::shared_ptr<Stored> moved = it->second;
  files_.erase(it);
  aliases_.erase(to);  // a link at `to` is replaced, not followed
  files_[to] = std::move(moved);
}

PathFacts FakeFileSystem::Inspect(const std::string& path) {
  PathFacts facts;
  if (path.empty()) {
    facts.lookup_error = kBadFileNameOrNumber;
    return facts;
  }
  if (outside_.count(path)) {
    facts.lookup_error = kPathFileAccessError;
    facts.outside = true;
    return facts;
  }
  std::string real = Resolve(path);
  if (directories_.count(real)) {
    facts.exists = true;
    // Files use 1 as the first part of their identity, so a directory's identity cannot equal a
    // file's.
    facts.identity = {2, std::hash<std::string>()(real)};
    return facts;
  }
  auto it = files_.find(real);
  if (it == files_.end()) {
    // Built from the resolved path, so a link and its target report the same place for a file yet
    // to be made.
    facts.created_at = "/" + real;
    if (auto refused = create_errors_.find(real); refused != create_errors_.end())
      facts.create_error = refused->second;
    return facts;
  }
  Access access{true, true};
  if (auto granted = access_.find(real); granted != access_.end()) access = granted->second;
  facts.exists = true;
  facts.regular = true;
  facts.size = it->second->bytes.size();
  facts.identity = {1, it->second->inode};
  facts.readable = access.readable;
  facts.writable = access.writable;
  return facts;
}

void FakeFileSystem::Put(const std::string& path, std::string bytes) {
  std::string real = Resolve(path);
  auto it = files_.find(real);
  if (it == files_.end())
    files_.emplace(real, std::make_shared<Stored>(Stored{std::move(bytes), next_inode_++}));
  else {
    // Changes the record in place: the inode stays and open handles see the new bytes, unlike
    // Replace.
    it->second->bytes = std::move(bytes);
    ++it->second->writes;
  }
}

void FakeFileSystem::Replace(const std::string& path, std::string bytes) {
  // The new record also starts with no lock and a write count of zero.
  files_[Resolve(path)] = std::make_shared<Stored>(Stored{std::move(bytes), next_inode_++});
}

bool FakeFileSystem::Exists(const std::string& path) const {
  return files_.count(Resolve(path)) > 0;
}

const std::string& FakeFileSystem::Get(const std::string& path) const {
  // The path must name a file, or `at` throws std::out_of_range. The reference shows later changes
  // to that file and must not be used once its record is gone.
  return files_.at(Resolve(path))->bytes;
}

}  // namespace usermaint::testing
