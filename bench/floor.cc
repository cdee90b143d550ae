// floor: the least work a maintenance run of a board can do, as a yardstick.
//
//   floor [--read-only | --no-reread | --coalesced] PLAN
//
// Run in the board's directory. PLAN (made by bench/plan.py from one real run and one dry
// run of the same board) lists, in the run's order, what the run did to its files, with the
// record writes taken from the dry run's list of changed records. The floor does exactly
// that work and nothing else:
//
// - every user file (the main and the conference user files) is read once, from start to
//   end, in blocks of the run's read size, block by block as the run's passes reach them;
// - every changed record is read again with one 128-byte pread and written with one
//   128-byte pwrite, in the run's order (the fresh-read floor);
// - every other file operation of the run is made as the run made it: the opens and
//   closes, the log's lines and the undo journal's entries (the same number of bytes in the
//   same calls), the room claimed for them, and every flush (fsync, fdatasync) of every
//   file at the same point among the writes.
//
// With --coalesced (the coalesced floor) each run of adjacent changed records (records one
// after another in the plan, in one file, adjacent, nothing else between them, none of them
// but the first lengthening the file) is read again with one pread and written with one
// pwrite of the run's own bytes; everything else is as above.
//
// Nothing is decided: there is no name look-up, no date, no screen. With --no-reread the
// record's pread is left out, so that the two floors side by side show what the re-reads
// cost. With --read-only the floor only reads: each user file once, block by block, and
// the files the run opened for reading alone ("config.dat"); nothing is written, created
// or flushed. Exit status 0 on success, 1 on any failure, 2 on a bad command line.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 128;
constexpr std::string_view kMagic = "usermaint bench plan 1\n";

// One operation of the plan, as bench/plan.py packs it: five little-endian numbers.
enum Op : std::int32_t {
  kOpen = 1,            // a: path index, b: open flags
  kClose = 2,           //
  kRead = 3,            // a: bytes
  kPread = 4,           // a: bytes, b: offset
  kWrite = 5,           // a: bytes
  kPwrite = 6,          // a: bytes, b: offset
  kRecord = 7,          // a: record number, from 1
  kFsync = 8,           //
  kFdatasync = 9,       //
  kSyncFileRange = 10,  // a: offset, b: bytes, c: flags
  kFallocate = 11,      // a: mode, b: offset, c: length
  kFtruncate = 12,      // a: length
  kSetFlags = 13,       // a: flags (fcntl F_SETFL)
};

struct Event {
  std::int32_t op;
  std::int32_t fd;  // the run's descriptor; the floor keeps its own beside it
  std::int64_t a, b, c;
};
static_assert(sizeof(Event) == 32);

struct Plan {
  std::size_t block = 65536;
  std::vector<std::string> paths;
  std::set<std::int64_t> user_files;  // path indexes
  const char* events = nullptr;       // `count` packed events, mapped from the file
  std::size_t count = 0;

  Event At(std::size_t i) const {
    Event e;
    std::memcpy(&e, events + i * sizeof(Event), sizeof(Event));
    return e;
  }
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void BadPlan(const std::string& why) {
  std::fprintf(stderr, "floor: bad plan: %s\n", why.c_str());
  std::exit(1);
}

// The header's lines ("block N", "path I PATH", "user I", "events N"), then the events,
// mapped in place.
Plan LoadPlan(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(path);
  std::string head(1 << 16, '\0');
  ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got < 0) Fail(path);
  head.resize(static_cast<std::size_t>(got));
  if (!head.starts_with(kMagic)) BadPlan("no plan header");
  Plan plan;
  std::size_t at = kMagic.size();
  for (;;) {
    std::size_t end = head.find('\n', at);
    if (end == std::string::npos) BadPlan("no events line in the header's first 64 KiB");
    const std::string line = head.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "block") {
      plan.block = std::strtoull(rest.c_str(), nullptr, 10);
      if (plan.block < kRecordSize) BadPlan("block below a record");
    } else if (word == "path") {
      const std::size_t gap = rest.find(' ');
      if (gap == std::string::npos) BadPlan(line);
      if (std::strtoull(rest.c_str(), nullptr, 10) != plan.paths.size()) BadPlan(line);
      plan.paths.push_back(rest.substr(gap + 1));
    } else if (word == "user") {
      plan.user_files.insert(std::strtoll(rest.c_str(), nullptr, 10));
    } else if (word == "events") {
      plan.count = std::strtoull(rest.c_str(), nullptr, 10);
      break;
    } else {
      BadPlan(line);
    }
  }
  // The events are used where the file's pages lie, without a copy: loading the plan of
  // the full board's first run costs the floor well under a millisecond.
  struct stat st {};
  if (fstat(fd, &st) != 0) Fail(path);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size - at != plan.count * sizeof(Event)) BadPlan("events cut short or followed by more");
  if (plan.count > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) Fail(path);
    plan.events = static_cast<const char*>(mapped) + at;
  }
  ::close(fd);
  return plan;
}

enum class Mode { kWrite, kNoReread, kReadOnly, kCoalesced };

// One of the run's descriptors, as the floor holds it.
struct Handle {
  int fd = -1;
  std::string path;
  bool user_file = false;
  bool reads = false;  // the first open of a user file: it reads the file through
  off_t read_to = 0;   // how far it has read
  off_t size = 0;      // the file's length, as opened and as the floor's writes made it
};

class Floor {
 public:
  Floor(const Plan& plan, Mode mode)
      : plan_(plan), mode_(mode), block_(plan.block), record_(kRecordSize, ' ') {
    std::size_t longest = kRecordSize;
    for (std::size_t i = 0; i < plan.count; ++i) {
      const Event e = plan.At(i);
      if (e.op == kRead || e.op == kPread || e.op == kWrite || e.op == kPwrite) {
        longest = std::max(longest, static_cast<std::size_t>(e.a));
      }
    }
    bytes_.assign(longest, ' ');
    std::int32_t top = 0;
    for (std::size_t i = 0; i < plan.count; ++i) top = std::max(top, plan.At(i).fd);
    handles_.resize(static_cast<std::size_t>(top) + 1);
  }

  void Run() {
    for (std::size_t i = 0; i < plan_.count; ++i) {
      const Event e = plan_.At(i);
      if (mode_ == Mode::kCoalesced && e.op == kRecord) {
        i = RecordRun(i) - 1;
      } else {
        Do(e);
      }
    }
    // Whatever the run left to its exit to close.
    for (std::size_t fd = 0; fd < handles_.size(); ++fd) {
      if (handles_[fd].fd >= 0) Close(static_cast<std::int32_t>(fd));
    }
  }

 private:
  bool Writes() const { return mode_ != Mode::kReadOnly; }

  bool IsOpen(std::int32_t fd) const {
    return fd >= 0 && handles_[static_cast<std::size_t>(fd)].fd >= 0;
  }

  Handle& At(std::int32_t fd) {
    if (!IsOpen(fd)) BadPlan("descriptor " + std::to_string(fd) + " not open");
    return handles_[static_cast<std::size_t>(fd)];
  }

  // Reads the handle's file on, a block at a time, until it holds `until` (or the end).
  void ReadOn(Handle& h, off_t until) {
    while (h.read_to < until) {
      ssize_t got = ::pread(h.fd, block_.data(), block_.size(), h.read_to);
      if (got < 0) Fail(h.path);
      if (got == 0) return;
      h.read_to += got;
    }
  }

  void Open(const Event& e) {
    if (e.a < 0 || static_cast<std::size_t>(e.a) >= plan_.paths.size()) BadPlan("path index");
    if (e.fd < 0 || IsOpen(e.fd)) BadPlan("descriptor " + std::to_string(e.fd) + " open twice");
    Handle h;
    h.path = plan_.paths[static_cast<std::size_t>(e.a)];
    h.user_file = plan_.user_files.contains(e.a);
    const int flags = static_cast<int>(e.b);
    const bool read_alone = (flags & O_ACCMODE) == O_RDONLY;
    // Read alone, nothing but user files and files the run only read are opened.
    if (!Writes() && !h.user_file && !read_alone) return;
    h.fd = ::open(h.path.c_str(), Writes() || read_alone ? flags : (flags & ~O_CREAT), 0644);
    if (h.fd < 0) Fail(h.path);
    h.reads = h.user_file && read_through_.insert(h.path).second;
    struct stat st {};
    if (h.user_file && ::fstat(h.fd, &st) != 0) Fail(h.path);
    h.size = st.st_size;
    handles_[static_cast<std::size_t>(e.fd)] = h;
  }

  void Close(std::int32_t fd) {
    Handle& h = At(fd);
    if (h.reads) ReadOn(h, INT64_MAX);
    if (::close(h.fd) != 0) Fail(h.path);
    h = Handle{};
  }

  void Record(Handle& h, std::int64_t number) {
    const off_t at = static_cast<off_t>((number - 1) * static_cast<std::int64_t>(kRecordSize));
    if (h.reads) ReadOn(h, at + static_cast<off_t>(kRecordSize));
    if (mode_ == Mode::kWrite &&
        ::pread(h.fd, record_.data(), kRecordSize, at) != static_cast<ssize_t>(kRecordSize)) {
      Fail(h.path);
    }
    if (::pwrite(h.fd, record_.data(), kRecordSize, at) != static_cast<ssize_t>(kRecordSize)) {
      Fail(h.path);
    }
    h.size = std::max(h.size, at + static_cast<off_t>(kRecordSize));
  }

  // The run of adjacent records that begins with event `first`, read again in one pread and
  // written in one pwrite; returns the event after it.
  std::size_t RecordRun(std::size_t first) {
    const Event e = plan_.At(first);
    Handle& h = At(e.fd);
    const auto offset_of = [](std::int64_t number) {
      return static_cast<off_t>((number - 1) * static_cast<std::int64_t>(kRecordSize));
    };
    std::size_t end = first + 1;
    std::int64_t last = e.a;
    while (end < plan_.count) {
      const Event next = plan_.At(end);
      if (next.op != kRecord || next.fd != e.fd || next.a != last + 1 ||
          offset_of(next.a) + static_cast<off_t>(kRecordSize) > h.size)
        break;
      last = next.a;
      ++end;
    }
    const off_t at = offset_of(e.a);
    const std::size_t n = static_cast<std::size_t>(last - e.a + 1) * kRecordSize;
    if (h.reads) ReadOn(h, at + static_cast<off_t>(n));
    if (run_.size() < n) run_.assign(n, ' ');
    const ssize_t got = ::pread(h.fd, run_.data(), n, at);
    if (got < 0 || (got != static_cast<ssize_t>(n) && end - first > 1)) Fail(h.path);
    if (::pwrite(h.fd, run_.data(), n, at) != static_cast<ssize_t>(n)) Fail(h.path);
    h.size = std::max(h.size, at + static_cast<off_t>(n));
    return end;
  }

  void Do(const Event& e) {
    if (e.op == kOpen) return Open(e);
    // Read alone, the operations on files left unopened fall away with them.
    if (!Writes() && !IsOpen(e.fd)) return;
    if (e.op == kClose) return Close(e.fd);
    Handle& h = At(e.fd);
    const auto n = static_cast<std::size_t>(e.a);
    switch (e.op) {
      case kRead:
      case kPread:
        // A user file is read once, through its blocks; the run's own reads of it are not
        // made again.
        if (h.user_file) return;
        if ((e.op == kRead ? ::read(h.fd, bytes_.data(), n)
                           : ::pread(h.fd, bytes_.data(), n, static_cast<off_t>(e.b))) < 0) {
          Fail(h.path);
        }
        return;
      default:
        break;
    }
    if (!Writes()) return;
    switch (e.op) {
      case kRecord:
        return Record(h, e.a);
      case kWrite:
        if (::write(h.fd, bytes_.data(), n) != static_cast<ssize_t>(n)) Fail(h.path);
        return;
      case kPwrite:
        if (::pwrite(h.fd, bytes_.data(), n, static_cast<off_t>(e.b)) != static_cast<ssize_t>(n)) {
          Fail(h.path);
        }
        return;
      case kFsync:
        if (::fsync(h.fd) != 0) Fail(h.path);
        return;
      case kFdatasync:
        if (::fdatasync(h.fd) != 0) Fail(h.path);
        return;
      case kSyncFileRange:
        if (::sync_file_range(h.fd, e.a, e.b, static_cast<unsigned>(e.c)) != 0) Fail(h.path);
        return;
      case kFallocate:
        if (::fallocate(h.fd, static_cast<int>(e.a), e.b, e.c) != 0) Fail(h.path);
        return;
      case kFtruncate:
        if (::ftruncate(h.fd, static_cast<off_t>(e.a)) != 0) Fail(h.path);
        return;
      case kSetFlags:
        if (::fcntl(h.fd, F_SETFL, static_cast<int>(e.a)) != 0) Fail(h.path);
        return;
      default:
        BadPlan("operation " + std::to_string(e.op));
    }
  }

  const Plan& plan_;
  Mode mode_;
  std::vector<char> block_;
  std::vector<char> record_;
  std::vector<char> run_;               // a run of records read again and written
  std::vector<char> bytes_;             // what the log lines and journal entries are written from
  std::vector<Handle> handles_;         // by the run's descriptor
  std::set<std::string> read_through_;  // user files read already
};

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::kWrite;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--read-only") == 0) {
    mode = Mode::kReadOnly;
    ++arg;
  } else if (arg < argc && std::strcmp(argv[arg], "--no-reread") == 0) {
    mode = Mode::kNoReread;
    ++arg;
  } else if (arg < argc && std::strcmp(argv[arg], "--coalesced") == 0) {
    mode = Mode::kCoalesced;
    ++arg;
  }
  if (argc - arg != 1) {
    std::fprintf(stderr, "usage: floor [--read-only | --no-reread | --coalesced] PLAN\n");
    return 2;
  }
  const Plan plan = LoadPlan(argv[arg]);
  Floor(plan, mode).Run();
  return 0;
}
