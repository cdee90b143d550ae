/*
 * Looks up who owns the board's directory and config file, turns a root process into that owner,
 * and takes the board's lock with flock. TakeLock opens and checks the lock file, then locks it
 * through TryOnce, or through Replaced when others could open it. The open descriptor and the use
 * asked for stay in the object, so WaitForLock goes on from a TakeLock that found the board busy.
 * The lock lasts as long as that descriptor: Failed, another TakeLock and the destructor close it.
 */
#include "platform/posix_board_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/run_error.h"
#include "platform/posix_env.h"

namespace usermaint {

namespace {

std::string Why(const std::string& step, int e) { return step + ": " + std::strerror(e); }

// The user's primary group and name from the user database, when it knows the user.
struct UserEntry {
  gid_t group;
  std::string name;
};
std::optional<UserEntry> LookUpUser(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit: the buffer doubles from 16384 bytes and the last try is
  // made with 1048576. The name is copied out below because the entry's strings point into this
  // buffer.
  while (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  return UserEntry{found->pw_gid, found->pw_name};
}

// Non-blocking, so that a pipe planted as the lock file cannot hold the open; read access
// is all that flock and the read lock need.
constexpr int kLockFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// A lock file that a user other than its owner could open, and so lock.
constexpr mode_t kOthersMayOpen = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

std::string InDirectory(const std::string& directory, const char* name) {
  return directory == "." ? std::string(name) : directory + "/" + name;
}

}  // namespace

// The paths are built from the member, not the parameter, which has been moved from by then; this
// relies on directory_ being declared first. For "." the path is plain "config.dat", for "/bbs" it
// is "/bbs/config.dat".
PosixBoardAccess::PosixBoardAccess(std::string directory)
    : directory_(std::move(directory)),
      config_path_(InDirectory(directory_, "config.dat")),
      lock_path_(InDirectory(directory_, kBoardLockFileName)) {}

std::string UserNameOf(uint32_t user) {
  std::optional<UserEntry> entry = LookUpUser(static_cast<uid_t>(user));
  return entry ? entry->name : std::to_string(user);
}

PosixBoardAccess::~PosixBoardAccess() {
  if (fd_ >= 0) ::close(fd_);
}

BoardLook PosixBoardAccess::LookAtBoard() {
  BoardLook look;
  char* full = realpath(directory_.c_str(), nullptr);
  look.directory = full ? full : directory_;
  std::free(full);
  struct stat st {};
  if (lstat(directory_.c_str(), &st) == 0) {
    look.directory_owner = {st.st_uid, st.st_gid};
    // Mode 0775 sets this, 0755 does not.
    look.open_to_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  }
  if (lstat(config_path_.c_str(), &st) == 0) {
    look.config_present = true;
    look.config_owner = {st.st_uid, st.st_gid};
    look.config_is_link = S_ISLNK(st.st_mode);
  }
  return look;
}

std::optional<FileIdentity> PosixBoardAccess::FindConfig() {
  struct stat st {};
  // Follows a link, unlike LookAtBoard, so the identity is that of the file reached, whatever path
  // led to it.
  if (::stat(config_path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

BoardAccess::Lock PosixBoardAccess::TakeLock(LockUse use) {
  use_ = use;
  if (fd_ >= 0) ::close(fd_);  // a lock file taken before, which the path no longer names
  Lock lock;
  const bool alone = use == LockUse::kAlone;
  fd_ = ::open(lock_path_.c_str(), alone ? kLockFlags | O_CREAT : kLockFlags, 0600);
  if (fd_ < 0) {
    if (!alone) return lock;  // no lock file to share: nobody holds the board alone
    return Failed(
        errno == ELOOP    ? "a symbolic link"
        : errno == EISDIR ? "not a regular file"
                          : std::strerror(errno),
        errno == ELOOP || errno == EISDIR ? kPathFileAccessError : OpenErrorNumber(errno, true));
  }
  // Checked on the descriptor rather than the path, so the file examined is the very one that gets
  // locked.
  struct stat st {};
  std::string wrong;
  if (fstat(fd_, &st) != 0) {
    wrong = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    wrong = "not a regular file";
  } else if (alone && st.st_uid != geteuid()) {
    wrong = "owned by user " + UserName(st.st_uid) + ", not by user " + UserName(geteuid());
  }
  if (!wrong.empty()) {
    ::close(fd_);
    fd_ = -1;
    if (alone) return Failed(wrong, kPathFileAccessError);
    return lock;
  }
  // Mode 0644 leads to a replacement, 0600 does not. A shared use takes the file as it is.
  if (alone && (st.st_mode & kOthersMayOpen) != 0) return Replaced();
  return TryOnce();
}

BoardAccess::Lock PosixBoardAccess::TryOnce() {
  while (flock(fd_, (use_ == LockUse::kAlone ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // The descriptor stays open here, for WaitForLock to try again on.
    if (errno == EWOULDBLOCK) return BusyWithAnother();
    return Failed(Why("cannot lock it", errno), kPathFileAccessError);
  }
  return Locked();
}

BoardAccess::Lock PosixBoardAccess::Replaced() {
  const std::string fresh_path = lock_path_ + ".new";
  int fresh = -1;
  for (int tries = 0; fresh < 0 && tries < 2; ++tries) {
    fresh = ::open(fresh_path.c_str(), kLockFlags | O_CREAT | O_EXCL, 0600);
    // One left by a run that stopped before its rename: the board's owner alone can have
    // made it, in a directory only the owner may write in.
    if (fresh < 0 && errno == EEXIST && tries == 0) ::unlink(fresh_path.c_str());
  }
  if (fresh < 0)
    return Failed(Why("others could open it, and the new one cannot be made", errno),
                  OpenErrorNumber(errno, true));
  ::close(fd_);
  // From here TryOnce and Failed act on the new file. It is locked before the rename, so by the
  // time the path names it, it is already held.
  fd_ = fresh;
  Lock lock = TryOnce();
  if (lock.state != Lock::kTaken) return lock;
  // Should another run that replaced the file at the same moment have moved this one in
  // already, the path names the file locked here all the same.
  if (::rename(fresh_path.c_str(), lock_path_.c_str()) != 0 && errno != ENOENT)
    return Failed(Why("others could open it, and it cannot be replaced", errno),
                  kPathFileAccessError);
  lock.note = std::string("usermaint: ") + kBoardLockFileName +
              " could be opened by other users; replaced by one of mode 0600";
  return lock;
}

BoardAccess::Lock PosixBoardAccess::Failed(std::string why, int error_number) {
  if (fd_ >= 0) ::close(fd_);
  // Keeps the destructor or a later TakeLock from closing a number that may since belong to
  // another file.
  fd_ = -1;
  Lock lock;
  lock.state = Lock::kFailed;
  lock.failure = std::move(why);
  lock.error_number = error_number;
  return lock;
}

// False when nothing is held, or when the path is gone or names another file, as after another
// run's Replaced. The open descriptor keeps the held inode from being reused, so equal numbers
// mean the same file.
bool PosixBoardAccess::LockStillNamed() {
  struct stat held {};
  struct stat named {};
  return fd_ >= 0 && fstat(fd_, &held) == 0 && lstat(lock_path_.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Needs the descriptor a busy TakeLock left open. Without `seconds` flock itself blocks; with 0
// there is one try, then busy.
BoardAccess::Lock PosixBoardAccess::WaitForLock(std::optional<unsigned> seconds) {
  const int kind = use_ == LockUse::kAlone ? LOCK_EX : LOCK_SH;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds.value_or(0));
  for (;;) {
    if (flock(fd_, seconds ? kind | LOCK_NB : kind) == 0) return Locked();
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Failed(Why("cannot lock it", errno), kPathFileAccessError);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return BusyWithAnother();
    // The last sleep is cut to the time left, so with 20 ms to go it sleeps 20 ms and one more try
    // follows at the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(50)));
  }
}

BoardAccess::Lock PosixBoardAccess::Locked() {
  // Marked only once the flock is held, so the mark names a real holder. Closing any descriptor of
  // the lock file in this process would drop its POSIX lock.
  MarkHolder(fd_);
  Lock lock;
  lock.state = Lock::kTaken;
  return lock;
}

BoardAccess::Lock PosixBoardAccess::BusyWithAnother() {
  Lock lock;
  lock.state = Lock::kBusy;
  lock.holder = MarkedHolder(fd_);
  return lock;
}

bool PosixBoardAccess::RunsAsRoot() { return geteuid() == 0; }

// Returns an empty string on success, otherwise the step that failed; by then part of the identity
// may already have changed. Groups go first and the user last, since after setuid the process
// lacks the privilege to change its groups.
std::string PosixBoardAccess::BecomeOwner(const BoardOwner& owner) {
  const uid_t user = owner.user;
  gid_t group = owner.group;
  if (std::optional<UserEntry> entry = LookUpUser(user)) {
    // The user database's group wins over the directory's: for owner 1000 with group 50 and an
    // entry naming group 100, the process gets 100.
    group = entry->group;
    if (initgroups(entry->name.c_str(), group) != 0) return Why("initgroups", errno);
  } else if (setgroups(1, &group) != 0) {
    return Why("setgroups", errno);
  }
  if (setgid(group) != 0) return Why("setgid", errno);
  if (setuid(user) != 0) return Why("setuid", errno);
  if (getuid() != user || geteuid() != user || getgid() != group || getegid() != group)
    return "the identity did not change as asked";
  // Tried for real, since a saved user id of 0 would let these calls succeed. An owner that is
  // user 0 also ends here, so the call suits other owners only.
  if (setuid(0) == 0 || seteuid(0) == 0) return "root's identity could still be taken back";
  return {};
}

std::string PosixBoardAccess::UserName(uint32_t user) { return UserNameOf(user); }

}  // namespace usermaint
