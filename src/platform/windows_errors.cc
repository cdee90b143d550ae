/*
 * Turns Windows error codes into the run's error numbers and converts text between the OEM code
 * page, UTF-8 and UTF-16. A code is first tested for the causes that mean the same in every step,
 * then by the operation that met it, and what is left becomes kPathFileAccessError. Each
 * conversion calls Windows twice, once to measure and once to fill.
 */
#include "platform/windows_errors.h"

#include <windows.h>

#include "base/run_error.h"

// Not in every SDK's headers.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace usermaint {

namespace {

bool NameRefused(uint32_t e) {
  return e == ERROR_FILENAME_EXCED_RANGE || e == ERROR_INVALID_NAME || e == ERROR_BAD_PATHNAME ||
         e == ERROR_BUFFER_OVERFLOW;
}

bool DeviceFailed(uint32_t e) {
  switch (e) {
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_SEEK:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
      return true;
    default:
      return false;
  }
}

bool NoRoom(uint32_t e) {
  return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL || e == ERROR_DISK_QUOTA_EXCEEDED;
}

// A missing file counts as a missing place here, so ErrorNumberForWindowsError gives kPathNotFound
// for it and never kFileNotFound.
bool NoSuchPlace(uint32_t e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_DRIVE ||
         e == ERROR_BAD_NETPATH || e == ERROR_BAD_NET_NAME || e == ERROR_DIRECTORY;
}

}  // namespace

int ErrorNumberForWindowsError(WindowsFileOp op, uint32_t e) {
  if (NameRefused(e)) return kBadFileName;
  if (DeviceFailed(e)) return kDeviceIoError;
  switch (op) {
    case WindowsFileOp::kOpen:
    case WindowsFileOp::kCreate:
      if (NoSuchPlace(e)) return kPathNotFound;
      if (e == ERROR_TOO_MANY_OPEN_FILES) return kTooManyFiles;
      // No room in the directory for another name.
      if (op == WindowsFileOp::kCreate && NoRoom(e)) return kTooManyFiles;
      // A full disk met by kOpen ends up here and gets the fallback number, as only kCreate needs
      // room for a new name.
      break;
    case WindowsFileOp::kWrite:
    case WindowsFileOp::kSync:
    case WindowsFileOp::kClose:
      if (NoRoom(e) || e == ERROR_FILE_TOO_LARGE) return kDiskFull;
      break;
    case WindowsFileOp::kRead:
      break;
  }
  // A refused access, a file another program holds with a sharing mode or a lock that keeps
  // this one out, a write-protected medium, and whatever else goes wrong with the file.
  return kPathFileAccessError;
}

std::wstring WidePath(const std::string& path) {
  // The conversion calls fail on a length of 0, so empty text is answered before them.
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  // The length is passed explicitly, so the count covers no terminating zero. It is measured
  // because an OEM code page may use two bytes for one character.
  int wide_size = MultiByteToWideChar(CP_OEMCP, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, path.data(), size, wide.data(), wide_size);
  return wide;
}

bool NameTooLong(const std::wstring& path) {
  constexpr size_t kLongestName = 255;
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of(L"\\/", start);
    // The last part runs to the end of the path. In "dir/" with 256 letters and "\x.dat", the
    // second part goes from 4 to 260, which is 256 and too long. A trailing separator leaves an
    // empty part, which passes.
    if ((end == std::wstring::npos ? path.size() : end) - start > kLongestName) return true;
    if (end == std::wstring::npos) return false;
    start = end + 1;
  }
}

std::string OemText(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // A character the OEM code page lacks is replaced without an error, so such text does not
  // convert back to itself.
  int oem_size = WideCharToMultiByte(CP_OEMCP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string oem(static_cast<size_t>(oem_size), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, text.data(), size, oem.data(), oem_size, nullptr, nullptr);
  return oem;
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  int wide_size = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wide_size);
  return wide;
}

}  // namespace usermaint
