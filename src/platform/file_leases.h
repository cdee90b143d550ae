// Leases on the user files a run holds open, so that a record about to change need not be
// read again while no other program can have touched its file.
//
// A write lease (fcntl F_SETLEASE) is granted only while no other open file refers to the
// file, and any later open of it (for reading or writing, by any program, this one
// included) or truncation by name first tells the holder, with SIGIO, and waits for the
// lease to be given up. The handler here gives up every lease the run holds at once and
// counts the break, before the other open can return. So while no break has been counted
// since a lease was granted, every byte of the file is as the run last read or wrote it.
//
// A stop from the terminal (SIGTSTP, SIGTTIN, SIGTTOU) gives up the leases too, so that a
// run suspended with Ctrl-Z never holds up the board's programs; one stopped with SIGSTOP
// holds them up until the kernel breaks the lease itself (fs.lease-break-time, 45 seconds
// by default), and learns of the break when it goes on.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/caught_signals.h"

namespace usermaint {

class FileLeases {
 public:
  // Puts the handlers in place for the lifetime of the object; one object at a time.
  FileLeases();
  ~FileLeases();
  FileLeases(const FileLeases&) = delete;
  FileLeases& operator=(const FileLeases&) = delete;

  // A lease granted on an open file.
  struct Lease {
    int slot = -1;  // -1: none
    int fd = -1;
    uint64_t breaks_before = 0;
  };

  // Asks for a write lease on `fd`, a regular file open for reading and writing. Granted
  // only on a local file system, to the file's owner (or a process that may lease any file),
  // and while nothing else has the file open. Never raises.
  Lease Take(int fd);
  // Whether the lease still stands: no other open of any leased file has begun since it was
  // granted, nor a stop from the terminal.
  static bool Stands(const Lease& lease);
  // Gives the lease up, before its file is closed.
  static void Release(Lease& lease);

 private:
  static constexpr std::array<int, 3> kTerminalStops = {SIGTSTP, SIGTTIN, SIGTTOU};
  struct sigaction before_io_ {};
  std::optional<CaughtSignals<3>> terminal_stops_;
  bool in_place_ = false;
};

}  // namespace usermaint
