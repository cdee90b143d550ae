#include "base/dry_run_files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/run_error.h"

namespace usermaint {

// One file as the dry run sees it: the real file underneath, and every page the run wrote.
struct DryRunFileSystem::Node {
  static constexpr uint64_t kPage = 4096;

  FileIdentity identity;
  std::unique_ptr<FileHandle> real;  // open for reading; null when unreadable or made in memory
  uint64_t real_size = 0;            // the bytes underneath; the rest reads as zero bytes
  uint64_t size = 0;                 // the file's length as the run has left it
  std::map<uint64_t, std::vector<char>> pages;  // page number -> kPage bytes
  bool taken_whole = false;                     // every page underneath is in `pages`
  uint64_t writes = 0;                          // the run's writes, kept in memory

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
    while (done < n) {
      uint64_t at = offset + done;
      uint64_t page = at / kPage;
      size_t within = static_cast<size_t>(at % kPage);
      if (auto written = pages.find(page); written != pages.end()) {
        size_t part = std::min<size_t>(n - done, kPage - within);
        std::memcpy(buffer + done, written->second.data() + within, part);
        done += part;
        continue;
      }
      // Up to the next written page in one read underneath.
      auto next = pages.upper_bound(page);
      uint64_t end = next == pages.end() ? offset + n : std::min(offset + n, next->first * kPage);
      size_t part = static_cast<size_t>(end - at);
      ReadUnderneath(at, buffer + done, part);
      done += part;
    }
    return n;
  }

  std::vector<char>& Page(uint64_t page) {
    auto it = pages.find(page);
    if (it != pages.end()) return it->second;
    std::vector<char> bytes(kPage);
    // Bytes past the length read as zero bytes, even when they lie underneath: a file the
    // run never shortens can only have them there if the run wrote them.
    uint64_t start = page * kPage;
    if (start < size) Read(start, bytes.data(), kPage);
    return pages.emplace(page, std::move(bytes)).first->second;
  }

  void Write(uint64_t offset, const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
      uint64_t at = offset + done;
      size_t within = static_cast<size_t>(at % kPage);
      size_t part = std::min<size_t>(n - done, kPage - within);
      std::memcpy(Page(at / kPage).data() + within, data + done, part);
      done += part;
    }
    size = std::max(size, offset + n);
    ++writes;
  }

  // Reads what lies underneath whole, into pages, but for the pages the run has written.
  void TakeWhole() {
    if (taken_whole || !real) return;  // a file the run may not read is never read
    taken_whole = true;
    constexpr uint64_t kChunk = 256 * kPage;
    std::vector<char> chunk(kChunk);
    const uint64_t end = std::min(size, real_size);
    for (uint64_t start = 0; start < end; start += kChunk) {
      const uint64_t length = std::min(kChunk, end - start);
      ReadUnderneath(start, chunk.data(), static_cast<size_t>(length));
      for (uint64_t at = 0; at < length; at += kPage) {
        auto [page, made] = pages.try_emplace((start + at) / kPage);
        if (!made) continue;
        page->second.assign(kPage, '\0');
        std::memcpy(page->second.data(), chunk.data() + at,
                    static_cast<size_t>(std::min(kPage, length - at)));
      }
    }
  }

  // The file cut to `length` bytes: what lay past it reads as zero bytes if the file grows
  // again.
  void Truncate(uint64_t length) {
    pages.erase(pages.lower_bound((length + kPage - 1) / kPage), pages.end());
    if (length % kPage != 0)
      if (auto last = pages.find(length / kPage); last != pages.end())
        std::fill(last->second.begin() + static_cast<std::ptrdiff_t>(length % kPage),
                  last->second.end(), '\0');
    real_size = std::min(real_size, length);
    size = length;
    ++writes;
  }

  // The file underneath, as its own stamp tells; the run's writes kept in memory counted on.
  std::optional<FileStamp> Stamp() {
    std::optional<FileStamp> stamp = real ? real->Stamp() : FileStamp{};
    if (stamp) stamp->writes += writes;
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

  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    if (n == 0) return 0;
    if (!can_read_) throw RunError(kPathFileAccessError, path_);  // opened for writing only
    try {
      return node_->Read(offset, buffer, n);
    } catch (const RunError& e) {
      throw RunError(e.number(), path_);  // read underneath through another path
    }
  }

  // A write the memory holding the file's pages cannot take stops the run with error 7 on
  // the file.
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

  void Truncate(uint64_t length) override {
    if (!can_write_) throw RunError(kPathFileAccessError, path_);
    node_->Truncate(length);
  }

  void Sync() override {}
  void Close() override {}
  FileIdentity Identity() override { return node_->identity; }
  bool Created() override { return created_; }
  // The real file's; a file made in memory is the run's own.
  FileOwnership Ownership() override {
    return node_->real ? node_->real->Ownership() : FileOwnership{};
  }
  std::optional<FileStamp> Stamp() override { return node_->Stamp(); }

 private:
  std::shared_ptr<DryRunFileSystem::Node> node_;
  std::string path_;
  bool can_read_;
  bool can_write_;
  bool created_;
};

bool ReadOnly(OpenMode mode) {
  return mode == OpenMode::kReadConfig || mode == OpenMode::kReadOnly;
}

// A mode in which a missing file is an error rather than made.
bool NeverCreates(OpenMode mode) {
  return ReadOnly(mode) || mode == OpenMode::kExistingRecordFile ||
         mode == OpenMode::kExistingJournal;
}

}  // namespace

std::shared_ptr<DryRunFileSystem::Node> DryRunFileSystem::ExistingNode(const std::string& path,
                                                                       const PathFacts& facts,
                                                                       OpenMode mode) {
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
  bool user_file = mode == OpenMode::kRecordFile || mode == OpenMode::kExistingRecordFile;
  if (reading_ == Reading::kUserFilesAtOpen && user_file) {
    try {
      node->TakeWhole();
    } catch (const RunError& e) {
      throw RunError(e.number(), path);
    } catch (const std::bad_alloc&) {
      throw RunError(kOutOfMemory, path);
    }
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
    return std::make_unique<DryRunFile>(ExistingNode(path, facts, mode), path, facts.readable,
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
