#include "platform/posix_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/run_error.h"

namespace usermaint {

ClockReading PosixClock::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  ClockReading reading;
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  reading.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  reading.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return reading;
}

uint64_t PosixClock::MonotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

namespace {

// The run-time error number for a failed system call on a file.
enum class FileOp { kOpen, kCreate, kRead, kWrite, kSync, kClose };

int ErrorNumberFor(FileOp op, int e) {
  if (e == ENAMETOOLONG) return kBadFileName;
  if (e == EIO) return kDeviceIoError;
  switch (op) {
    case FileOp::kOpen:
    case FileOp::kCreate:
      if (e == ENOENT || e == ENOTDIR) return kPathNotFound;
      if (e == EMFILE || e == ENFILE) return kTooManyFiles;
      if (op == FileOp::kCreate && (e == ENOSPC || e == EDQUOT)) return kTooManyFiles;
      break;
    case FileOp::kWrite:
    case FileOp::kSync:
    case FileOp::kClose:
      // EFBIG: past the file-size limit of the process (ulimit -f), no room either.
      if (e == ENOSPC || e == EDQUOT || e == EFBIG) return kDiskFull;
      break;
    case FileOp::kRead:
      break;
  }
  return kPathFileAccessError;
}

[[noreturn]] void Fail(FileOp op, int e, const std::string& path) {
  throw RunError(ErrorNumberFor(op, e), path);
}

}  // namespace

int OpenErrorNumber(int e, bool creating) {
  return ErrorNumberFor(creating ? FileOp::kCreate : FileOp::kOpen, e);
}

int FlockWithin(int fd, LockUse use, unsigned seconds) {
  const int kind = use == LockUse::kAlone ? LOCK_EX : LOCK_SH;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (flock(fd, kind | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(50)));
  }
}

void MarkHolder(int fd) {
  // Only a help to another run's message: without the read lock the file is held all the
  // same.
  struct flock mark {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  fcntl(fd, F_SETLK, &mark);
}

std::optional<uint64_t> MarkedHolder(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0)
    return static_cast<uint64_t>(probe.l_pid);
  return std::nullopt;
}

namespace {

class PosixFile : public FileHandle {
 public:
  PosixFile(int fd, std::string path, uint64_t size, bool created)
      : fd_(fd),
        path_(std::move(path)),
        known_end_(size),
        size_limit_(FileSizeLimit()),
        created_(created) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Created() override { return created_; }

  FileOwnership Ownership() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) Fail(FileOp::kRead, errno, path_);
    return {.user = static_cast<uint32_t>(st.st_uid),
            .others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0,
            .others_may_read = (st.st_mode & (S_IRGRP | S_IROTH)) != 0,
            .owned_by_process = st.st_uid == geteuid()};
  }

  FileLockResult Lock(LockUse use, unsigned seconds) override {
    switch (int e = FlockWithin(fd_, use, seconds)) {
      case 0:
        MarkHolder(fd_);
        return {.taken = true, .holder = {}};
      case EWOULDBLOCK:
        return {.taken = false, .holder = MarkedHolder(fd_)};
      default:
        Fail(FileOp::kRead, e, path_);
    }
  }

  void Unlock() override {
    struct flock mark {};
    mark.l_type = F_UNLCK;
    mark.l_whence = SEEK_SET;
    fcntl(fd_, F_SETLK, &mark);
    if (flock(fd_, LOCK_UN) != 0) Fail(FileOp::kRead, errno, path_);
  }

  void RestrictToOwner() override {
    if (fchmod(fd_, 0600) != 0) Fail(FileOp::kWrite, errno, path_);
  }

  uint64_t Size() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) Fail(FileOp::kRead, errno, path_);
    known_end_ = static_cast<uint64_t>(st.st_size);
    return known_end_;
  }

  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t got = pread(fd_, buffer + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail(FileOp::kRead, errno, path_);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  void WriteAt(uint64_t offset, const char* data, size_t n) override {
    CheckSizeLimit(offset + n);
    if (offset + n > known_end_) Reserve(offset, n);
    size_t done = 0;
    while (done < n) {
      ssize_t put = pwrite(fd_, data + done, n - done, static_cast<off_t>(offset + done));
      if (put < 0) {
        if (errno == EINTR) continue;
        Fail(FileOp::kWrite, errno, path_);
      }
      if (put == 0) throw RunError(kDiskFull, path_);
      done += static_cast<size_t>(put);
    }
    known_end_ = std::max(known_end_, offset + n);
  }

  uint64_t WriteLimit() override { return size_limit_; }

  void Append(const char* data, size_t n) override {
    if (!appending_) {
      // From now on every write goes to the end of the file as it is at that moment.
      int flags = fcntl(fd_, F_GETFL);
      if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_APPEND) != 0)
        Fail(FileOp::kWrite, errno, path_);
      appending_ = true;
    }
    // The end as this handle last knew it, without asking again for every line: should
    // another program have appended meanwhile, the room claimed or the limit checked falls
    // a little short, and a write the medium or the limit cuts is taken back below.
    const uint64_t end = known_end_;
    CheckSizeLimit(end + n);
    Reserve(end, n);
    for (;;) {
      ssize_t put = ::write(fd_, data, n);
      if (put < 0 && errno == EINTR) continue;
      if (put >= 0 && static_cast<size_t>(put) == n) break;
      // One write or none: a part of the bytes (a full medium or a size limit reached in
      // the middle) is taken back, so that no line is left cut short.
      int e = put < 0 ? errno : ENOSPC;
      if (put > 0) TakeBack(static_cast<uint64_t>(put));
      Fail(FileOp::kWrite, e, path_);
    }
    known_end_ = std::max(known_end_, end + n);
  }

  void Truncate(uint64_t length) override {
    while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno == EINTR) continue;
      Fail(FileOp::kWrite, errno, path_);
    }
    known_end_ = length;
    reserved_end_ = std::min(reserved_end_, length);
  }

  void Sync() override {
    while (fsync(fd_) != 0) {
      if (errno == EINTR) continue;
      // A file opened for reading alone may refuse the flush; it has nothing to flush.
      if (errno == EBADF || errno == EINVAL) return;
      Fail(FileOp::kSync, errno, path_);
    }
  }

  void SyncData() override {
    while (fdatasync(fd_) != 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF || errno == EINVAL) return;
      Fail(FileOp::kSync, errno, path_);
    }
  }

  // The kernel stamps a change with its coarse clock, which moves on in ticks of a few
  // milliseconds, so a write in the same tick as the file's last change may leave both times
  // as they were. The stamp is therefore given only once that clock has passed the file's
  // change time: any write after it then stamps a later time. The clock and the times are
  // asked of the kernel itself, as it keeps them, whatever a library the process loads makes
  // of its view of the time. A file written again and again without a pause of a tick gives
  // no stamp.
  std::optional<FileStamp> Stamp() override {
    for (int tries = 0; tries < kStampTries; ++tries) {
      timespec coarse{};
      struct statx st {};
      if (syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &coarse) != 0 ||
          syscall(SYS_statx, fd_, "", AT_EMPTY_PATH, STATX_SIZE | STATX_MTIME | STATX_CTIME, &st) !=
              0)
        return std::nullopt;
      int64_t changed = Nanoseconds(st.stx_ctime);
      int64_t now = static_cast<int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
      // A change time ahead of the clock by more than a few ticks (a clock set back) is
      // one no later write stamps again.
      if (changed < now || changed > now + kTicksAhead)
        return FileStamp{st.stx_size, Nanoseconds(st.stx_mtime), changed, 0};
      timespec pause{0, 1000000};  // a millisecond
      nanosleep(&pause, nullptr);
    }
    return std::nullopt;
  }

  void Close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(FileOp::kClose, errno, path_);
  }

  FileIdentity Identity() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) Fail(FileOp::kRead, errno, path_);
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

 private:
  static constexpr int kStampTries = 100;
  static constexpr int64_t kTicksAhead = 100'000'000;  // 100 ms, many ticks of the clock

  static int64_t Nanoseconds(const statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }

  static uint64_t FileSizeLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
  }

  // A write that would reach past the process's file-size limit (ulimit -f) is refused before
  // any of its bytes is written: the write itself would stop at the limit part of the way,
  // leaving a record or a log line cut short. The limit holds for every byte position, also
  // inside a file that is longer already.
  void CheckSizeLimit(uint64_t end) const {
    if (end > size_limit_) Fail(FileOp::kWrite, EFBIG, path_);
  }

  // Removes the `put` bytes that the last append left at the end of the file, unless
  // something has been appended after them.
  void TakeBack(uint64_t put) {
    off_t after = lseek(fd_, 0, SEEK_CUR);
    struct stat st {};
    if (after < 0 || fstat(fd_, &st) != 0 || st.st_size != after) return;
    // Should this fail, the part stays; the write's own failure is reported either way.
    [[maybe_unused]] int ignored = ftruncate(fd_, after - static_cast<off_t>(put));
  }

  // Claims the room for bytes that extend the file before any of them is written, so that a
  // full medium refuses the whole write instead of taking its first part and leaving a log
  // line cut short. The file's length is not changed. A file system that cannot reserve
  // room just takes the write as it comes.
  void Reserve(uint64_t offset, size_t n) {
    // Whole blocks at a time: a write that stays inside the block already reserved needs no
    // call, so appending short log lines costs one reservation per block, not one per line.
    uint64_t end = (offset + n + kReserveBlock - 1) / kReserveBlock * kReserveBlock;
    if (end <= reserved_end_) return;
    uint64_t start = std::max(offset, reserved_end_);
    while (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
                     static_cast<off_t>(end - start)) != 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) Fail(FileOp::kWrite, errno, path_);
      return;
    }
    reserved_end_ = end;
  }

 private:
  static constexpr uint64_t kReserveBlock = 4096;
  int fd_;
  std::string path_;
  uint64_t known_end_;         // the file's length as last seen; writes beyond it reserve room
  uint64_t reserved_end_ = 0;  // room is claimed up to here
  uint64_t size_limit_;        // the longest file the process may write (ulimit -f)
  bool appending_ = false;     // opened for appending: every write goes to the end
  bool created_;               // this open made the file
};

bool AccessRefused(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// Where an open goes: a path from the current directory (dir AT_FDCWD), or a name in an open
// directory, whose last step follows no link (`no_follow` O_NOFOLLOW).
struct Place {
  int dir = AT_FDCWD;
  const char* name = "";
  int no_follow = 0;
};

// open(2) without waiting on a named pipe or a device, which is then refused as no file of
// the run. An open that another program's lease on the file refuses so (EWOULDBLOCK; only a
// regular file takes a lease) has told that program to let go, and waits for it as any
// other program's open does: until it gives the lease up, or the kernel breaks it.
int OpenFile(const Place& at, int access, mode_t mode = 0) {
  const int flags = access | at.no_follow | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(at.dir, at.name, flags | O_NONBLOCK, mode);
  if (fd >= 0 || errno != EWOULDBLOCK) return fd;
  return ::openat(at.dir, at.name, flags, mode);
}

// Opens an existing file with read-write access, falling back to write-only and then
// read-only when read-write is refused. Returns -1 with errno set on failure.
int OpenWithRetries(const Place& at) {
  int fd = OpenFile(at, O_RDWR);
  if (fd >= 0 || !AccessRefused(errno)) return fd;
  int first_errno = errno;
  fd = OpenFile(at, O_WRONLY);
  if (fd >= 0) return fd;
  fd = OpenFile(at, O_RDONLY);
  if (fd >= 0) return fd;
  errno = first_errno;
  return -1;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where an open that creates a missing `path` makes the file: a dangling link is followed
// to the path it names. Returns an errno value when the chain cannot be followed.
int FollowDanglingLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t got = readlink(path.c_str(), target.data(), target.size());
    if (got < 0) return errno;
    target.resize(static_cast<size_t>(got));
    path = target.starts_with('/') ? target : DirectoryOf(path) + "/" + target;
  }
  return ELOOP;
}

// Creates a missing file empty and tells whether this open made it. A link whose target is
// missing makes its target, which is then the file made; a file that appeared meanwhile is
// opened as it stands (never truncated). Returns -1 with errno set on failure.
int CreateMissing(const Place& at, mode_t mode, bool& created) {
  int fd = OpenFile(at, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd >= 0 || errno != EEXIST) {
    created = fd >= 0;
    return fd;
  }
  // O_EXCL follows no link: a dangling one is followed by hand to the file it would make.
  std::string target = at.name;
  if (at.dir == AT_FDCWD && FollowDanglingLinks(target) == 0 && target != at.name) {
    fd = OpenFile({AT_FDCWD, target.c_str(), 0}, O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      created = true;
      return fd;
    }
  }
  return OpenFile(at, O_RDWR | O_CREAT, mode);
}

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor(int fd = -1) : fd_(fd) {}  // NOLINT: takes the descriptor over
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The parts of a path, empty ones and "." left out.
std::vector<std::string> PartsOf(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A path as a run that keeps root's identity walks it (PathTrust::kRootAlone), one part at a
// time, never following a link in the walk: the directory that holds its last part, open, and
// that part's name, which names nothing or no link; or the directory or link that a user
// other than root could change (`through`), for which the path is refused. A part that
// cannot be looked at, or that is no directory where the path goes on, ends the walk there:
// the name is then that part and the rest of the path, so that the open meets what the
// system meets.
struct RootWalk {
  int error = 0;  // an errno value that stopped the walk
  std::string through;
  Descriptor dir;
  std::string dir_text;  // the directory that holds the name, as the walk names it
  std::string name;
  bool entry_must_be_roots = false;  // others may write in `dir`, which is sticky
  Place At() const { return {dir.get(), name.c_str(), O_NOFOLLOW}; }
};

// Root's, and either closed to its group and others or sticky, where only an entry's owner
// (or the directory's, root) may remove or rename it.
bool ChangedByRootAlone(const struct stat& dir) {
  return dir.st_uid == 0 && ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (dir.st_mode & S_ISVTX));
}

bool OpenToOthers(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string Within(const std::string& dir, const std::string& part) {
  if (dir == ".") return part;
  return dir == "/" ? "/" + part : dir + "/" + part;
}

// With `follow_last` false, a link that is the path's last part is not followed: the walk
// ends on the link itself, which is then the entry that must be root's in a directory others
// may write in.
RootWalk WalkAsRoot(const std::string& path, bool follow_last = true) {
  RootWalk walk;
  struct stat dir_stat {};
  std::vector<std::string> pending;  // the parts still to walk, the next one last
  auto enter = [&](int fd, std::string text) {
    walk.dir = Descriptor(fd);
    walk.dir_text = std::move(text);
    if (fd < 0 || fstat(fd, &dir_stat) != 0) {
      walk.error = errno;
      return false;
    }
    if (!ChangedByRootAlone(dir_stat)) walk.through = walk.dir_text;
    return walk.through.empty();
  };
  auto take = [&](const std::string& text) {
    std::vector<std::string> parts = PartsOf(text);
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
    return !text.starts_with('/') || enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/");
  };
  auto finish = [&](std::string name) {
    for (auto part = pending.rbegin(); part != pending.rend(); ++part) name += "/" + *part;
    if (path.ends_with('/')) name += "/";
    walk.name = std::move(name);
    walk.entry_must_be_roots = OpenToOthers(dir_stat);
    return std::move(walk);
  };
  if (!enter(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), ".") || !take(path)) return walk;
  for (int links = 0;;) {
    if (pending.empty()) return finish(".");  // the path names a directory
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      if (!enter(openat(walk.dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC),
                 Within(walk.dir_text, part)))
        return walk;
      continue;
    }
    struct stat st {};
    if (fstatat(walk.dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return finish(std::move(part));
    const std::string named = Within(walk.dir_text, part);
    if (S_ISLNK(st.st_mode) && (follow_last || !pending.empty())) {
      if (st.st_uid != 0 || OpenToOthers(dir_stat)) {
        walk.through = st.st_uid != 0 ? named : walk.dir_text;
        return walk;
      }
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      ssize_t got = readlinkat(walk.dir.get(), part.c_str(), target.data(), target.size());
      if (++links > 40 || got < 0) {
        walk.error = got < 0 ? errno : ELOOP;
        return walk;
      }
      target.resize(static_cast<size_t>(got));
      if (!take(target)) return walk;
      continue;
    }
    if (OpenToOthers(dir_stat) && st.st_uid != 0) {
      walk.through = walk.dir_text;
      return walk;
    }
    if (pending.empty() || !S_ISDIR(st.st_mode)) return finish(std::move(part));
    if (!enter(openat(walk.dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
               named))
      return walk;
  }
}

}  // namespace

// A path resolved beneath the confining directory: the directory that holds its last part,
// open, and that part's name (which names nothing, or no link); or the errno value that
// stopped the walk, EXDEV when the path leads out of the directory.
struct PosixFileSystem::Beneath {
  int error = 0;
  Descriptor dir;
  std::string name;
  Place At() const { return {dir.get(), name.c_str(), O_NOFOLLOW}; }
};

// Walks the path one part at a time from the confining directory, never following a link in
// the walk: a link met is read and its target walked in its place, so that ".." never rises
// above the directory and an absolute path (a path, or a link's target) is walked only when
// it names a place under the directory's absolute path.
PosixFileSystem::Beneath PosixFileSystem::Resolve(const std::string& path, bool follow_last) const {
  Beneath found;
  std::vector<Descriptor> walked;    // the directories walked into, below the confining one
  std::vector<std::string> pending;  // the parts still to walk, the next one last
  const std::vector<std::string> root_parts = PartsOf(root_path_);
  auto take = [&](const std::string& text) {
    std::vector<std::string> parts = PartsOf(text);
    if (text.starts_with('/')) {
      if (parts.size() < root_parts.size() ||
          !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
        return false;
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
      walked.clear();
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
    return true;
  };
  auto here = [&] { return walked.empty() ? root_ : walked.back().get(); };
  if (!take(path)) return {EXDEV, {}, {}};
  for (int links = 0;;) {
    if (pending.empty()) return {EISDIR, {}, {}};  // the path names a directory
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      if (walked.empty()) return {EXDEV, {}, {}};
      walked.pop_back();
      continue;
    }
    struct stat st {};
    if (fstatat(here(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !pending.empty()) return {errno, {}, {}};
      st.st_mode = 0;  // the last part names nothing
    } else if (S_ISLNK(st.st_mode) && (follow_last || !pending.empty())) {
      if (++links > 40) return {ELOOP, {}, {}};
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      ssize_t got = readlinkat(here(), part.c_str(), target.data(), target.size());
      if (got < 0) return {errno, {}, {}};
      target.resize(static_cast<size_t>(got));
      if (!take(target)) return {EXDEV, {}, {}};
      continue;
    }
    if (pending.empty()) {
      int dir = fcntl(here(), F_DUPFD_CLOEXEC, 0);
      if (dir < 0) return {errno, {}, {}};
      return {0, Descriptor(dir), std::move(part)};
    }
    if (!S_ISDIR(st.st_mode)) return {ENOTDIR, {}, {}};
    int dir = openat(here(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return {errno, {}, {}};
    walked.emplace_back(dir);
  }
}

PosixFileSystem::PosixFileSystem() = default;

PosixFileSystem::PosixFileSystem(PathTrust trust) : trust_(trust) {}

PosixFileSystem::PosixFileSystem(const std::string& directory) : root_path_(directory) {
  root_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_ < 0) Fail(FileOp::kOpen, errno, directory);
}

PosixFileSystem::~PosixFileSystem() {
  if (root_ >= 0) ::close(root_);
}

std::unique_ptr<FileHandle> PosixFileSystem::Open(const std::string& path, OpenMode mode) {
  if (path.empty()) throw RunError(kBadFileNameOrNumber, path);
  Beneath beneath;
  Place at{AT_FDCWD, path.c_str(), 0};
  // A new file is made at the path itself: a link there is not followed.
  const bool follow_last = mode != OpenMode::kNewFile;
  if (root_ >= 0) {
    beneath = Resolve(path, follow_last);
    if (beneath.error == EXDEV) throw RunError(kPathFileAccessError, path);
    if (beneath.error) Fail(FileOp::kOpen, beneath.error, path);
    at = beneath.At();
  }
  RootWalk walk;
  if (root_ < 0 && trust_ == PathTrust::kRootAlone) {
    walk = WalkAsRoot(path, follow_last);
    if (!walk.through.empty()) throw UnsafePathError(path, walk.through);
    if (walk.error) Fail(FileOp::kOpen, walk.error, path);
    at = walk.At();
  }
  int fd = -1;
  bool created = false;
  if (mode == OpenMode::kExistingRecordFile || mode == OpenMode::kExistingJournal) {
    fd = mode == OpenMode::kExistingJournal ? OpenFile(at, O_RDWR) : OpenWithRetries(at);
    if (fd < 0) {
      if (errno == ENOENT) throw RunError(kFileNotFound, path);
      Fail(FileOp::kOpen, errno, path);
    }
  } else if (mode == OpenMode::kReadOnly) {
    fd = OpenFile(at, O_RDONLY);
    if (fd < 0) {
      if (errno == ENOENT) throw RunError(kFileNotFound, path);
      Fail(FileOp::kOpen, errno, path);
    }
  } else if (mode == OpenMode::kNewFile) {
    fd = OpenFile({at.dir, at.name, O_NOFOLLOW}, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      if (errno == EEXIST) throw RunError(kFileAlreadyExists, path);
      Fail(FileOp::kCreate, errno, path);
    }
    created = true;
    // The mode asked for, whatever the umask took from it.
    if (fchmod(fd, 0644) != 0) {
      int e = errno;
      ::close(fd);
      Fail(FileOp::kCreate, e, path);
    }
  } else {
    fd = mode == OpenMode::kJournal ? OpenFile(at, O_RDWR) : OpenWithRetries(at);
    if (fd < 0 && errno == ENOENT) {
      // A missing file is created empty (through a link whose target is missing, too).
      fd = CreateMissing(at, mode == OpenMode::kJournal ? 0600 : 0666, created);
      if (fd < 0 && AccessRefused(errno)) {
        int refused = errno;
        fd = OpenWithRetries(at);
        // Still missing: the refusal to create it is what failed, not a missing directory.
        if (fd < 0 && errno == ENOENT) errno = refused;
      }
      if (fd < 0) Fail(FileOp::kCreate, errno, path);
    } else if (fd < 0) {
      Fail(FileOp::kOpen, errno, path);
    }
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    Fail(FileOp::kOpen, e, path);
  }
  auto file = std::make_unique<PosixFile>(fd, path, static_cast<uint64_t>(st.st_size), created);
  // A directory, a device or a pipe is no user file, log or configuration.
  if (!S_ISREG(st.st_mode)) throw RunError(kPathFileAccessError, path);
  // In a sticky directory open to others, a file another user made there meanwhile.
  if (walk.entry_must_be_roots && st.st_uid != 0) throw UnsafePathError(path, walk.dir_text);
  // The file is a regular one: blocking mode is what its reads and writes want.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

namespace {

// Whether the run's effective user and group may open the file at `at` with `mode` (R_OK,
// W_OK). The plain check asks the kernel about the real ids, which are the effective ones
// unless the program runs set-user-ID; only then is the effective check asked for.
bool AccessGranted(const Place& at, int mode) {
  bool same_ids = geteuid() == getuid() && getegid() == getgid();
  int flags = (same_ids ? 0 : AT_EACCESS) | (at.no_follow ? AT_SYMLINK_NOFOLLOW : 0);
  return faccessat(at.dir, at.name, mode, flags) == 0;
}

void FillFacts(PathFacts& facts, const struct stat& st, const Place& at) {
  facts.exists = true;
  facts.regular = S_ISREG(st.st_mode);
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  facts.readable = AccessGranted(at, R_OK);
  facts.writable = AccessGranted(at, W_OK);
}

}  // namespace

PathFacts PosixFileSystem::InspectBeneath(const std::string& path) const {
  PathFacts facts;
  Beneath beneath = Resolve(path);
  if (beneath.error) {
    facts.outside = beneath.error == EXDEV;
    facts.lookup_error =
        facts.outside ? kPathFileAccessError : ErrorNumberFor(FileOp::kOpen, beneath.error);
    return facts;
  }
  struct stat st {};
  if (fstatat(beneath.dir.get(), beneath.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    FillFacts(facts, st, beneath.At());
  } else if (errno != ENOENT) {
    facts.lookup_error = ErrorNumberFor(FileOp::kOpen, errno);
  } else {
    // Where the file would be made: the directory walked to, by the path the kernel knows.
    const std::string directory = "/proc/self/fd/" + std::to_string(beneath.dir.get());
    char* resolved = realpath(directory.c_str(), nullptr);
    if (!resolved) {
      facts.create_error = ErrorNumberFor(FileOp::kCreate, errno);
      return facts;
    }
    facts.created_at = std::string(resolved) + "/" + beneath.name;
    std::free(resolved);
    if (!AccessGranted({beneath.dir.get(), ".", 0}, W_OK | X_OK))
      facts.create_error = ErrorNumberFor(FileOp::kCreate, errno);
  }
  return facts;
}

void PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) throw RunError(kBadFileNameOrNumber, to);
  int from_dir = AT_FDCWD;
  int to_dir = AT_FDCWD;
  std::string from_name = from;
  std::string to_name = to;
  Beneath beneath_from;
  Beneath beneath_to;
  RootWalk walk_from;
  RootWalk walk_to;
  if (root_ >= 0) {
    beneath_from = Resolve(from, false);
    beneath_to = Resolve(to, false);
    for (const Beneath* beneath : {&beneath_from, &beneath_to}) {
      if (beneath->error == EXDEV) throw RunError(kPathFileAccessError, to);
      if (beneath->error) Fail(FileOp::kCreate, beneath->error, to);
    }
    from_dir = beneath_from.dir.get();
    from_name = beneath_from.name;
    to_dir = beneath_to.dir.get();
    to_name = beneath_to.name;
  } else if (trust_ == PathTrust::kRootAlone) {
    walk_from = WalkAsRoot(from, false);
    walk_to = WalkAsRoot(to, false);
    for (const RootWalk* walk : {&walk_from, &walk_to}) {
      if (!walk->through.empty()) throw UnsafePathError(to, walk->through);
      if (walk->error) Fail(FileOp::kCreate, walk->error, to);
    }
    from_dir = walk_from.dir.get();
    from_name = walk_from.name;
    to_dir = walk_to.dir.get();
    to_name = walk_to.name;
  }
  if (renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) != 0)
    Fail(FileOp::kCreate, errno, to);
}

bool PosixFileSystem::RemoveEmptyFile(const std::string& path, FileIdentity identity) {
  if (root_ < 0) return false;
  Beneath beneath = Resolve(path);
  if (beneath.error) return false;
  struct stat st {};
  if (fstatat(beneath.dir.get(), beneath.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size != 0 ||
      FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} != identity)
    return false;
  if (unlinkat(beneath.dir.get(), beneath.name.c_str(), 0) != 0) Fail(FileOp::kWrite, errno, path);
  return true;
}

namespace {

// The temporary directory: $TMPDIR when it names one, else /tmp.
std::string TemporaryDirectory() {
  const char* named = std::getenv("TMPDIR");
  return named != nullptr && named[0] != '\0' ? named : "/tmp";
}

}  // namespace

std::unique_ptr<FileHandle> PosixFileSystem::OpenTemporary() {
  const std::string directory = TemporaryDirectory();
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, its name removed at once.
    std::string name = directory + "/usermaint-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 && unlink(name.c_str()) != 0) {
      const int e = errno;
      ::close(fd);
      Fail(FileOp::kCreate, e, directory);
    }
  }
  if (fd < 0) Fail(FileOp::kCreate, errno, directory);
  return std::make_unique<PosixFile>(fd, directory, 0, true);
}

PathFacts PosixFileSystem::Inspect(const std::string& path) {
  PathFacts facts;
  if (path.empty()) {
    facts.lookup_error = kBadFileNameOrNumber;
    return facts;
  }
  if (root_ >= 0) return InspectBeneath(path);
  if (trust_ == PathTrust::kRootAlone) {
    // What the walk lets through resolves as the system resolves it: only root can change it.
    if (RootWalk walk = WalkAsRoot(path); !walk.through.empty()) {
      facts.lookup_error = kPathFileAccessError;
      facts.unsafe_through = walk.through;
      return facts;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    FillFacts(facts, st, {AT_FDCWD, path.c_str(), 0});
    return facts;
  }
  if (errno != ENOENT) {
    facts.lookup_error = ErrorNumberFor(FileOp::kOpen, errno);
    return facts;
  }
  std::string target = path;
  if (int e = FollowDanglingLinks(target)) {
    facts.create_error = ErrorNumberFor(FileOp::kCreate, e);
    return facts;
  }
  std::string name = NameOf(target);
  std::string directory = DirectoryOf(target);
  char* resolved = realpath(directory.c_str(), nullptr);
  if (!resolved) {
    facts.create_error = ErrorNumberFor(FileOp::kCreate, errno);
    return facts;
  }
  facts.created_at = std::string(resolved) + "/" + name;
  std::free(resolved);
  if (name.empty()) {
    facts.create_error = kPathFileAccessError;  // a path ending in '/' names no file
  } else if (!AccessGranted({AT_FDCWD, directory.c_str(), 0}, W_OK | X_OK)) {
    facts.create_error = ErrorNumberFor(FileOp::kCreate, errno);
  }
  return facts;
}

std::string CurrentDirectory() {
  char* path = getcwd(nullptr, 0);
  if (!path) return {};
  std::string directory(path);
  std::free(path);
  return directory;
}

std::string EnterDirectory(const std::string& directory) {
  if (chdir(directory.c_str()) == 0) return {};
  return std::strerror(errno);
}

namespace {
volatile std::sig_atomic_t g_stop_signal = 0;  // written only by the signal handler
extern "C" void OnStopSignal(int signal_number) { g_stop_signal = signal_number; }
}  // namespace

PosixStopSignal::PosixStopSignal() : caught_(kStopSignals, OnStopSignal) {
  signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
}

int PosixStopSignal::Pending() { return g_stop_signal; }

}  // namespace usermaint
