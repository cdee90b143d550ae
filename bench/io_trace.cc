// io_trace: a library preloaded into one run (LD_PRELOAD) that notes every operation the
// run makes on a regular file, one line each, in the file that USERMAINT_BENCH_TRACE names:
//
//   open FD FLAGS PATH        close FD
//   read FD N                 pread FD N OFFSET
//   write FD N                pwrite FD N OFFSET
//   fsync FD                  fdatasync FD          sync_file_range FD OFFSET N FLAGS
//   fallocate FD MODE OFFSET LENGTH                 ftruncate FD LENGTH
//   setfl FD FLAGS            (fcntl F_SETFL)
//   end                       (the run ended through exit)
//
// N is the number of bytes the call moved; a call that failed is not noted. Operations on
// anything else (the terminal, a pipe, /dev/null) are not noted either. bench/plan.py turns
// the lines into the floor's plan. The library only watches: every call goes on to the C
// library unchanged.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Stands in front of the C library's file calls: each wrapper looks up the real function, calls
// it, and adds a text line when the call succeeded on a descriptor marked in g_watched. The open
// family sets those marks through Opened and close clears them, so reads, writes and syncs need
// only ask Watched. Lines gather in g_buffer through Note and reach the trace file through Drain,
// when the buffer runs low or as the process exits. The trace's own opening and writing use the
// real functions, so they leave no lines in it.
constexpr int kMaxFd = 4096;
// Indexed by descriptor number, which the system reuses: a mark holds from one open to the next
// close or open of that number.
std::array<bool, kMaxFd> g_watched{};  // descriptors of regular files, noted
int g_out = -1;                        // the trace file; -2: none wanted or none to be had
std::array<char, 1 << 16> g_buffer;
// Bytes of g_buffer filled but not yet written; the next line starts here.
std::size_t g_used = 0;

// RTLD_NEXT finds the definition after this library in the search order, so a wrapper reaches the
// real function and not itself. F must match the named function's signature, as the cast checks
// nothing. Callers keep the result in a static, so each looks it up once.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using OpenFn = int (*)(const char*, int, ...);
using FstatFn = int (*)(int, struct stat*);

void Drain() {
  static WriteFn real_write = Next<WriteFn>("write");
  std::size_t done = 0;
  // A write may take only part: with 60000 bytes held and 40000 taken, the next turn offers the
  // last 20000. An error or a zero ends the loop, and whatever is left is dropped with the reset
  // below, so the buffer is empty afterwards either way.
  while (done < g_used) {
    ssize_t put = real_write(g_out, g_buffer.data() + done, g_used - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  g_used = 0;
}

bool Ready() {
  // -1 means not tried yet. The first call settles the matter for the whole process; later changes
  // to the environment have no effect.
  if (g_out == -1) {
    const char* path = std::getenv("USERMAINT_BENCH_TRACE");
    // Going through this library's own open would come back here by way of Opened and Note while
    // g_out is still -1, and recurse without end.
    static OpenFn real_open = Next<OpenFn>("open");
    g_out = path == nullptr ? -2 : real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed open returns -1, which would read as "not tried" and repeat the attempt at every
    // note.
    if (g_out < 0) g_out = -2;
  }
  return g_out >= 0;
}

void Note(const char* format, ...) {
  const int saved = errno;
  if (!Ready()) return;
  // Keeps at least 4096 bytes free for the line to come. At 61440 bytes used the sum is exactly
  // 65536 and the line still goes in; at 61441 the buffer is written out first.
  if (g_used + 4096 > g_buffer.size()) Drain();
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(g_buffer.data() + g_used, g_buffer.size() - g_used, format, args);
  va_end(args);
  if (n > 0) g_used += static_cast<std::size_t>(n);
  // Formatting and draining may set errno, but the program must see the value its own call left.
  errno = saved;
}

bool Watched(int fd) { return fd >= 0 && fd < kMaxFd && g_watched[static_cast<std::size_t>(fd)]; }

// After a successful open: a regular file is watched from now on.
int Opened(int fd, int flags, const char* path) {
  // Failed opens and numbers beyond the table pass straight through, which also keeps the index
  // below in range.
  if (fd < 0 || fd >= kMaxFd || fd == g_out) return fd;
  const int saved = errno;
  static FstatFn real_fstat = Next<FstatFn>("fstat");
  struct stat st {};
  bool regular = real_fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Stored for other kinds of file too, so a number that once meant a regular file loses its old
  // mark when it comes back as a pipe or terminal.
  g_watched[static_cast<std::size_t>(fd)] = regular;
  if (regular) Note("open %d %d %s\n", fd, flags, path);
  errno = saved;
  return fd;
}

// The caller passes a mode only with these flags, and reading an argument that was not passed is
// undefined. Without them the result is 0, which the real open ignores.
mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The destructor of this static object runs on return from main or on exit(). After _exit or a
// fatal signal it does not run, so the trace then lacks "end" and the lines still in the buffer.
struct AtExit {
  ~AtExit() {
    // May be the first call to Ready, in which case a run that touched no regular file still
    // leaves a trace holding just "end".
    if (!Ready()) return;
    Note("end\n");
    Drain();
  }
} g_at_exit;

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  static OpenFn real = Next<OpenFn>("open");
  return Opened(real(path, flags, mode), flags, path);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  static OpenFn real = Next<OpenFn>("open64");
  return Opened(real(path, flags, mode), flags, path);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  // The path is noted as given; when it is relative, dir is not part of the line.
  return Opened(real(dir, path, flags, mode), flags, path);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat64");
  return Opened(real(dir, path, flags, mode), flags, path);
}

// The forms a build with _FORTIFY_SOURCE calls.
int __open_2(const char* path, int flags) {
  static auto real = Next<int (*)(const char*, int)>("__open_2");
  return Opened(real(path, flags), flags, path);
}

int __open64_2(const char* path, int flags) {
  static auto real = Next<int (*)(const char*, int)>("__open64_2");
  return Opened(real(path, flags), flags, path);
}

int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  bool watched = Watched(fd);
  // Cleared before the real close: once that returns, another thread may be given the same number,
  // and clearing late would wipe out its new mark.
  if (watched) g_watched[static_cast<std::size_t>(fd)] = false;
  int result = real(fd);
  if (watched) Note("close %d\n", fd);
  return result;
}

ssize_t read(int fd, void* buffer, size_t n) {
  static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  ssize_t got = real(fd, buffer, n);
  // Notes what was moved, not what was asked: a request for 4096 bytes that finds 100 gives 100,
  // and a read at the end of the file is noted with 0.
  if (got >= 0 && Watched(fd)) Note("read %d %zd\n", fd, got);
  return got;
}

// room is the destination's size as the compiler knows it; passing it on keeps the C library's
// overflow check working.
ssize_t __read_chk(int fd, void* buffer, size_t n, size_t room) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
  ssize_t got = real(fd, buffer, n, room);
  if (got >= 0 && Watched(fd)) Note("read %d %zd\n", fd, got);
  return got;
}

ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  ssize_t got = real(fd, buffer, n, offset);
  if (got >= 0 && Watched(fd)) Note("pread %d %zd %lld\n", fd, got, static_cast<long long>(offset));
  return got;
}

ssize_t pread64(int fd, void* buffer, size_t n, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  ssize_t got = real(fd, buffer, n, offset);
  // The same line as for pread, so the trace does not tell the 64-bit forms apart. The cast fits
  // the offset to %lld whatever the width of its type.
  if (got >= 0 && Watched(fd)) Note("pread %d %zd %lld\n", fd, got, static_cast<long long>(offset));
  return got;
}

ssize_t __pread_chk(int fd, void* buffer, size_t n, off_t offset, size_t room) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off_t, size_t)>("__pread_chk");
  ssize_t got = real(fd, buffer, n, offset, room);
  if (got >= 0 && Watched(fd)) Note("pread %d %zd %lld\n", fd, got, static_cast<long long>(offset));
  return got;
}

ssize_t __pread64_chk(int fd, void* buffer, size_t n, off64_t offset, size_t room) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t, size_t)>("__pread64_chk");
  ssize_t got = real(fd, buffer, n, offset, room);
  if (got >= 0 && Watched(fd)) Note("pread %d %zd %lld\n", fd, got, static_cast<long long>(offset));
  return got;
}

ssize_t write(int fd, const void* data, size_t n) {
  static auto real = Next<WriteFn>("write");
  ssize_t put = real(fd, data, n);
  if (put >= 0 && Watched(fd)) Note("write %d %zd\n", fd, put);
  return put;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  ssize_t put = real(fd, data, n, offset);
  if (put >= 0 && Watched(fd))
    Note("pwrite %d %zd %lld\n", fd, put, static_cast<long long>(offset));
  return put;
}

ssize_t pwrite64(int fd, const void* data, size_t n, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  ssize_t put = real(fd, data, n, offset);
  if (put >= 0 && Watched(fd))
    Note("pwrite %d %zd %lld\n", fd, put, static_cast<long long>(offset));
  return put;
}

int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  int result = real(fd);
  // Noted after the real call returns, so in a single thread the line follows the writes that the
  // sync covers.
  if (result == 0 && Watched(fd)) Note("fsync %d\n", fd);
  return result;
}

int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  int result = real(fd);
  if (result == 0 && Watched(fd)) Note("fdatasync %d\n", fd);
  return result;
}

int sync_file_range(int fd, off64_t offset, off64_t n, unsigned int flags) {
  static auto real = Next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  int result = real(fd, offset, n, flags);
  if (result == 0 && Watched(fd)) {
    Note("sync_file_range %d %lld %lld %u\n", fd, static_cast<long long>(offset),
         static_cast<long long>(n), flags);
  }
  return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static auto real = Next<int (*)(int, int, off_t, off_t)>("fallocate");
  int result = real(fd, mode, offset, length);
  if (result == 0 && Watched(fd)) {
    Note("fallocate %d %d %lld %lld\n", fd, mode, static_cast<long long>(offset),
         static_cast<long long>(length));
  }
  return result;
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  static auto real = Next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
  int result = real(fd, mode, offset, length);
  if (result == 0 && Watched(fd)) {
    Note("fallocate %d %d %lld %lld\n", fd, mode, static_cast<long long>(offset),
         static_cast<long long>(length));
  }
  return result;
}

int ftruncate(int fd, off_t length) {
  static auto real = Next<int (*)(int, off_t)>("ftruncate");
  int result = real(fd, length);
  if (result == 0 && Watched(fd)) Note("ftruncate %d %lld\n", fd, static_cast<long long>(length));
  return result;
}

int ftruncate64(int fd, off64_t length) {
  static auto real = Next<int (*)(int, off64_t)>("ftruncate64");
  int result = real(fd, length);
  if (result == 0 && Watched(fd)) Note("ftruncate %d %lld\n", fd, static_cast<long long>(length));
  return result;
}

// fcntl passes its third argument on as it came: an int or a pointer, both one register.
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  unsigned long argument = va_arg(args, unsigned long);
  va_end(args);
  static auto real = Next<int (*)(int, int, ...)>("fcntl");
  int result = real(fd, command, argument);
  // Success is tested against -1 because fcntl's other results depend on the command.
  if (result != -1 && command == F_SETFL && Watched(fd)) {
    Note("setfl %d %d\n", fd, static_cast<int>(argument));
  }
  return result;
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  unsigned long argument = va_arg(args, unsigned long);
  va_end(args);
  static auto real = Next<int (*)(int, int, ...)>("fcntl64");
  int result = real(fd, command, argument);
  if (result != -1 && command == F_SETFL && Watched(fd)) {
    Note("setfl %d %d\n", fd, static_cast<int>(argument));
  }
  return result;
}

}  // extern "C"
