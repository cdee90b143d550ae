#include "platform/file_leases.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace usermaint {

namespace {

// What the signal handlers reach: the leased descriptors (each stored as fd + 1, 0 for a free
// slot) and the count of breaks. Written by the handlers and by Take and Release only.
constexpr size_t kSlots = 16;
std::array<std::atomic<int>, kSlots> g_leased{};
std::atomic<uint64_t> g_breaks{0};
std::atomic<bool> g_in_place{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// Counts a break first, so that the other open, which goes on once the leases are given up,
// can only find the count raised already; then gives up every lease. Safe in a handler.
void GiveUpAll() {
  g_breaks.fetch_add(1);
  for (std::atomic<int>& slot : g_leased) {
    int stored = slot.load();
    if (stored > 0) fcntl(stored - 1, F_SETLEASE, F_UNLCK);
  }
}

extern "C" void OnLeaseBreak(int) {
  int saved = errno;
  GiveUpAll();
  errno = saved;
}

// The leases go first; then the stop itself, as the signal's own action would make it, and on
// going on the handler is put back.
extern "C" void OnTerminalStop(int signal_number) {
  int saved = errno;
  GiveUpAll();
  struct sigaction stop {
  }, ours{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(signal_number, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  sigaction(signal_number, &ours, nullptr);
  errno = saved;
}

// File systems whose files change only through the kernel that grants the lease: a network
// or user-space file system may change them behind it.
bool LocalFileSystem(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

FileLeases::FileLeases() {
  if (g_in_place.exchange(true)) return;  // another object has them in place
  struct sigaction action {};
  action.sa_handler = OnLeaseBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // The break must reach the handler at once: a SIGIO blocked by the program that started
  // the run would leave it to the kernel's timeout, with the run none the wiser.
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  if (sigaction(SIGIO, &action, &before_io_) != 0 || sigprocmask(SIG_UNBLOCK, &io, nullptr) != 0) {
    sigaction(SIGIO, &before_io_, nullptr);
    g_in_place = false;
    return;
  }
  in_place_ = true;
  terminal_stops_.emplace(kTerminalStops, OnTerminalStop);
}

FileLeases::~FileLeases() {
  if (!in_place_) return;
  GiveUpAll();
  for (std::atomic<int>& slot : g_leased) slot = 0;
  terminal_stops_.reset();
  sigaction(SIGIO, &before_io_, nullptr);
  g_in_place = false;
}

FileLeases::Lease FileLeases::Take(int fd) {
  struct statfs fs {};
  if (!in_place_ || fstatfs(fd, &fs) != 0 || !LocalFileSystem(fs)) return {};
  // In a slot before the lease is asked for, so that a break at any moment gives it up.
  int slot = -1;
  for (size_t i = 0; i < kSlots && slot < 0; ++i) {
    int free = 0;
    if (g_leased[i].compare_exchange_strong(free, fd + 1)) slot = static_cast<int>(i);
  }
  if (slot < 0) return {};
  const uint64_t breaks_before = g_breaks.load();
  Lease lease{slot, fd, breaks_before};
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    g_leased[static_cast<size_t>(slot)] = 0;
    return {};
  }
  // A break while it was being granted: it may not have been given up, so it goes now.
  if (!Stands(lease)) Release(lease);
  return lease;
}

bool FileLeases::Stands(const Lease& lease) {
  return lease.slot >= 0 && g_breaks.load(std::memory_order_acquire) == lease.breaks_before;
}

void FileLeases::Release(Lease& lease) {
  if (lease.slot < 0) return;
  int stored = lease.fd + 1;
  if (g_leased[static_cast<size_t>(lease.slot)].compare_exchange_strong(stored, 0))
    fcntl(lease.fd, F_SETLEASE, F_UNLCK);
  lease.slot = -1;
}

}  // namespace usermaint
