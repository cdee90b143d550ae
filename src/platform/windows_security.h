// Who may reach a file on Windows: the owner of an open file and the writers its access
// list lets in, and the security descriptor of a file only its maker may reach.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/env.h"
#include "platform/windows_env.h"

namespace usermaint {

// The owner of the open file `h` (its security descriptor's) as a number: 0 for the
// Administrators group and the system's own account, which may change any file anyway (as
// root on POSIX), the process's user as CurrentUserNumber(), any other owner by the relative
// identifier that ends its security identifier (never 0 or the process's user's). Whether
// others may write: the access list lets a user other than these three write to the file,
// change its access list or its owner, or there is no access list at all. A failure raises
// a RunError naming `path`.
FileOwnership OwnershipOf(HANDLE h, const std::string& path);

// Security attributes that give full access to the process's user and the Administrators
// group and to nobody else, inheriting nothing from the directory: for the files a run makes
// for its own use (the lock file, an undo journal).
class MakersOnly {
 public:
  MakersOnly();
  ~MakersOnly();
  MakersOnly(const MakersOnly&) = delete;
  MakersOnly& operator=(const MakersOnly&) = delete;
  // Null when the descriptor could not be made: the file then gets the directory's defaults.
  SECURITY_ATTRIBUTES* get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

 private:
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace usermaint
