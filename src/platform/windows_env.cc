#include "platform/windows_env.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "base/run_error.h"
#include "platform/windows_errors.h"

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

class WindowsFile : public FileHandle {
 public:
  WindowsFile(HANDLE handle, std::string path, uint64_t size)
      : handle_(handle), path_(std::move(path)), known_end_(size) {}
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
  HANDLE handle_;
  std::string path_;
  uint64_t known_end_;         // the file's length as last seen; writes beyond it claim room
  uint64_t reserved_end_ = 0;  // room is claimed up to here
};

bool AccessRefused(DWORD e) {
  return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_WRITE_PROTECT ||
         e == ERROR_LOCK_VIOLATION;
}

bool Missing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

HANDLE OpenWide(const std::wstring& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, kShared, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Opens an existing file for reading and writing, falling back to writing alone and then to
// reading alone when that is refused. INVALID_HANDLE_VALUE with the error set on failure.
HANDLE OpenWithRetries(const std::wstring& path) {
  HANDLE h = OpenWide(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE || !AccessRefused(GetLastError())) return h;
  DWORD first = GetLastError();
  h = OpenWide(path, GENERIC_WRITE, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE) return h;
  h = OpenWide(path, GENERIC_READ, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE) return h;
  SetLastError(first);
  return h;
}

}  // namespace

WindowsFileSystem::WindowsFileSystem() {
  // Any path handed to the file calls as bytes is read in the OEM code page, as "config.dat"
  // holds it, console or none; the paths of this file system are made wide from it alike.
  SetFileApisToOEM();
}

std::unique_ptr<FileHandle> WindowsFileSystem::Open(const std::string& path, OpenMode mode) {
  if (path.empty()) throw RunError(kBadFileNameOrNumber, path);
  const std::wstring wide = WidePath(path);
  if (NameTooLong(wide)) throw RunError(kBadFileName, path);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (mode == OpenMode::kExistingRecordFile || mode == OpenMode::kExistingJournal) {
    h = mode == OpenMode::kExistingJournal
            ? OpenWide(wide, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING)
            : OpenWithRetries(wide);
    if (h == INVALID_HANDLE_VALUE) {
      if (Missing(GetLastError())) throw RunError(kFileNotFound, path);
      Fail(WindowsFileOp::kOpen, GetLastError(), path);
    }
  } else if (mode == OpenMode::kReadConfig || mode == OpenMode::kReadOnly) {
    h = OpenWide(wide, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      if (Missing(GetLastError())) throw RunError(kFileNotFound, path);
      Fail(WindowsFileOp::kOpen, GetLastError(), path);
    }
  } else if (mode == OpenMode::kNewFile) {
    // CREATE_NEW makes the file or fails, also on a link, which it does not follow.
    h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShared, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
        throw RunError(kFileAlreadyExists, path);
      Fail(WindowsFileOp::kCreate, e, path);
    }
  } else {
    h = OpenWithRetries(wide);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      // A missing file is created empty; one that appeared meanwhile is opened as it stands.
      h = OpenWide(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
      if (h == INVALID_HANDLE_VALUE && AccessRefused(GetLastError())) {
        DWORD refused = GetLastError();
        h = OpenWithRetries(wide);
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
  auto file = std::make_unique<WindowsFile>(h, path, static_cast<uint64_t>(size.QuadPart));
  // A device, a console or a pipe is no user file, log or configuration.
  if (!sized || type != FILE_TYPE_DISK) throw RunError(kPathFileAccessError, path);
  return file;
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
bool Opens(const std::wstring& path, DWORD access) {
  HANDLE h = OpenWide(path, access, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

}  // namespace

PathFacts WindowsFileSystem::Inspect(const std::string& path) {
  PathFacts facts;
  if (path.empty()) {
    facts.lookup_error = kBadFileNameOrNumber;
    return facts;
  }
  const std::wstring wide = WidePath(path);
  if (NameTooLong(wide)) {
    facts.lookup_error = kBadFileName;
    return facts;
  }
  // No access asked for: a directory opens too (backup semantics), and nothing is locked.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    const DWORD type = GetFileType(h);
    CloseHandle(h);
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
      facts.readable = Opens(wide, GENERIC_READ);
      facts.writable = Opens(wide, GENERIC_WRITE);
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
  if (!SetCurrentDirectoryA(directory.c_str()))
    return "error " + std::to_string(GetLastError()) + " of Windows";
  return {};
}

}  // namespace usermaint
