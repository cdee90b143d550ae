// The file seams' contract (testing/file_seam_contract.h) run against the fakes of the tests
// and the dry run's file system over them; the real file systems run it in platform/.
#include "testing/file_seam_contract.h"

#include <memory>
#include <string>

#include "base/dry_run_files.h"
#include "testing/fake_env.h"

namespace usermaint::testing {
namespace {

// The fake file system, its files named as they are put.
class FakeForm {
 public:
  static constexpr Removal kRemoval = Removal::kRemoves;
  FileSystem& files() { return fake_; }
  std::string Path(const std::string& name) { return name; }
  std::string OtherPath(const std::string& name) {
    fake_.Link("other/" + name, name);
    return "other/" + name;
  }
  void Put(const std::string& name, const std::string& bytes) { fake_.Put(name, bytes); }
  void MakeDirectory(const std::string& name) { fake_.MakeDirectory(name); }
  uint32_t OwnUser() { return 0; }  // the fake's files are user 0's unless set otherwise

 protected:
  FakeFileSystem fake_;
};

// A dry run over the fake: the files put are the ones underneath.
class DryRunOverFakeForm : public FakeForm {
 public:
  static constexpr Removal kRemoval = Removal::kTellsOnly;
  FileSystem& files() { return dry_; }

 private:
  DryRunFileSystem dry_{fake_};
};

using Forms = ::testing::Types<FakeForm, DryRunOverFakeForm>;
INSTANTIATE_TYPED_TEST_SUITE_P(Fakes, FileSeamContract, Forms);

}  // namespace
}  // namespace usermaint::testing
