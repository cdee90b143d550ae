#include "platform/windows_env.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "platform/windows_errors.h"
#include "platform/windows_security.h"

namespace usermaint {

ClockReading WindowsClock::Now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  ClockReading reading;
  reading.year = local.wYear;
  reading.month = local.wMonth;
  reading.day = local.wDay;
  reading.hour = local.wHour;
  reading.minute = local.wMinute;
  reading.second = local.wSecond > 59 ? 59 : local.wSecond;
  reading.hundredths = local.wMilliseconds / 10;
  // The bias is minutes to add to the local time for UTC: the offset the other way round.
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  reading.utc_offset_minutes = static_cast<int>(-bias);
  return reading;
}

std::string CurrentUserName() {
  wchar_t name[257];
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size == 0) return {};
  const int length = static_cast<int>(size - 1);  // the count holds the ending zero
  int utf8_size = WideCharToMultiByte(CP_UTF8, 0, name, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, length, utf8.data(), utf8_size, nullptr, nullptr);
  return utf8;
}

uint64_t WindowsClock::MonotonicMillis() { return GetTickCount64(); }

namespace {

[[noreturn]] void Fail(WindowsFileOp op, DWORD e, const std::string& path) {
  throw RunError(ErrorNumberForWindowsError(op, e), path);
}

// The board's programs keep their user files open while the run goes on: the run's handles
// let them read and write.
constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The most one ReadFile or WriteFile call is asked to move.
constexpr size_t kMostAtOnce = size_t{1} << 30;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// The byte of a file that the runs' lock (FileHandle::Lock) locks.
constexpr uint64_t kLockedByte = uint64_t{0x7fffffff} << 32;

class WindowsFile : public FileHandle {
 public:
  WindowsFile(HANDLE handle, std::string path, uint64_t size, bool created)
      : handle_(handle), path_(std::move(path)), known_end_(size), created_(created) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  uint64_t Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) Fail(WindowsFileOp::kRead, GetLastError(), path_);
    known_end_ = static_cast<uint64_t>(size.QuadPart);
    return known_end_;
  }

  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      OVERLAPPED at = At(offset + done);
      DWORD got = 0;
      DWORD ask = static_cast<DWORD>(std::min(n - done, kMostAtOnce));
      if (!ReadFile(handle_, buffer + done, ask, &got, &at)) {
        DWORD e = GetLastError();
        if (e == ERROR_HANDLE_EOF) break;
        Fail(WindowsFileOp::kRead, e, path_);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // Windows sets no file-size limit on a process.
  uint64_t WriteLimit() override { return UINT64_MAX; }
  void WriteAt(uint64_t offset, const char* data, size_t n) override {
    const uint64_t end_before = known_end_;
    if (offset + n > known_end_) Reserve(offset + n);
    size_t done = 0;
    while (done < n) {
      OVERLAPPED at = At(offset + done);
      if (DWORD e = WriteSome(data + done, n - done, at, done); e != ERROR_SUCCESS) {
        // A write that lengthened the file and was cut short is taken back, so that no
        // record is left in part.
        if (done > 0 && offset >= end_before) TakeBack(offset + done, offset);
        Fail(WindowsFileOp::kWrite, e, path_);
      }
    }
    known_end_ = std::max(known_end_, offset + n);
  }

  void Append(const char* data, size_t n) override {
    // The end of the file as it stands at this moment, in one write, however many programs
    // append: what WriteFile does for the offset FILE_WRITE_TO_END_OF_FILE.
    const uint64_t end = Size();
    Reserve(end + n);
    OVERLAPPED at = At(~uint64_t{0});
    size_t done = 0;
    if (DWORD e = n > kMostAtOnce ? ERROR_FILE_TOO_LARGE : WriteSome(data, n, at, done);
        e != ERROR_SUCCESS || done != n) {
      // None of the bytes or all: a part (the medium full in the middle) is taken back.
      if (done > 0) TakeBack(end + done, end);
      Fail(WindowsFileOp::kWrite, e == ERROR_SUCCESS ? ERROR_DISK_FULL : e, path_);
    }
    known_end_ = std::max(known_end_, end + n);
  }

  void Truncate(uint64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end))
      Fail(WindowsFileOp::kWrite, GetLastError(), path_);
    known_end_ = length;
    reserved_end_ = std::min(reserved_end_, length);
  }

  void Sync() override {
    if (FlushFileBuffers(handle_)) return;
    DWORD e = GetLastError();
    // A file opened for reading alone refuses the flush; it has nothing to flush.
    if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE) return;
    Fail(WindowsFileOp::kSync, e, path_);
  }

  // FlushFileBuffers flushes the bytes and the metadata alike: there is no lesser flush.
  void SyncData() override { Sync(); }

  bool Created() override { return created_; }
  FileOwnership Ownership() override { return OwnershipOf(handle_, path_); }

  // The length, the last write time and the change time of the open file (FileBasicInfo),
  // which any write through any handle moves on. A file system stamps a change with the
  // system's time, which moves on in ticks of up to 16 ms, so a write in the same tick as
  // the file's last change may leave both times as they were: the stamp is given only once
  // that time is a whole tick past the file's change time. A file written again and again
  // without a pause of a tick gives no stamp.
  std::optional<FileStamp> Stamp() override {
    for (int tries = 0; tries < kStampTries; ++tries) {
      FILE_BASIC_INFO basic{};
      LARGE_INTEGER size{};
      FILETIME now_time{};
      GetSystemTimeAsFileTime(&now_time);
      if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) ||
          !GetFileSizeEx(handle_, &size))
        return std::nullopt;
      const int64_t changed = basic.ChangeTime.QuadPart;  // in 100 ns since 1601
      const int64_t now =
          static_cast<int64_t>((uint64_t{now_time.dwHighDateTime} << 32) | now_time.dwLowDateTime);
      // A change time ahead of the clock by more than a few ticks (a clock set back) is
      // one no later write stamps again.
      if (changed + kTick <= now || changed > now + kTicksAhead)
        return FileStamp{static_cast<uint64_t>(size.QuadPart), basic.LastWriteTime.QuadPart * 100,
                         changed * 100, 0};
      Sleep(1);
    }
    return std::nullopt;
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) Fail(WindowsFileOp::kClose, GetLastError(), path_);
  }

  // The volume's serial number and the file's index on it, as device and inode.
  FileIdentity Identity() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_, &info))
      Fail(WindowsFileOp::kRead, GetLastError(), path_);
    return {info.dwVolumeSerialNumber,
            (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
  }

  // LockFileEx on one byte far past anything the file holds, which keeps out the runs that
  // lock it alone and never a read or write of the file's bytes; tried every 50 ms until
  // `seconds` have passed. Who holds it cannot be told.
  FileLockResult Lock(LockUse use, unsigned seconds) override {
    Unlock();
    const DWORD kind = use == LockUse::kAlone ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    const uint64_t deadline = GetTickCount64() + uint64_t{seconds} * 1000;
    for (;;) {
      OVERLAPPED at = At(kLockedByte);
      if (LockFileEx(handle_, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        locked_ = true;
        return {.taken = true, .holder = {}};
      }
      const DWORD e = GetLastError();
      if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) Fail(WindowsFileOp::kRead, e, path_);
      const uint64_t now = GetTickCount64();
      if (now >= deadline) return {.taken = false, .holder = {}};
      Sleep(static_cast<DWORD>(deadline - now < 50 ? deadline - now : 50));
    }
  }

  void Unlock() override {
    if (!locked_) return;
    locked_ = false;
    OVERLAPPED at = At(kLockedByte);
    if (!UnlockFileEx(handle_, 0, 1, 0, &at)) Fail(WindowsFileOp::kRead, GetLastError(), path_);
  }

  // A file here has no mode bits: Ownership never tells of other readers, and the file's
  // access list is left as it is.
  void RestrictToOwner() override {}

 private:
  // One WriteFile at `at`, adding what it wrote to `done`; the error, or ERROR_SUCCESS.
  DWORD WriteSome(const char* data, size_t n, OVERLAPPED& at, size_t& done) {
    DWORD put = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(std::min(n, kMostAtOnce)), &put, &at)) {
      done += put;
      return GetLastError();
    }
    done += put;
    return put == 0 ? ERROR_DISK_FULL : ERROR_SUCCESS;
  }

  // Cuts the file back to `length`, when it still ends at `end` where this handle's write
  // left it; should that fail, the write's own failure is reported all the same.
  void TakeBack(uint64_t end, uint64_t length) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size) || static_cast<uint64_t>(size.QuadPart) != end) return;
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    SetFileInformationByHandle(handle_, FileEndOfFileInfo, &info, sizeof info);
  }

  // Claims the room for a write that lengthens the file to `end` before any of its bytes is
  // written, so that a full medium refuses the whole write; in whole blocks, so that short
  // log lines cost one claim a block. The file's length is not changed. A file system that
  // cannot claim room just takes the write as it comes.
  void Reserve(uint64_t end) {
    uint64_t rounded = (end + kReserveBlock - 1) / kReserveBlock * kReserveBlock;
    if (rounded <= reserved_end_) return;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(rounded);
    if (!SetFileInformationByHandle(handle_, FileAllocationInfo, &room, sizeof room)) {
      DWORD e = GetLastError();
      if (ErrorNumberForWindowsError(WindowsFileOp::kWrite, e) == kDiskFull)
        Fail(WindowsFileOp::kWrite, e, path_);
      return;
    }
    reserved_end_ = rounded;
  }

  static constexpr uint64_t kReserveBlock = 4096;
  static constexpr int kStampTries = 100;
  static constexpr int64_t kTick = 160'000;          // 16 ms, in 100 ns
  static constexpr int64_t kTicksAhead = 1'000'000;  // 100 ms, many ticks
  HANDLE handle_;
  std::string path_;
  uint64_t known_end_;         // the file's length as last seen; writes beyond it claim room
  bool locked_ = false;        // this handle holds the runs' lock (Lock)
  uint64_t reserved_end_ = 0;  // room is claimed up to here
  bool created_;               // this open made the file
};

bool AccessRefused(DWORD e) {
  return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_WRITE_PROTECT ||
         e == ERROR_LOCK_VIOLATION;
}

bool Missing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

// Where an open goes: the full path, and the flags of a confined file system
// (FILE_FLAG_OPEN_REPARSE_POINT: a reparse point is opened as itself, to be refused).
struct Place {
  std::wstring path;
  DWORD flags = 0;
};

HANDLE OpenWide(const Place& at, DWORD access, DWORD disposition) {
  return CreateFileW(at.path.c_str(), access, kShared, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | at.flags, nullptr);
}

// Opens an existing file for reading and writing, falling back to writing alone and then to
// reading alone when that is refused. INVALID_HANDLE_VALUE with the error set on failure.
HANDLE OpenWithRetries(const Place& at) {
  HANDLE h = OpenWide(at, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE || !AccessRefused(GetLastError())) return h;
  DWORD first = GetLastError();
  h = OpenWide(at, GENERIC_WRITE, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE) return h;
  h = OpenWide(at, GENERIC_READ, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE) return h;
  SetLastError(first);
  return h;
}

// Creates the missing file for reading and writing (with `security`, or the directory's
// defaults), or opens the one that appeared meanwhile as it stands; `created` tells which
// the open's disposition met.
HANDLE CreateMissing(const Place& at, SECURITY_ATTRIBUTES* security, bool& created) {
  HANDLE h = CreateFileW(at.path.c_str(), GENERIC_READ | GENERIC_WRITE, kShared, security,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | at.flags, nullptr);
  created = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
  return h;
}

bool IsReparsePoint(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return !GetFileInformationByHandle(h, &info) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool Separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The parts of a path, empty ones and "." left out.
std::vector<std::wstring> PartsOf(std::wstring_view path) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !Separator(path[i])) continue;
    std::wstring_view part = path.substr(start, i - start);
    if (!part.empty() && part != L".") parts.emplace_back(part);
    start = i + 1;
  }
  return parts;
}

// Two names as Windows compares them: without regard to case.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

struct HandleCloser {
  void operator()(void* h) const { CloseHandle(h); }
};

}  // namespace

// A path resolved beneath the confining directory: where to open it, with the directories
// on the way held open; or that it leads out, or the Windows error that stopped the walk.
struct WindowsFileSystem::Beneath {
  bool outside = false;
  DWORD error = 0;
  Place at;
  std::vector<std::unique_ptr<void, HandleCloser>> held;
};

WindowsFileSystem::Beneath WindowsFileSystem::Resolve(const std::string& path) const {
  Beneath beneath;
  const std::wstring wide = WidePath(path);
  if (NameTooLong(wide)) {
    beneath.error = ERROR_FILENAME_EXCED_RANGE;
    return beneath;
  }
  if (root_.empty()) {
    beneath.at.path = wide;
    return beneath;
  }
  beneath.outside = true;
  // A network name or a device's (\\server, \\?\, \\.\), a drive's current directory
  // ("D:name"), or another drive than the directory's.
  if (wide.size() >= 2 && Separator(wide[0]) && Separator(wide[1])) return beneath;
  std::wstring_view rest = wide;
  bool absolute = !wide.empty() && Separator(wide[0]);
  if (wide.size() >= 2 && wide[1] == L':') {
    if (wide.size() < 3 || !Separator(wide[2]) || !SameName(wide.substr(0, 2), root_.substr(0, 2)))
      return beneath;
    absolute = true;
    rest.remove_prefix(2);
  }
  std::vector<std::wstring> parts = PartsOf(rest);
  for (const std::wstring& part : parts)
    if (part == L".." || part.find(L':') != std::wstring::npos) return beneath;
  if (absolute) {
    const std::vector<std::wstring> root_parts = PartsOf(std::wstring_view(root_).substr(2));
    if (parts.size() < root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), parts.begin(), SameName))
      return beneath;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  }
  beneath.outside = false;
  if (parts.empty()) {
    beneath.error = ERROR_ACCESS_DENIED;  // the directory itself: no file
    return beneath;
  }
  std::wstring at = root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    at += L"\\" + parts[i];
    HANDLE dir = CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE) {
      beneath.error = GetLastError();
      return beneath;
    }
    beneath.held.emplace_back(dir);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(dir, &info)) {
      beneath.error = GetLastError();
      return beneath;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      beneath.outside = true;
      return beneath;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      beneath.error = ERROR_PATH_NOT_FOUND;
      return beneath;
    }
  }
  beneath.at = {at + L"\\" + parts.back(), FILE_FLAG_OPEN_REPARSE_POINT};
  return beneath;
}

WindowsFileSystem::WindowsFileSystem() {
  // Any path handed to the file calls as bytes is read in the OEM code page, as "config.dat"
  // holds it, console or none; the paths of this file system are made wide from it alike.
  SetFileApisToOEM();
}

WindowsFileSystem::WindowsFileSystem(const std::string& directory) : WindowsFileSystem() {
  const std::wstring wide = WidePath(directory);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  length = length ? GetFullPathNameW(wide.c_str(), length, full.data(), nullptr) : 0;
  const DWORD attributes = length ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      length < 3 || full[1] != L':')
    throw RunError(kPathNotFound, directory);
  full.resize(length);
  while (full.size() > 2 && Separator(full.back())) full.pop_back();
  root_ = full;
}

std::unique_ptr<FileHandle> WindowsFileSystem::Open(const std::string& path, OpenMode mode) {
  if (path.empty()) throw RunError(kBadFileNameOrNumber, path);
  const Beneath beneath = Resolve(path);
  if (beneath.outside) throw RunError(kPathFileAccessError, path);
  if (beneath.error) Fail(WindowsFileOp::kOpen, beneath.error, path);
  const Place& at = beneath.at;
  HANDLE h = INVALID_HANDLE_VALUE;
  bool created = false;
  if (mode == OpenMode::kExistingRecordFile || mode == OpenMode::kExistingJournal) {
    h = mode == OpenMode::kExistingJournal
            ? OpenWide(at, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING)
            : OpenWithRetries(at);
    if (h == INVALID_HANDLE_VALUE) {
      if (Missing(GetLastError())) throw RunError(kFileNotFound, path);
      Fail(WindowsFileOp::kOpen, GetLastError(), path);
    }
  } else if (mode == OpenMode::kReadOnly) {
    h = OpenWide(at, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      if (Missing(GetLastError())) throw RunError(kFileNotFound, path);
      Fail(WindowsFileOp::kOpen, GetLastError(), path);
    }
  } else if (mode == OpenMode::kJournal) {
    h = OpenWide(at, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      // For its owner alone, as the lock file.
      MakersOnly makers;
      h = CreateMissing(at, makers.get(), created);
      if (h == INVALID_HANDLE_VALUE) Fail(WindowsFileOp::kCreate, GetLastError(), path);
    } else if (h == INVALID_HANDLE_VALUE) {
      Fail(WindowsFileOp::kOpen, GetLastError(), path);
    }
  } else if (mode == OpenMode::kNewFile) {
    // CREATE_NEW makes the file or fails, also on a link, which it does not follow.
    h = CreateFileW(at.path.c_str(), GENERIC_READ | GENERIC_WRITE, kShared, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
        throw RunError(kFileAlreadyExists, path);
      Fail(WindowsFileOp::kCreate, e, path);
    }
  } else {
    h = OpenWithRetries(at);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      // A missing file is created empty; one that appeared meanwhile is opened as it stands.
      h = CreateMissing(at, nullptr, created);
      if (h == INVALID_HANDLE_VALUE && AccessRefused(GetLastError())) {
        DWORD refused = GetLastError();
        h = OpenWithRetries(at);
        // Still missing: the refusal to create it is what failed.
        if (h == INVALID_HANDLE_VALUE && Missing(GetLastError())) SetLastError(refused);
      }
      if (h == INVALID_HANDLE_VALUE) Fail(WindowsFileOp::kCreate, GetLastError(), path);
    } else if (h == INVALID_HANDLE_VALUE) {
      Fail(WindowsFileOp::kOpen, GetLastError(), path);
    }
  }
  LARGE_INTEGER size{};
  const bool sized = GetFileSizeEx(h, &size);
  const DWORD type = GetFileType(h);
  auto file = std::make_unique<WindowsFile>(h, path, static_cast<uint64_t>(size.QuadPart), created);
  // A device, a console or a pipe is no user file, log or configuration; in a confined file
  // system, neither is a reparse point.
  if (!sized || type != FILE_TYPE_DISK || (at.flags && IsReparsePoint(h)))
    throw RunError(kPathFileAccessError, path);
  return file;
}

bool WindowsFileSystem::RemoveEmptyFile(const std::string& path, FileIdentity identity) {
  if (root_.empty()) return false;
  const Beneath beneath = Resolve(path);
  if (beneath.outside || beneath.error) return false;
  HANDLE h = CreateFileW(beneath.at.path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (Missing(GetLastError())) return false;
    Fail(WindowsFileOp::kWrite, GetLastError(), path);
  }
  std::unique_ptr<void, HandleCloser> held(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      info.nFileSizeHigh != 0 || info.nFileSizeLow != 0 ||
      FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) |
                                                  uint64_t{info.nFileIndexLow}} != identity)
    return false;
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove))
    Fail(WindowsFileOp::kWrite, GetLastError(), path);
  return true;
}

void WindowsFileSystem::Rename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) throw RunError(kBadFileNameOrNumber, to);
  const std::wstring wide_to = WidePath(to);
  if (NameTooLong(wide_to)) throw RunError(kBadFileName, to);
  if (!MoveFileExW(WidePath(from).c_str(), wide_to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Fail(WindowsFileOp::kCreate, GetLastError(), to);
}

namespace {

// Whether the file opens with `access` now; it is closed again at once.
bool Opens(const Place& at, DWORD access) {
  HANDLE h = OpenWide(at, access, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

}  // namespace

namespace {

// A wide path in the OEM code page, as the run's paths are given.
std::string NarrowPath(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), static_cast<int>(wide.size()), narrow.data(), n,
                        nullptr, nullptr);
  return narrow;
}

}  // namespace

std::unique_ptr<FileHandle> WindowsFileSystem::OpenTemporary() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH)
    Fail(WindowsFileOp::kCreate, length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE,
         "%TEMP%");
  const std::string directory = NarrowPath(folder);
  // A new name, made as an empty file, then opened to be deleted when closed.
  wchar_t name[MAX_PATH + 1] = {};
  if (GetTempFileNameW(folder, L"um", 0, name) == 0)
    Fail(WindowsFileOp::kCreate, GetLastError(), directory);
  HANDLE h =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    DeleteFileW(name);
    Fail(WindowsFileOp::kCreate, e, directory);
  }
  return std::make_unique<WindowsFile>(h, directory, 0, true);
}

PathFacts WindowsFileSystem::Inspect(const std::string& path) {
  PathFacts facts;
  if (path.empty()) {
    facts.lookup_error = kBadFileNameOrNumber;
    return facts;
  }
  const Beneath beneath = Resolve(path);
  if (beneath.outside) {
    facts.outside = true;
    facts.lookup_error = kPathFileAccessError;
    return facts;
  }
  if (beneath.error) {
    facts.lookup_error = ErrorNumberForWindowsError(WindowsFileOp::kOpen, beneath.error);
    return facts;
  }
  const std::wstring& wide = beneath.at.path;
  // No access asked for: a directory opens too (backup semantics), and nothing is locked.
  HANDLE h =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | beneath.at.flags, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (known && beneath.at.flags && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      facts.outside = true;  // a link, which a confined file system does not follow
      facts.lookup_error = kPathFileAccessError;
      return facts;
    }
    facts.exists = true;
    if (!known) {
      facts.lookup_error = kPathFileAccessError;
      return facts;
    }
    facts.regular = type == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    facts.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    facts.identity = {info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
    if (facts.regular) {
      facts.readable = Opens(beneath.at, GENERIC_READ);
      facts.writable = Opens(beneath.at, GENERIC_WRITE);
    }
    return facts;
  }
  const DWORD e = GetLastError();
  if (!Missing(e)) {
    facts.lookup_error = ErrorNumberForWindowsError(WindowsFileOp::kOpen, e);
    return facts;
  }
  // Where the file would be made: its directory in full (names compared as Windows does,
  // without regard to case) and its name.
  const size_t separator = LastSeparator(wide);
  const std::wstring name = separator == std::wstring::npos ? wide : wide.substr(separator + 1);
  std::wstring directory = separator == std::wstring::npos ? L"." : wide.substr(0, separator + 1);
  wchar_t* file_part = nullptr;
  DWORD length = GetFullPathNameW(directory.c_str(), 0, nullptr, &file_part);
  std::wstring full(length, L'\0');
  length = length ? GetFullPathNameW(directory.c_str(), length, full.data(), &file_part) : 0;
  const DWORD attributes = length ? GetFileAttributesW(directory.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    facts.create_error = length ? kPathNotFound : kBadFileName;
    return facts;
  }
  full.resize(length);
  while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  std::wstring place = full + L"\\" + name;
  std::wstring upper(place.size(), L'\0');
  const int size = static_cast<int>(place.size());
  if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, place.data(), size, upper.data(), size))
    place = upper;
  facts.created_at = OemText(place);
  // A path ending in a separator names no file.
  if (name.empty()) facts.create_error = kPathFileAccessError;
  return facts;
}

namespace {

// The stop asked for, as a signal number (0: none); written by the handler's thread.
std::atomic<int> g_stop{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      g_stop = 2;  // as SIGINT
      return TRUE;
    case CTRL_BREAK_EVENT:
      g_stop = 21;  // as SIGBREAK
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_stop = 1;  // as SIGHUP: the console has gone
      // Windows ends the process once this returns: it waits here while the run comes to
      // its next record and ends itself, which ends this thread too.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

WindowsStopSignal::WindowsStopSignal() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

WindowsStopSignal::~WindowsStopSignal() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

int WindowsStopSignal::Pending() { return g_stop.load(std::memory_order_relaxed); }

std::string CurrentDirectory() {
  // In the OEM code page, as the file calls take paths (see WindowsFileSystem).
  DWORD length = GetCurrentDirectoryA(0, nullptr);
  if (length == 0) return {};
  std::string directory(length, '\0');
  length = GetCurrentDirectoryA(length, directory.data());
  directory.resize(length);
  return directory;
}

std::string EnterDirectory(const std::string& directory) {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::path(WidePath(directory)), error);
  if (!error) return {};
  std::string reason = error.message();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(error.value()) : reason;
}

}  // namespace usermaint
