#include "platform/posix_board_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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
  while (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  return UserEntry{found->pw_gid, found->pw_name};
}

}  // namespace

std::string UserNameOf(uint32_t user) {
  std::optional<UserEntry> entry = LookUpUser(static_cast<uid_t>(user));
  return entry ? entry->name : std::to_string(user);
}

PosixBoardAccess::~PosixBoardAccess() {
  if (fd_ >= 0) ::close(fd_);
}

BoardAccess::Lock PosixBoardAccess::TakeLock(bool wait) {
  Lock lock;
  // Non-blocking, so that a pipe planted as config.dat cannot hold the open.
  fd_ = ::open(config_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return lock;  // the run reports a missing or unreadable config.dat itself
  struct stat st {};
  if (fstat(fd_, &st) != 0) return lock;
  lock.owner = BoardOwner{st.st_uid, st.st_gid};
  lock.file = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (!S_ISREG(st.st_mode)) return lock;
  while (flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      lock.state = Lock::kHeldByAnother;
    } else {
      lock.state = Lock::kFailed;
      lock.failure = Why("cannot lock " + config_path_, errno);
    }
    return lock;
  }
  lock.state = Lock::kTaken;
  return lock;
}

bool PosixBoardAccess::RunsAsRoot() { return geteuid() == 0; }

std::string PosixBoardAccess::BecomeOwner(const BoardOwner& owner) {
  const uid_t user = owner.user;
  gid_t group = owner.group;
  if (std::optional<UserEntry> entry = LookUpUser(user)) {
    group = entry->group;
    if (initgroups(entry->name.c_str(), group) != 0) return Why("initgroups", errno);
  } else if (setgroups(1, &group) != 0) {
    return Why("setgroups", errno);
  }
  if (setgid(group) != 0) return Why("setgid", errno);
  if (setuid(user) != 0) return Why("setuid", errno);
  if (getuid() != user || geteuid() != user || getgid() != group || getegid() != group)
    return "the identity did not change as asked";
  if (setuid(0) == 0 || seteuid(0) == 0) return "root's identity could still be taken back";
  return {};
}

}  // namespace usermaint
