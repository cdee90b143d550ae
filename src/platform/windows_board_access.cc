#include "platform/windows_board_access.h"

#include <windows.h>

#include <string>

#include "platform/windows_errors.h"

namespace usermaint {

namespace {

// The byte locked: far past anything the lock file holds, so that the process number at its
// start can be read while the lock is held (a locked range cannot be).
constexpr DWORD kLockedByteHigh = 0x7fffffff;

std::string Why(const std::string& step, DWORD e) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, e, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return step + ": " + (message.empty() ? "error " + std::to_string(e) : OemText(message));
}

OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = kLockedByteHigh;
  return at;
}

// Opens the lock file as it is, a link not followed: a link, a directory or a device is no
// lock file. INVALID_HANDLE_VALUE with the error set otherwise.
HANDLE OpenLockFile(const std::wstring& path, bool create) {
  DWORD access = create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                     !(info.dwFileAttributes &
                       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (plain) return h;
  CloseHandle(h);
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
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
  if (lock_file_) CloseHandle(static_cast<HANDLE>(lock_file_));
}

BoardAccess::Lock WindowsBoardAccess::TakeLock(bool wait) {
  Lock lock;
  HANDLE config = CreateFileW(WidePath(config_path_).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (config == INVALID_HANDLE_VALUE) return lock;  // the run reports it itself
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(config, &info);
  const bool plain = GetFileType(config) == FILE_TYPE_DISK;
  CloseHandle(config);
  if (!known) return lock;
  lock.file = FileIdentity{info.dwVolumeSerialNumber,
                           (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
  if (!plain) return lock;

  const std::wstring lock_path = WidePath(lock_path_);
  HANDLE h = OpenLockFile(lock_path, !read_only_);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (read_only_ && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) {
      lock.state = Lock::kTaken;  // no run has held this board: nothing to share
      return lock;
    }
    lock.state = Lock::kFailed;
    lock.failure = Why("cannot open the board's lock file " + lock_path_, e);
    return lock;
  }
  DWORD flags = read_only_ ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED at = LockedByte();
  if (!LockFileEx(h, flags, 0, 1, 0, &at)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
      lock.state = Lock::kHeldByAnother;
    } else {
      lock.state = Lock::kFailed;
      lock.failure = Why("cannot lock " + lock_path_, e);
    }
    return lock;
  }
  if (!read_only_) WriteHolder(h);
  lock_file_ = h;
  lock.state = Lock::kTaken;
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
