// The one failure type of a run: a numbered run-time error and the file it concerns.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace usermaint {

// Run-time error numbers used by the system.
enum ErrorNumber : int {
  kOverflow = 6,
  kOutOfMemory = 7,
  kTypeMismatch = 13,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kDeviceIoError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  // More of a conference file's named records would be blanked than --max-blank allows.
  kTooManyRecordsToBlank = 90,
};

// The description shown and logged for an error number ("Overflow", "Disk full", ...).
std::string_view ErrorDescription(int number);

// Raised by every failing operation and carried up to the one error trap. The path is the
// file concerned; it may be filled in by a caller that knows it better (see InFile). A few
// errors carry a reason, for standard error alone: why the path was refused, already escaped
// for people.
class RunError : public std::runtime_error {
 public:
  RunError(int number, std::string path, std::string reason = {});

  // The same error, naming `path` when it names no file yet: an operation without a file of
  // its own (a value text, the integer conversion) raises with an empty path, and the caller
  // that read the bytes from a file supplies that file.
  RunError InFile(const std::string& path) const;

  int number() const { return number_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  int number_;
  std::string path_;
  std::string reason_;
};

// Error 75 on `path`, which a run that keeps root's identity refuses: it passes through
// `through`, a directory or link that a user other than root could change.
RunError UnsafePathError(const std::string& path, const std::string& through);

// An error as every line meant for people names it: "error 53: File not found".
std::string ErrorLine(int number);
// The same with its file, escaped, and the reason it carries: "error 75: Path/File access
// error (file conf/A.DAT): conf/A.DAT passes through conf, which others can change".
std::string ErrorLine(const RunError& error);

// The run was asked to stop by a signal (SIGINT, SIGTERM, SIGHUP).
class RunInterrupted : public std::runtime_error {
 public:
  explicit RunInterrupted(int signal_number);
  int signal_number() const { return signal_number_; }

 private:
  int signal_number_;
};

}  // namespace usermaint
