// The run's error numbers for Windows' own errors, and the paths of "config.dat" as
// Windows names them.
#pragma once

#include <cstdint>
#include <string>

namespace usermaint {

// The file operation that failed: the same Windows error means another error number of the
// run in another step (a full disk while creating a file is "Too many files", the directory
// having no room for a name; while writing, "Disk full").
enum class WindowsFileOp { kOpen, kCreate, kRead, kWrite, kSync, kClose };

// The run-time error number for a Windows error code (GetLastError) met by `op`.
int ErrorNumberForWindowsError(WindowsFileOp op, uint32_t error);

// A path as the board's programs write it, bytes in the OEM code page, as the UTF-16 path
// the wide file calls take; `\` and `/` both separate its parts.
std::wstring WidePath(const std::string& path);
// Whether a part of the path is longer than a name on Windows may be (255 characters).
bool NameTooLong(const std::wstring& path);
// A UTF-16 text back as bytes in the OEM code page.
std::string OemText(const std::wstring& text);
// A UTF-8 text as UTF-16, for the console; a byte that is no part of a UTF-8 character
// becomes U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

}  // namespace usermaint
