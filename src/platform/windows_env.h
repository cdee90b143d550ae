// The real clock, file system and stop signals on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "base/env.h"

namespace usermaint {

// Local time, as the system's time zone gives it.
class WindowsClock : public Clock {
 public:
  ClockReading Now() override;
  uint64_t MonotonicMillis() override;
};

// The name of the user the process runs as, in UTF-8.
std::string CurrentUserName();
// The process's user as a number, as FileHandle::Ownership gives a file's owner: the
// relative identifier that ends its security identifier (1000 and up for a machine's own
// users; platform/windows_security.h).
uint32_t CurrentUserNumber();

// Files opened with CreateFileW, sharing reading and writing with the board's programs,
// which keep their user files open; every read and write is positioned. Paths are bytes in
// the OEM code page, as the board's programs write them into "config.dat".
class WindowsFileSystem : public FileSystem {
 public:
  WindowsFileSystem();
  // Windows has no root whose identity a run keeps: paths are followed as the system follows
  // them, whatever `trust` asks.
  explicit WindowsFileSystem(PathTrust /*trust*/) : WindowsFileSystem() {}
  // Confined to `directory` (made a full path now): a path with a ".." part, a stream's name
  // (a ':' past the drive), a path from another drive or a network name, or an absolute one
  // that names no place under `directory`, leads out of it and is refused; so is a reparse
  // point (a symbolic link or a junction) met anywhere on the way beneath it, the file itself
  // too. The directories on the way are held open, against their being renamed or removed,
  // until the file is open.
  explicit WindowsFileSystem(const std::string& directory);
  std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) override;
  // Looks at the path without creating or changing anything: whether it may be read or
  // written is found by opening it so and closing it again at once, nothing written.
  PathFacts Inspect(const std::string& path) override;
  // A new file in the user's temporary folder (GetTempPathW), deleted when closed.
  std::unique_ptr<FileHandle> OpenTemporary() override;
  // Removes only in a confined file system: the file opened for deleting, no reparse point
  // followed, checked to be `identity` and empty, and marked for deleting through that one
  // handle.
  bool RemoveEmptyFile(const std::string& path, FileIdentity identity) override;
  // MoveFileExW, replacing the file at `to`.
  void Rename(const std::string& from, const std::string& to) override;

  struct Beneath;

 private:
  Beneath Resolve(const std::string& path) const;

  std::wstring root_;  // the confining directory's full path; empty when not confined
};

// The current directory's full path; empty when it cannot be told.
std::string CurrentDirectory();
// Makes `directory` (bytes in the OEM code page) the current one: returns the system's
// reason why it could not, or empty.
std::string EnterDirectory(const std::string& directory);

// Ctrl-C, Ctrl-Break and the closing of the console (also a logoff or a shutdown), caught
// through SetConsoleCtrlHandler for the lifetime of the object, so that the run stops
// between two records: Pending() gives 2 for Ctrl-C, 21 for Ctrl-Break and 1 for the
// console closed, as signal numbers. A Ctrl-C that was switched off for the process when it
// started stays off.
class WindowsStopSignal : public StopSignal {
 public:
  WindowsStopSignal();
  ~WindowsStopSignal() override;
  WindowsStopSignal(const WindowsStopSignal&) = delete;
  WindowsStopSignal& operator=(const WindowsStopSignal&) = delete;
  int Pending() override;
};

}  // namespace usermaint
