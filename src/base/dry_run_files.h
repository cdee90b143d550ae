// The file system of a dry run: the whole run on the real files, with nothing changed on
// disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/env.h"

namespace usermaint {

// Reads every file from the file system underneath and keeps every write, append, creation
// and flush in memory, so that later reads in the same run see the run's own changes
// exactly as a real run would. Files underneath are only ever opened for reading; whatever
// a real open would meet (a missing directory, a file that refuses writing) is met here the
// same way and at the same step: a file the run could not write fails at its first write.
//
// Two paths to one file share one copy in memory: a file that exists by its device and
// inode, a file the run creates by the place it would be created at, links followed. Files
// made in memory have identities on a device number no real file has.
//
// Only what the run writes is kept (the bytes it wrote, as runs of adjacent bytes, and the
// length of a file it lengthens, shortens or makes); everything else is read from the files
// underneath as the run asks for it, so that the run follows what other programs change
// meanwhile, as the real run does, and the memory a dry run takes follows its changes, not
// the size of the board.
class DryRunFileSystem : public FileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& real) : real_(real) {}

  std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) override;
  // The facts as this run has left them: a file made in memory exists, sizes are as written.
  PathFacts Inspect(const std::string& path) override;
  // Whether the real removal would remove the file; nothing is removed.
  bool RemoveEmptyFile(const std::string& path, FileIdentity identity) override;
  // The one file the dry run makes for real: no board's file, and gone with its handle.
  std::unique_ptr<FileHandle> OpenTemporary() override { return real_.OpenTemporary(); }
  // No part of a dry run renames a file: a rename fails with error 75 on `to`, nothing
  // changed.
  void Rename(const std::string& from, const std::string& to) override;

  struct Node;

 private:
  std::shared_ptr<Node> ExistingNode(const std::string& path, const PathFacts& facts);
  std::shared_ptr<Node> CreatedNode(const PathFacts& facts) const;

  FileSystem& real_;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<Node>> existing_;
  std::map<std::string, std::shared_ptr<Node>> created_;
  uint64_t files_made_ = 0;
};

// The device number of the files a dry run makes in memory.
inline constexpr uint64_t kInMemoryDevice = ~uint64_t{0};

}  // namespace usermaint
