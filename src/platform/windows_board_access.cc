#include "platform/windows_board_access.h"

#include <windows.h>

#include <optional>
#include <string>

#include "base/run_error.h"
#include "platform/windows_errors.h"
#include "platform/windows_security.h"

namespace usermaint {

namespace {

// The byte locked: far past anything the lock file holds, so that the process number at its
// start can be read while the lock is held (a locked range cannot be).
constexpr DWORD kLockedByteHigh = 0x7fffffff;

// The system's text for error `e`.
std::string Why(DWORD e) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, e, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(e) : OemText(message);
}

OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = kLockedByteHigh;
  return at;
}

// The lock file opened as it is, a link not followed, or why it cannot be: a link, a
// directory or a device is no lock file.
struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  std::string why;
};
// A lock file this run makes gives access to its maker and the Administrators group alone.
// Its handle lets another run open it for reading and writing, to find it held, but lets
// nobody remove or rename it while the run holds it.
Opened OpenLockFile(const std::wstring& path, bool create) {
  DWORD access = create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  MakersOnly makers;
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         create ? makers.get() : nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return {INVALID_HANDLE_VALUE, e, Why(e)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain =
      GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (plain) return {h, 0, {}};
  CloseHandle(h);
  return {INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, "not a regular file"};
}

// The volume's serial number and the file's index on it, as device and inode.
std::optional<FileIdentity> IdentityOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
}

// Puts the process number, and nothing else, into the lock file.
void WriteHolder(HANDLE h) {
  const std::string text = std::to_string(GetCurrentProcessId()) + "\r\n";
  OVERLAPPED start{};
  DWORD put = 0;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(text.size());
  // Only a help to the message of another run: a failure here changes nothing of the lock.
  if (WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, &start))
    SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
}

}  // namespace

WindowsBoardAccess::~WindowsBoardAccess() {
  if (!lock_file_) return;
  HANDLE h = static_cast<HANDLE>(lock_file_);
  // The process number goes with the run, while the lock is still held, so that a dry run
  // holding the board after it is not taken for this run.
  if (wrote_holder_) {
    FILE_END_OF_FILE_INFO end{};
    SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
  }
  CloseHandle(h);
}

std::optional<FileIdentity> WindowsBoardAccess::FindConfig() {
  HANDLE config = CreateFileW(WidePath(config_path_).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (config == INVALID_HANDLE_VALUE) return std::nullopt;  // the run reports it itself
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(config, &info);
  const bool plain = GetFileType(config) == FILE_TYPE_DISK;
  CloseHandle(config);
  if (!known || !plain) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
}

BoardAccess::Lock WindowsBoardAccess::TakeLock(LockUse use) {
  use_ = use;
  const bool alone = use == LockUse::kAlone;
  Lock lock;
  Opened opened = OpenLockFile(WidePath(lock_path_), alone);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    if (!alone) return lock;  // no lock file to share: nobody holds the board alone
    lock.state = Lock::kFailed;
    lock.failure = opened.why;
    lock.error_number = ErrorNumberForWindowsError(WindowsFileOp::kCreate, opened.error);
    return lock;
  }
  lock_file_ = opened.handle;
  OVERLAPPED at = LockedByte();
  DWORD flags = (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  if (LockFileEx(opened.handle, flags, 0, 1, 0, &at)) return Locked();
  const DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return BusyWithAnother();
  lock.state = Lock::kFailed;
  lock.failure = "cannot lock it: " + Why(e);
  lock.error_number = kPathFileAccessError;
  return lock;
}

bool WindowsBoardAccess::LockStillNamed() {
  if (!lock_file_) return false;
  HANDLE named = CreateFileW(WidePath(lock_path_).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const std::optional<FileIdentity> now = IdentityOf(named);
  CloseHandle(named);
  return now && now == IdentityOf(static_cast<HANDLE>(lock_file_));
}

BoardAccess::Lock WindowsBoardAccess::WaitForLock(std::optional<unsigned> seconds) {
  HANDLE h = static_cast<HANDLE>(lock_file_);
  const DWORD exclusive = use_ == LockUse::kAlone ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  const uint64_t deadline = GetTickCount64() + uint64_t{seconds.value_or(0)} * 1000;
  for (;;) {
    OVERLAPPED at = LockedByte();
    if (LockFileEx(h, seconds ? exclusive | LOCKFILE_FAIL_IMMEDIATELY : exclusive, 0, 1, 0, &at))
      return Locked();
    const DWORD e = GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) {
      Lock lock;
      lock.state = Lock::kFailed;
      lock.failure = "cannot lock it: " + Why(e);
      lock.error_number = kPathFileAccessError;
      return lock;
    }
    const uint64_t now = GetTickCount64();
    if (now >= deadline) return BusyWithAnother();
    Sleep(static_cast<DWORD>(deadline - now < 50 ? deadline - now : 50));
  }
}

BoardAccess::Lock WindowsBoardAccess::Locked() {
  if (use_ == LockUse::kAlone) {
    WriteHolder(static_cast<HANDLE>(lock_file_));
    wrote_holder_ = true;
  }
  Lock lock;
  lock.state = Lock::kTaken;
  return lock;
}

BoardAccess::Lock WindowsBoardAccess::BusyWithAnother() const {
  Lock lock;
  lock.state = Lock::kBusy;
  if (uint32_t holder = HolderOf(lock_path_)) lock.holder = holder;
  return lock;
}

std::string WindowsBoardAccess::BecomeOwner(const BoardOwner&) {
  return "a board's owner is not looked at on Windows";
}

uint32_t WindowsBoardAccess::HolderOf(const std::string& lock_path) {
  HANDLE h = CreateFileW(WidePath(lock_path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char text[16] = {};
  DWORD got = 0;
  const bool read = ReadFile(h, text, sizeof text - 1, &got, nullptr);
  CloseHandle(h);
  if (!read) return 0;
  uint32_t holder = 0;
  for (DWORD i = 0; i < got && i < 10 && text[i] >= '0' && text[i] <= '9'; ++i)
    holder = holder * 10 + static_cast<uint32_t>(text[i] - '0');
  return holder;
}

}  // namespace usermaint
