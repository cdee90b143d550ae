// The file seams' contract (testing/file_seam_contract.h) run against the Windows file
// system, confined to a directory and not, and the dry run's file system over each.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/dry_run_files.h"
#include "platform/windows_env.h"
#include "testing/file_seam_contract.h"

namespace usermaint::testing {
namespace {

namespace fs = std::filesystem;

// Gives the contract's tests a fresh directory, files set up without the seam, and two spellings
// of each path. The forms derived from it add files(), the file system under test.
class WindowsPlace {
 public:
  WindowsPlace() {
    dir_ =
        fs::temp_directory_path() / ("usermaint-contract-" + std::to_string(GetCurrentProcessId()) +
                                     "-" + std::to_string(++made_));
    // Process numbers are used again, so an earlier run that was cut short may have left a
    // directory of this name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~WindowsPlace() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  WindowsPlace(const WindowsPlace&) = delete;
  WindowsPlace& operator=(const WindowsPlace&) = delete;

  std::string Path(const std::string& name) { return dir_.string() + "\\" + name; }
  // With the other separator and the name in capitals, as Windows takes it alike.
  std::string OtherPath(const std::string& name) {
    // Only the name is raised to capitals: "users.dat" becomes the directory with forward slashes,
    // then "/USERS.DAT".
    std::string upper = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return dir_.generic_string() + "/" + upper;
  }
  void Put(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return; binary mode keeps line ends as given.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void MakeDirectory(const std::string& name) { fs::create_directory(dir_ / name); }
  uint32_t OwnUser() { return CurrentUserNumber(); }

 protected:
  static inline int made_ = 0;
  fs::path dir_;
};

class WindowsForm : public WindowsPlace {
 public:
  static constexpr Removal kRemoval = Removal::kRemovesNone;
  FileSystem& files() { return files_; }

 private:
  WindowsFileSystem files_;
};

class ConfinedWindowsForm : public WindowsPlace {
 public:
  static constexpr Removal kRemoval = Removal::kRemoves;
  FileSystem& files() { return files_; }

 private:
  // The base class is built first, so dir_ already exists on disk when it becomes the confining
  // directory.
  WindowsFileSystem files_{dir_.string()};
};

template <typename Real>
class DryRunOver : public Real {
 public:
  static constexpr Removal kRemoval = Removal::kTellsOnly;
  FileSystem& files() { return dry_; }

 private:
  // Real:: is needed: a plain files() would name this class's own method and hand dry_ a reference
  // to itself.
  DryRunFileSystem dry_{Real::files()};
};

using Forms = ::testing::Types<WindowsForm, ConfinedWindowsForm, DryRunOver<WindowsForm>,
                               DryRunOver<ConfinedWindowsForm>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, FileSeamContract, Forms);

}  // namespace
}  // namespace usermaint::testing
