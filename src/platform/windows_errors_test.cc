#include "platform/windows_errors.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/run_error.h"

namespace usermaint {
namespace {

using Op = WindowsFileOp;

TEST(WindowsErrors, EachWindowsErrorGivesTheRunsErrorNumberForItsStep) {
  struct Case {
    Op op;
    DWORD error;
    int number;
  };
  const Case cases[] = {
      // Names that cannot be: in every step.
      {Op::kOpen, ERROR_FILENAME_EXCED_RANGE, kBadFileName},
      {Op::kCreate, ERROR_INVALID_NAME, kBadFileName},
      {Op::kOpen, ERROR_BAD_PATHNAME, kBadFileName},
      // A failing device: in every step.
      {Op::kRead, ERROR_CRC, kDeviceIoError},
      {Op::kWrite, ERROR_WRITE_FAULT, kDeviceIoError},
      {Op::kSync, ERROR_IO_DEVICE, kDeviceIoError},
      {Op::kOpen, ERROR_NOT_READY, kDeviceIoError},
      {Op::kRead, ERROR_NETNAME_DELETED, kDeviceIoError},
      // A place that is not there.
      {Op::kOpen, ERROR_PATH_NOT_FOUND, kPathNotFound},
      {Op::kCreate, ERROR_PATH_NOT_FOUND, kPathNotFound},
      {Op::kOpen, ERROR_FILE_NOT_FOUND, kPathNotFound},
      {Op::kOpen, ERROR_INVALID_DRIVE, kPathNotFound},
      {Op::kOpen, ERROR_BAD_NETPATH, kPathNotFound},
      // Too many open files; a full disk while creating: no room for another name.
      {Op::kOpen, ERROR_TOO_MANY_OPEN_FILES, kTooManyFiles},
      {Op::kCreate, ERROR_DISK_FULL, kTooManyFiles},
      {Op::kCreate, ERROR_HANDLE_DISK_FULL, kTooManyFiles},
      // A full disk, a quota or a size limit while writing, flushing or closing.
      {Op::kWrite, ERROR_DISK_FULL, kDiskFull},
      {Op::kWrite, ERROR_HANDLE_DISK_FULL, kDiskFull},
      {Op::kWrite, 1295 /* ERROR_DISK_QUOTA_EXCEEDED */, kDiskFull},
      {Op::kWrite, ERROR_FILE_TOO_LARGE, kDiskFull},
      {Op::kSync, ERROR_DISK_FULL, kDiskFull},
      {Op::kClose, ERROR_DISK_FULL, kDiskFull},
      // A refused access, another program's sharing mode or lock, a protected medium.
      {Op::kOpen, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Op::kCreate, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Op::kWrite, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Op::kOpen, ERROR_SHARING_VIOLATION, kPathFileAccessError},
      {Op::kWrite, ERROR_LOCK_VIOLATION, kPathFileAccessError},
      {Op::kWrite, ERROR_WRITE_PROTECT, kPathFileAccessError},
      // The same error means another thing in another step.
      {Op::kRead, ERROR_DISK_FULL, kPathFileAccessError},
      {Op::kWrite, ERROR_PATH_NOT_FOUND, kPathFileAccessError},
      {Op::kOpen, ERROR_DISK_FULL, kPathFileAccessError},
      // Anything else.
      {Op::kRead, ERROR_INVALID_PARAMETER, kPathFileAccessError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorNumberForWindowsError(c.op, c.error), c.number)
        << "step " << static_cast<int>(c.op) << ", Windows error " << c.error;
}

TEST(WindowsPaths, ConfigBytesAreReadInTheOemCodePage) {
  // The test runs in the OEM code page 437 (tests/windows/wine-env.sh sets the locale).
  ASSERT_EQ(GetOEMCP(), 437u);
  EXPECT_EQ(WidePath("USERS.DAT"), L"USERS.DAT");
  EXPECT_EQ(WidePath("data\\users.dat"), L"data\\users.dat");
  EXPECT_EQ(WidePath("\x81"
                     "BER.DAT"),
            L"\u00fcBER.DAT");  // byte 129 is u with diaeresis in 437
  EXPECT_EQ(WidePath("\xe1"), L"\u00df");
  EXPECT_EQ(OemText(L"\u00fcBER.DAT"), "\x81"
                                       "BER.DAT");
  EXPECT_EQ(WideFromUtf8("\xe2\x96\x92"), L"\u2592");
}

TEST(WindowsPaths, ANamePartLongerThanWindowsAllowsIsTold) {
  const std::wstring longest(255, L'n');
  EXPECT_FALSE(NameTooLong(longest));
  EXPECT_TRUE(NameTooLong(longest + L"n"));
  EXPECT_FALSE(NameTooLong(L"dir\\" + longest + L"/" + longest));
  EXPECT_TRUE(NameTooLong(L"dir/" + longest + L"n\\x.dat"));
}

}  // namespace
}  // namespace usermaint
