/*
 * Runs WriteMetricsFile against an in-memory file system and checks both the returned line and the
 * files left behind. An empty return means the new text is in place; otherwise the text names the
 * metrics file, the error and the file it struck. The tests follow a write in its order: the check
 * of the place, the search for a free name, the write and flush, then the rename.
 */
#include "run/metrics_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::FakeFileSystem;
using testing::FakeOp;

constexpr const char* kPath = "metrics/usermaint.prom";

TEST(MetricsFileTest, AnExistingFileIsReplacedWholeThroughANewFileBesideIt) {
  FakeFileSystem files;
  files.Put(kPath, "# the night before\n");
  std::string renamed_from;
  // The hook sees an operation before it takes effect; returning 0 lets it go ahead, and another
  // value makes it fail with that error number.
  files.fault = [&](FakeOp op, const std::string& path) {
    // At the rename the file still holds the night before, and the new one is whole.
    if (op == FakeOp::kRename) {
      EXPECT_EQ(files.Get(kPath), "# the night before\n");
      EXPECT_EQ(files.Get(MetricsTemporaryName(kPath, 7)), "new figures\n");
      renamed_from = path;
    }
    return 0;
  };
  EXPECT_EQ(WriteMetricsFile(files, kPath, "new figures\n", 7), "");
  // A rename reaches the hook under its target path. As the string starts empty, this also proves
  // that the hook's checks ran.
  EXPECT_EQ(renamed_from, kPath);
  EXPECT_EQ(files.Get(kPath), "new figures\n");
  EXPECT_FALSE(files.Exists(MetricsTemporaryName(kPath, 7)));
}

TEST(MetricsFileTest, ANameTakenByALinkOrAFileIsPassedOverAndLeftAsItIs) {
  FakeFileSystem files;
  files.Put("/etc/passwd", "root:x:0:0\n");
  // Numbers 7 and 8 are both taken, so the write goes through number 9.
  files.Link(MetricsTemporaryName(kPath, 7), "/etc/passwd");
  files.Put(MetricsTemporaryName(kPath, 8), "another run's\n");
  EXPECT_EQ(WriteMetricsFile(files, kPath, "new figures\n", 7), "");
  EXPECT_EQ(files.Get(kPath), "new figures\n");
  EXPECT_EQ(files.Get("/etc/passwd"), "root:x:0:0\n");
  EXPECT_EQ(files.Get(MetricsTemporaryName(kPath, 7)), "root:x:0:0\n") << "the link stays";
  EXPECT_EQ(files.Get(MetricsTemporaryName(kPath, 8)), "another run's\n");
}

TEST(MetricsFileTest, EveryNameTakenIsOneLineAndTheFileAsItWas) {
  FakeFileSystem files;
  files.Put(kPath, "old\n");
  // Takes numbers 7 to 14, all eight tries, so the error that comes out is the one for .tmp14.
  for (int n = 0; n < kMetricsNameTries; ++n)
    files.Link(MetricsTemporaryName(kPath, 7 + static_cast<uint64_t>(n)), "/etc/passwd");
  EXPECT_EQ(WriteMetricsFile(files, kPath, "new\n", 7),
            "usermaint: cannot write the metrics file metrics/usermaint.prom: error 58: File "
            "already exists (file metrics/usermaint.prom.tmp14)");
  EXPECT_EQ(files.Get(kPath), "old\n");
  // The links dangle, so a create that followed one would have made this file.
  EXPECT_FALSE(files.Exists("/etc/passwd"));
}

TEST(MetricsFileTest, AFailedWriteLeavesTheFileAsItWasAndRemovesTheNewOne) {
  const struct {
    const char* what;
    FakeOp op;
    int number;
  } cases[] = {
      {"a full disk", FakeOp::kWrite, kDiskFull},
      {"a failing flush", FakeOp::kSync, kDeviceIoError},
      {"a refused rename", FakeOp::kRename, kPathFileAccessError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem files;
    files.Put(kPath, "old\n");
    // Only the one kind of operation fails, which leaves the truncate, close and removal of the
    // cleanup working.
    files.fault = [&](FakeOp op, const std::string&) { return op == c.op ? c.number : 0; };
    const std::string line = WriteMetricsFile(files, kPath, "new\n", 7);
    EXPECT_TRUE(
        line.starts_with("usermaint: cannot write the metrics file metrics/usermaint.prom: "
                         "error " +
                         std::to_string(c.number)))
        << line;
    EXPECT_EQ(files.Get(kPath), "old\n");
    // A rename that failed leaves the new file whole, closed already.
    EXPECT_EQ(files.Exists(MetricsTemporaryName(kPath, 7)), c.op == FakeOp::kRename);
  }
}

TEST(MetricsFileTest, APlaceThatCannotTakeTheFileMakesNothing) {
  FakeFileSystem files;
  files.MakeDirectory(kPath);
  // The directory is refused because it exists but is no regular file; this path does not exist,
  // so its create error decides.
  files.RefuseCreate("missing/usermaint.prom", kPathNotFound);
  EXPECT_EQ(WriteMetricsFile(files, kPath, "new\n", 7),
            "usermaint: cannot write the metrics file metrics/usermaint.prom: error 75: "
            "Path/File access error (file metrics/usermaint.prom)");
  EXPECT_EQ(WriteMetricsFile(files, "missing/usermaint.prom", "new\n", 7),
            "usermaint: cannot write the metrics file missing/usermaint.prom: error 76: Path "
            "not found (file missing/usermaint.prom)");
  EXPECT_FALSE(files.Exists(MetricsTemporaryName(kPath, 7)));
}

}  // namespace
}  // namespace usermaint
