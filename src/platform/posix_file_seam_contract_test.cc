// The file seams' contract (testing/file_seam_contract.h) run against the POSIX file system,
// confined to a directory and not, and the dry run's file system over each.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/dry_run_files.h"
#include "platform/posix_env.h"
#include "testing/file_seam_contract.h"
#include "testing/scratch_dir.h"

namespace usermaint::testing {
namespace {

class PosixPlace {
 public:
  std::string Path(const std::string& name) { return dir_ / name; }
  // Through a "." and a directory left again.
  std::string OtherPath(const std::string& name) {
    std::filesystem::create_directories(dir_.path() / "sub");
    return dir_.path().string() + "/./sub/../" + name;
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void MakeDirectory(const std::string& name) { std::filesystem::create_directory(dir_ / name); }
  uint32_t OwnUser() { return geteuid(); }

 protected:
  ScratchDir dir_{"usermaint-contract"};
};

class PosixForm : public PosixPlace {
 public:
  static constexpr Removal kRemoval = Removal::kRemovesNone;
  FileSystem& files() { return files_; }

 private:
  PosixFileSystem files_;
};

class ConfinedPosixForm : public PosixPlace {
 public:
  static constexpr Removal kRemoval = Removal::kRemoves;
  FileSystem& files() { return files_; }

 private:
  PosixFileSystem files_{dir_.path().string()};
};

template <typename Real>
class DryRunOver : public Real {
 public:
  static constexpr Removal kRemoval = Removal::kTellsOnly;
  FileSystem& files() { return dry_; }

 private:
  DryRunFileSystem dry_{Real::files()};
};

using Forms = ::testing::Types<PosixForm, ConfinedPosixForm, DryRunOver<PosixForm>,
                               DryRunOver<ConfinedPosixForm>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSeamContract, Forms);

}  // namespace
}  // namespace usermaint::testing
