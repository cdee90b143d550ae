#include "base/dry_run_files.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "base/run_error.h"

namespace usermaint {

// One file as the dry run sees it: the real file underneath, and the bytes the run wrote
// to it, as runs of adjacent bytes (extents) by where they start. Nothing else of the file is
// kept: what the run did not write is read underneath each time it is asked for.
//
// The extents lie side by side in one sorted deque, neither overlapping nor adjoining unless
// one is too long to grow, each with its bytes in one exact allocation: a run of records the
// run writes costs its bytes and a few dozen bytes more, whatever the number of extents. The
// run writes its files front to back, so an extent is nearly always added or grown at the
// end, or next to it.
struct DryRunFileSystem::Node {
  // A write adjacent to an extent this long starts an extent of its own, so that lengthening
  // one never copies more than this.
  static constexpr uint64_t kLongestGrown = 1 << 20;

  struct Extent {
    uint64_t start;
    std::vector<char> bytes;
    uint64_t End() const { return start + bytes.size(); }
  };
  using Extents = std::deque<Extent>;

  FileIdentity identity;
  std::unique_ptr<FileHandle> real;  // open for reading; null when unreadable or made in memory
  uint64_t real_size = 0;            // the bytes underneath; the rest reads as zero bytes
  uint64_t size = 0;                 // the file's length as the run has left it
  Extents written;                   // the bytes the run wrote, by where they start
  uint64_t writes = 0;               // the run's writes, kept in memory

  // The first extent that starts past `at`.
  Extents::iterator StartingPast(uint64_t at) {
    return std::upper_bound(written.begin(), written.end(), at,
                            [](uint64_t a, const Extent& e) { return a < e.start; });
  }

  // The bytes [offset, offset + n) as they are underneath, zero bytes past its end.
  void ReadUnderneath(uint64_t offset, char* buffer, size_t n) {
    size_t got = 0;
    if (real && offset < real_size) {
      size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, real_size - offset));
      while (got < wanted) {
        size_t part = real->ReadAt(offset + got, buffer + got, wanted - got);
        if (part == 0) break;  // shorter than it was: the rest reads as zero bytes
        got += part;
      }
    }
    std::memset(buffer + got, 0, n - got);
  }

  size_t Read(uint64_t offset, char* buffer, size_t n) {
    if (offset >= size) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
    size_t done = 0;
    auto next = StartingPast(offset);
    if (next != written.begin() && std::prev(next)->End() > offset) --next;
    while (done < n) {
      const uint64_t at = offset + done;
      if (next != written.end() && next->start <= at) {
        size_t part = static_cast<size_t>(std::min<uint64_t>(n - done, next->End() - at));
        std::memcpy(buffer + done, next->bytes.data() + (at - next->start), part);
        done += part;
        ++next;
        continue;
      }
      // Up to the next extent in one read underneath.
      const uint64_t end = next == written.end() ? offset + n : std::min(offset + n, next->start);
      const size_t part = static_cast<size_t>(end - at);
      ReadUnderneath(at, buffer + done, part);
      done += part;
    }
    return n;
  }

  void Write(uint64_t offset, const char* data, size_t n) {
    if (n > 0) Keep(offset, data, n);
    size = std::max(size, offset + n);
    ++writes;
  }

  // Keeps the n bytes at offset, in one extent with those they overlap or adjoin.
  void Keep(uint64_t offset, const char* data, size_t n) {
    const uint64_t end = offset + n;
    auto first = StartingPast(offset);
    if (first != written.begin() && std::prev(first)->End() >= offset) --first;
    auto last = StartingPast(end);  // past the last extent that overlaps or adjoins
    if (first != last && std::next(first) == last && first->start <= offset &&
        (first->End() > offset || first->bytes.size() < kLongestGrown)) {
      // Within or right after one extent: it grows in place, by at least an eighth.
      std::vector<char>& bytes = first->bytes;
      const size_t needed = static_cast<size_t>(std::max(first->End(), end) - first->start);
      if (needed > bytes.capacity()) bytes.reserve(needed + needed / 8);
      if (needed > bytes.size()) bytes.resize(needed);
      std::memcpy(bytes.data() + (offset - first->start), data, n);
      return;
    }
    // A long extent that the write only adjoins is left as it is.
    if (first != last && first->start < offset && first->End() == offset) ++first;
    // A new extent over the union of the write and the extents it overlaps or adjoins.
    uint64_t start = offset;
    uint64_t stop = end;
    for (auto it = first; it != last; ++it) {
      start = std::min(start, it->start);
      stop = std::max(stop, it->End());
    }
    std::vector<char> bytes(static_cast<size_t>(stop - start));
    for (auto it = first; it != last; ++it)
      std::memcpy(bytes.data() + (it->start - start), it->bytes.data(), it->bytes.size());
    std::memcpy(bytes.data() + (offset - start), data, n);
    if (first == last) {
      written.insert(first, Extent{start, std::move(bytes)});
    } else {
      *first = Extent{start, std::move(bytes)};
      written.erase(std::next(first), last);
    }
  }

  // The file cut to `length` bytes: what lay past it reads as zero bytes if the file grows
  // again.
  void Truncate(uint64_t length) {
    while (!written.empty() && written.back().start >= length) written.pop_back();
    if (!written.empty() && written.back().End() > length) {
      written.back().bytes.resize(static_cast<size_t>(length - written.back().start));
      written.back().bytes.shrink_to_fit();
    }
    real_size = std::min(real_size, length);
    size = length;
    ++writes;
  }

  // The file underneath, as its own stamp tells, with the length as the run has left it and
  // the run's writes kept in memory counted on.
  std::optional<FileStamp> Stamp() {
    std::optional<FileStamp> stamp = real ? real->Stamp() : FileStamp{};
    if (!stamp) return stamp;
    stamp->size = size;
    stamp->writes += writes;
    return stamp;
  }
};

namespace {

// One open of a file in a dry run, with the access the real open would have been granted.
class DryRunFile : public FileHandle {
 public:
  DryRunFile(std::shared_ptr<DryRunFileSystem::Node> node, std::string path, bool can_read,
             bool can_write, bool created = false)
      : node_(std::move(node)),
        path_(std::move(path)),
        can_read_(can_read),
        can_write_(can_write),
        created_(created) {}

  uint64_t Size() override { return node_->size; }
  // A dry run writes nothing to disk: no file-size limit is met.
  uint64_t WriteLimit() override { return UINT64_MAX; }

  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    if (n == 0) return 0;
    if (!can_read_) throw RunError(kPathFileAccessError, path_);  // opened for writing only
    try {
      return node_->Read(offset, buffer, n);
    } catch (const RunError& e) {
      throw RunError(e.number(), path_);  // read underneath through another path
    } catch (const std::bad_alloc&) {
      throw RunError(kOutOfMemory, path_);
    }
  }

  // A write the memory holding the file's written bytes cannot take stops the run with
  // error 7 on the file; so does memory running out while the file is read.
  void WriteAt(uint64_t offset, const char* data, size_t n) override {
    if (!can_write_) throw RunError(kPathFileAccessError, path_);  // opened for reading only
    try {
      node_->Write(offset, data, n);
    } catch (const RunError& e) {
      throw RunError(e.number(), path_);
    } catch (const std::bad_alloc&) {
      throw RunError(kOutOfMemory, path_);
    }
  }

  // The end as the run has left it: the run's own appends are the only ones in memory.
  void Append(const char* data, size_t n) override { WriteAt(node_->size, data, n); }

  void Truncate(uint64_t length) override {
    if (!can_write_) throw RunError(kPathFileAccessError, path_);
    node_->Truncate(length);
  }

  void Sync() override {}
  void SyncData() override {}
  void Close() override {}
  FileIdentity Identity() override { return node_->identity; }
  bool Created() override { return created_; }
  // The real file's; a file made in memory is the run's own.
  FileOwnership Ownership() override {
    return node_->real ? node_->real->Ownership() : FileOwnership{};
  }
  std::optional<FileStamp> Stamp() override { return node_->Stamp(); }
  // The real file's lock, so that a dry run meets another run as a real one would, held
  // until this handle lets it go or ends; a file made in memory is the run's alone.
  FileLockResult Lock(LockUse use, unsigned seconds) override {
    if (!node_->real) return {.taken = true, .holder = {}};
    FileLockResult lock = node_->real->Lock(use, seconds);
    locked_ = lock.taken;
    return lock;
  }
  void Unlock() override {
    if (locked_) node_->real->Unlock();
    locked_ = false;
  }
  ~DryRunFile() override { Unlock(); }
  // A dry run changes nothing of the real file.
  void RestrictToOwner() override {}

 private:
  std::shared_ptr<DryRunFileSystem::Node> node_;
  std::string path_;
  bool can_read_;
  bool can_write_;
  bool created_;
  bool locked_ = false;  // this handle holds the real file's lock
};

bool ReadOnly(OpenMode mode) { return mode == OpenMode::kReadOnly; }

// A mode in which a missing file is an error rather than made.
bool NeverCreates(OpenMode mode) {
  return ReadOnly(mode) || mode == OpenMode::kExistingRecordFile ||
         mode == OpenMode::kExistingJournal;
}

}  // namespace

std::shared_ptr<DryRunFileSystem::Node> DryRunFileSystem::ExistingNode(const std::string& path,
                                                                       const PathFacts& facts) {
  auto key = std::make_pair(facts.identity.device, facts.identity.inode);
  std::shared_ptr<Node> node;
  if (auto it = existing_.find(key); it != existing_.end()) {
    node = it->second;
  } else {
    node = std::make_shared<Node>();
    node->identity = facts.identity;
    node->real_size = facts.size;
    if (facts.readable) {
      node->real = real_.Open(path, OpenMode::kReadOnly);
      node->real_size = node->real->Size();
    }
    node->size = node->real_size;
    existing_.emplace(key, node);
  }
  return node;
}

std::shared_ptr<DryRunFileSystem::Node> DryRunFileSystem::CreatedNode(
    const PathFacts& facts) const {
  if (facts.created_at.empty()) return nullptr;
  auto it = created_.find(facts.created_at);
  return it == created_.end() ? nullptr : it->second;
}

std::unique_ptr<FileHandle> DryRunFileSystem::Open(const std::string& path, OpenMode mode) {
  PathFacts facts = real_.Inspect(path);
  if (!facts.unsafe_through.empty()) throw UnsafePathError(path, facts.unsafe_through);
  if (facts.lookup_error) throw RunError(facts.lookup_error, path);
  bool read_only = ReadOnly(mode);
  if (mode == OpenMode::kNewFile && (facts.exists || CreatedNode(facts)))
    throw RunError(kFileAlreadyExists, path);
  if (facts.exists) {
    // A directory, a device or a pipe is no file of the run.
    if (!facts.regular) throw RunError(kPathFileAccessError, path);
    // Reading and writing falls back to whichever of the two is granted, as a real open does.
    if (read_only ? !facts.readable : !facts.readable && !facts.writable)
      throw RunError(kPathFileAccessError, path);
    return std::make_unique<DryRunFile>(ExistingNode(path, facts), path, facts.readable,
                                        facts.writable && !read_only);
  }
  if (std::shared_ptr<Node> made = CreatedNode(facts))
    return std::make_unique<DryRunFile>(made, path, true, !read_only);
  if (NeverCreates(mode)) throw RunError(kFileNotFound, path);
  if (facts.create_error) throw RunError(facts.create_error, path);
  auto node = std::make_shared<Node>();
  node->identity = {kInMemoryDevice, ++files_made_};
  created_.emplace(facts.created_at, node);
  return std::make_unique<DryRunFile>(node, path, true, true, true);
}

PathFacts DryRunFileSystem::Inspect(const std::string& path) {
  PathFacts facts = real_.Inspect(path);
  if (facts.lookup_error) return facts;
  if (facts.exists) {
    auto it = existing_.find({facts.identity.device, facts.identity.inode});
    if (it != existing_.end()) facts.size = it->second->size;
    return facts;
  }
  if (std::shared_ptr<Node> made = CreatedNode(facts)) {
    facts.exists = true;
    facts.regular = true;
    facts.size = made->size;
    facts.identity = made->identity;
    facts.readable = true;
    facts.writable = true;
    facts.create_error = 0;
  }
  return facts;
}

void DryRunFileSystem::Rename(const std::string& /*from*/, const std::string& to) {
  throw RunError(kPathFileAccessError, to);
}

bool DryRunFileSystem::RemoveEmptyFile(const std::string& path, FileIdentity identity) {
  // What the real removal would find, and nothing removed.
  PathFacts facts = Inspect(path);
  return facts.exists && facts.regular && facts.size == 0 && facts.identity == identity;
}

}  // namespace usermaint
