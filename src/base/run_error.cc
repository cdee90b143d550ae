/*
 * Turns error numbers into words and builds the exceptions that carry them. The one-argument
 * ErrorLine is the common base: it looks up the description, and both the exception's what() text
 * and the fuller line for people are built on it. Number, path and reason are also kept apart from
 * the message, so that a caller can fill in a missing path later without parsing text.
 */
#include "base/run_error.h"

#include "base/escaped_text.h"

namespace usermaint {

std::string_view ErrorDescription(int number) {
  switch (number) {
    case kOverflow:
      return "Overflow";
    case kOutOfMemory:
      return "Out of memory";
    case kTypeMismatch:
      return "Type mismatch";
    case kBadFileNameOrNumber:
      return "Bad file name or number";
    case kFileNotFound:
      return "File not found";
    case kDeviceIoError:
      return "Device I/O error";
    case kFileAlreadyExists:
      return "File already exists";
    case kDiskFull:
      return "Disk full";
    case kInputPastEnd:
      return "Input past end of file";
    case kBadRecordNumber:
      return "Bad record number";
    case kBadFileName:
      return "Bad file name";
    case kTooManyFiles:
      return "Too many files";
    case kPermissionDenied:
      return "Permission denied";
    case kPathFileAccessError:
      return "Path/File access error";
    case kPathNotFound:
      return "Path not found";
    case kTooManyRecordsToBlank:
      return "Too many records to blank";
  }
  // Reached by a number outside the cases above, so a lookup gives a text for every int.
  return "Unprintable error";
}

namespace {
std::string What(int number, const std::string& path) {
  return ErrorLine(number) + " (file " + path + ")";
}
}  // namespace

std::string ErrorLine(int number) {
  return "error " + std::to_string(number) + ": " + std::string(ErrorDescription(number));
}

std::string ErrorLine(const RunError& error) {
  std::string line = ErrorLine(error.number()) + " (file " + EscapedText(error.path()) + ")";
  if (!error.reason().empty()) line += ": " + error.reason();
  return line;
}

// The base class is initialized first, so What reads path before std::move empties it into path_.
RunError::RunError(int number, std::string path, std::string reason)
    : std::runtime_error(What(number, path)),
      number_(number),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

// The error is built anew rather than altered, because the what() text was fixed at construction
// and must name the new path too. A path already set wins.
RunError RunError::InFile(const std::string& path) const {
  return path_.empty() ? RunError(number_, path, reason_) : *this;
}

RunError UnsafePathError(const std::string& path, const std::string& through) {
  return RunError(
      kPathFileAccessError, path,
      EscapedText(path) + " passes through " + EscapedText(through) + ", which others can change");
}

RunInterrupted::RunInterrupted(int signal_number)
    : std::runtime_error("interrupted by signal " + std::to_string(signal_number)),
      signal_number_(signal_number) {}

}  // namespace usermaint
