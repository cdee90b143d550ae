#include "platform/posix_env.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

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

class PosixFile : public FileHandle {
 public:
  PosixFile(int fd, std::string path, uint64_t size)
      : fd_(fd), path_(std::move(path)), known_end_(size), size_limit_(FileSizeLimit()) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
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
};

bool AccessRefused(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// open(2) without waiting on a named pipe or a device, which is then refused as no file of
// the run. An open that another program's lease on the file refuses so (EWOULDBLOCK; only a
// regular file takes a lease) has told that program to let go, and waits for it as any
// other program's open does: until it gives the lease up, or the kernel breaks it.
int OpenFile(const std::string& path, int access, mode_t mode = 0) {
  int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd >= 0 || errno != EWOULDBLOCK) return fd;
  return ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY, mode);
}

// Opens an existing file with read-write access, falling back to write-only and then
// read-only when read-write is refused. Returns -1 with errno set on failure.
int OpenWithRetries(const std::string& path) {
  int fd = OpenFile(path, O_RDWR);
  if (fd >= 0 || !AccessRefused(errno)) return fd;
  int first_errno = errno;
  fd = OpenFile(path, O_WRONLY);
  if (fd >= 0) return fd;
  fd = OpenFile(path, O_RDONLY);
  if (fd >= 0) return fd;
  errno = first_errno;
  return -1;
}

}  // namespace

std::unique_ptr<FileHandle> PosixFileSystem::Open(const std::string& path, OpenMode mode) {
  if (path.empty()) throw RunError(kBadFileNameOrNumber, path);
  int fd = -1;
  if (mode == OpenMode::kExistingRecordFile) {
    fd = OpenWithRetries(path);
    if (fd < 0) {
      if (errno == ENOENT) throw RunError(kFileNotFound, path);
      Fail(FileOp::kOpen, errno, path);
    }
  } else if (mode == OpenMode::kReadConfig || mode == OpenMode::kReadOnly) {
    fd = OpenFile(path, O_RDONLY);
    if (fd < 0) {
      if (errno == ENOENT) throw RunError(kFileNotFound, path);
      Fail(FileOp::kOpen, errno, path);
    }
  } else {
    fd = OpenWithRetries(path);
    if (fd < 0 && errno == ENOENT) {
      // A missing file is created empty (through a link whose target is missing, too).
      // Without O_TRUNC a file that appeared meanwhile is opened as it stands.
      fd = OpenFile(path, O_RDWR | O_CREAT, 0666);
      if (fd < 0 && AccessRefused(errno)) {
        int refused = errno;
        fd = OpenWithRetries(path);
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
  auto file = std::make_unique<PosixFile>(fd, path, static_cast<uint64_t>(st.st_size));
  // A directory, a device or a pipe is no user file, log or configuration.
  if (!S_ISREG(st.st_mode)) throw RunError(kPathFileAccessError, path);
  // The file is a regular one: blocking mode is what its reads and writes want.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

namespace {

// Whether the run's effective user and group may open the path with `mode` (R_OK, W_OK).
// The plain check asks the kernel about the real ids, which are the effective ones unless
// the program runs set-user-ID; only then is the effective check asked for.
bool AccessGranted(const std::string& path, int mode) {
  bool same_ids = geteuid() == getuid() && getegid() == getgid();
  return faccessat(AT_FDCWD, path.c_str(), mode, same_ids ? 0 : AT_EACCESS) == 0;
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

}  // namespace

PathFacts PosixFileSystem::Inspect(const std::string& path) {
  PathFacts facts;
  if (path.empty()) {
    facts.lookup_error = kBadFileNameOrNumber;
    return facts;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    facts.exists = true;
    facts.regular = S_ISREG(st.st_mode);
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    facts.readable = AccessGranted(path, R_OK);
    facts.writable = AccessGranted(path, W_OK);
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
  } else if (!AccessGranted(directory, W_OK | X_OK)) {
    facts.create_error = ErrorNumberFor(FileOp::kCreate, errno);
  }
  return facts;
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
