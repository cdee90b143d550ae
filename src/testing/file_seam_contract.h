// The contract of the file seams (base/env.h: FileSystem and FileHandle) as one typed test
// suite, which every form of the seam runs: the POSIX and Windows file systems, the dry run's
// over each, the fakes. A test executable instantiates it once, in one file:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSeamContract, ::testing::Types<PosixForm>);
//
// A form is a type made afresh for every test that gives:
//   FileSystem& files();
//   std::string Path(const std::string& name);       // a file's path in the form's own place
//   std::string OtherPath(const std::string& name);  // another path to the same file
//   void Put(const std::string& name, const std::string& bytes);  // as another program makes it
//   void MakeDirectory(const std::string& name);
//   uint32_t OwnUser();  // the owner of a file the test's process makes, as Ownership tells it
//   static constexpr Removal kRemoval;  // what RemoveEmptyFile does
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/run_error.h"

namespace usermaint::testing {

// What a form's RemoveEmptyFile does with a file that may be removed.
enum class Removal {
  kRemoves,     // removes it (a confined file system)
  kTellsOnly,   // tells that the removal would be made, and removes nothing (the dry run)
  kRemovesNone  // removes nothing and returns false (a file system not confined)
};

// The number and path of the RunError `f` raises; {0, ""} when it raises none.
template <typename F>
std::pair<int, std::string> RaisedBy(F f) {
  try {
    f();
  } catch (const RunError& e) {
    return {e.number(), e.path()};
  }
  return {0, ""};
}

inline std::pair<int, std::string> Raised(int number, const std::string& path) {
  return {number, path};
}

inline std::string ReadAll(FileHandle& file) {
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

template <typename Form>
class FileSeamContract : public ::testing::Test {
 protected:
  Form form_;
};

TYPED_TEST_SUITE_P(FileSeamContract);

// What each mode does with a path that names nothing: creates the file (and says so, that
// open alone), or raises error 53 naming the path and creates nothing.
TYPED_TEST_P(FileSeamContract, EachModeCreatesAMissingFileOrRaises53) {
  struct Case {
    OpenMode mode;
    bool creates;
  };
  const Case cases[] = {
      {OpenMode::kReadOnly, false},           {OpenMode::kRecordFile, true},
      {OpenMode::kExistingRecordFile, false}, {OpenMode::kJournal, true},
      {OpenMode::kExistingJournal, false},
  };
  FileSystem& files = this->form_.files();
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = this->form_.Path("missing" + std::to_string(++n) + ".dat");
    SCOPED_TRACE(path);
    if (!c.creates) {
      EXPECT_EQ(RaisedBy([&] { files.Open(path, c.mode); }), Raised(kFileNotFound, path));
      EXPECT_FALSE(files.Inspect(path).exists);
      continue;
    }
    std::unique_ptr<FileHandle> made = files.Open(path, c.mode);
    EXPECT_TRUE(made->Created());
    EXPECT_EQ(made->Size(), 0u);
    EXPECT_TRUE(files.Inspect(path).exists);
    made->Close();
    EXPECT_FALSE(files.Open(path, c.mode)->Created()) << "the second open made nothing";
  }
}

// Every failure is a RunError with the run's number and the path as it was given.
TYPED_TEST_P(FileSeamContract, FailuresAreRunErrorsNamingThePath) {
  FileSystem& files = this->form_.files();
  this->form_.MakeDirectory("adir");
  this->form_.Put("users.dat", std::string(128, 'u'));
  const std::string dir = this->form_.Path("adir");
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kRecordFile, OpenMode::kExistingRecordFile,
                        OpenMode::kJournal, OpenMode::kExistingJournal}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(RaisedBy([&] { files.Open("", mode); }), Raised(kBadFileNameOrNumber, ""));
    EXPECT_EQ(RaisedBy([&] { files.Open(dir, mode); }), Raised(kPathFileAccessError, dir));
  }
  const std::string users = this->form_.Path("users.dat");
  std::unique_ptr<FileHandle> reading = files.Open(users, OpenMode::kReadOnly);
  EXPECT_EQ(RaisedBy([&] { reading->WriteAt(0, "x", 1); }), Raised(kPathFileAccessError, users));
  EXPECT_EQ(RaisedBy([&] { reading->Append("x", 1); }), Raised(kPathFileAccessError, users));
  EXPECT_EQ(ReadAll(*reading), std::string(128, 'u')) << "nothing written";
  EXPECT_EQ(files.Inspect("").lookup_error, kBadFileNameOrNumber);
}

// A stamp stays while nothing writes, and moves on with any write through any handle, one
// that leaves the length as it was too.
TYPED_TEST_P(FileSeamContract, TheStampChangesOnAnyWrite) {
  FileSystem& files = this->form_.files();
  this->form_.Put("users.dat", std::string(256, 'a'));
  std::unique_ptr<FileHandle> looking =
      files.Open(this->form_.Path("users.dat"), OpenMode::kReadOnly);
  std::unique_ptr<FileHandle> writing =
      files.Open(this->form_.OtherPath("users.dat"), OpenMode::kRecordFile);
  std::optional<FileStamp> stamp = looking->Stamp();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(looking->Stamp(), stamp) << "nothing wrote";
  EXPECT_EQ(writing->Stamp(), stamp) << "one file, one stamp";
  struct Write {
    const char* what;
    void (*write)(FileHandle&);
  };
  const Write writes[] = {
      {"the same bytes again", [](FileHandle& f) { f.WriteAt(0, "a", 1); }},
      {"other bytes", [](FileHandle& f) { f.WriteAt(128, "b", 1); }},
      {"an append", [](FileHandle& f) { f.Append("c", 1); }},
      {"a cut", [](FileHandle& f) { f.Truncate(200); }},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    w.write(*writing);
    std::optional<FileStamp> after = looking->Stamp();
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after, stamp);
    stamp = after;
  }
  EXPECT_EQ(stamp->size, 200u);
}

// A file the test's process put there is its own; a journal made is written by nobody else.
TYPED_TEST_P(FileSeamContract, OwnershipTellsTheOwnerAndOtherWriters) {
  FileSystem& files = this->form_.files();
  this->form_.Put("users.dat", std::string(128, 'u'));
  EXPECT_EQ(files.Open(this->form_.Path("users.dat"), OpenMode::kReadOnly)->Ownership().user,
            this->form_.OwnUser());
  std::unique_ptr<FileHandle> journal =
      files.Open(this->form_.Path("night.undo"), OpenMode::kJournal);
  ASSERT_TRUE(journal->Created());
  EXPECT_FALSE(journal->Ownership().others_may_write);
}

// An append lands at the end as it stands, past what another handle appended meanwhile.
TYPED_TEST_P(FileSeamContract, AppendNeverOverwrites) {
  FileSystem& files = this->form_.files();
  this->form_.Put("maint.log", "old\r\n");
  std::unique_ptr<FileHandle> first =
      files.Open(this->form_.Path("maint.log"), OpenMode::kRecordFile);
  std::unique_ptr<FileHandle> second =
      files.Open(this->form_.OtherPath("maint.log"), OpenMode::kRecordFile);
  EXPECT_EQ(first->Size(), 5u);
  second->Append("second\r\n", 8);
  first->Append("first\r\n", 7);
  second->Append("third\r\n", 7);
  EXPECT_EQ(ReadAll(*first), "old\r\nsecond\r\nfirst\r\nthird\r\n");
}

// A file is removed only while it is the file named and empty.
TYPED_TEST_P(FileSeamContract, RemoveEmptyFileRemovesOnlyThatFileEmpty) {
  FileSystem& files = this->form_.files();
  struct Case {
    const char* name;
    const char* bytes;
    bool its_identity;
    bool removable;
  };
  const Case cases[] = {
      {"empty.dat", "", true, true},
      {"full.dat", "x", true, false},
      {"other.dat", "", false, false},
  };
  this->form_.Put("another.dat", "");
  const FileIdentity another =
      files.Open(this->form_.Path("another.dat"), OpenMode::kReadOnly)->Identity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->form_.Put(c.name, c.bytes);
    const std::string path = this->form_.Path(c.name);
    const FileIdentity identity =
        c.its_identity ? files.Open(path, OpenMode::kReadOnly)->Identity() : another;
    const bool removed = files.RemoveEmptyFile(path, identity);
    const Removal removal = TypeParam::kRemoval;
    EXPECT_EQ(removed, c.removable && removal != Removal::kRemovesNone);
    EXPECT_EQ(files.Inspect(path).exists, !(c.removable && removal == Removal::kRemoves));
  }
  EXPECT_FALSE(files.RemoveEmptyFile(this->form_.Path("missing.dat"), another));
}

// Two paths to one file give one identity, from an open and from a look alike; two files two.
TYPED_TEST_P(FileSeamContract, TwoPathsToOneFileHaveOneIdentity) {
  FileSystem& files = this->form_.files();
  this->form_.Put("users.dat", std::string(128, 'u'));
  this->form_.Put("conf.dat", std::string(128, 'c'));
  const FileIdentity one =
      files.Open(this->form_.Path("users.dat"), OpenMode::kReadOnly)->Identity();
  EXPECT_EQ(files.Open(this->form_.OtherPath("users.dat"), OpenMode::kRecordFile)->Identity(), one);
  EXPECT_EQ(files.Inspect(this->form_.Path("users.dat")).identity, one);
  EXPECT_EQ(files.Inspect(this->form_.OtherPath("users.dat")).identity, one);
  EXPECT_NE(files.Open(this->form_.Path("conf.dat"), OpenMode::kReadOnly)->Identity(), one);
  // A file yet to be made: one place, by either path.
  const PathFacts missing = files.Inspect(this->form_.Path("new.dat"));
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.create_error, 0);
  EXPECT_FALSE(missing.created_at.empty());
  EXPECT_EQ(files.Inspect(this->form_.OtherPath("new.dat")).created_at, missing.created_at);
}

// The length follows writes past the end and cuts, as every handle on the file sees it; a
// gap reads as zero bytes.
TYPED_TEST_P(FileSeamContract, SizeAndTruncateFollowTheFile) {
  FileSystem& files = this->form_.files();
  std::unique_ptr<FileHandle> file =
      files.Open(this->form_.Path("conf.dat"), OpenMode::kRecordFile);
  file->WriteAt(0, "0123456789", 10);
  EXPECT_EQ(file->Size(), 10u);
  file->WriteAt(20, "xy", 2);
  EXPECT_EQ(file->Size(), 22u);
  EXPECT_EQ(ReadAll(*file), std::string("0123456789") + std::string(10, '\0') + "xy");
  std::unique_ptr<FileHandle> other =
      files.Open(this->form_.OtherPath("conf.dat"), OpenMode::kExistingRecordFile);
  EXPECT_EQ(other->Size(), 22u);
  file->Truncate(4);
  EXPECT_EQ(file->Size(), 4u);
  EXPECT_EQ(other->Size(), 4u);
  char bytes[16] = {};
  EXPECT_EQ(other->ReadAt(0, bytes, sizeof bytes), 4u);
  EXPECT_EQ(std::string(bytes, 4), "0123");
  EXPECT_EQ(other->ReadAt(4, bytes, sizeof bytes), 0u) << "nothing past the end";
  const PathFacts facts = files.Inspect(this->form_.Path("conf.dat"));
  EXPECT_TRUE(facts.exists && facts.regular && facts.readable && facts.writable);
  EXPECT_EQ(facts.size, 4u);
  file->Sync();
  file->SyncData();
  file->Close();
  file->Close();  // a second close does nothing
}

// A directory is looked at as something that is no file.
TYPED_TEST_P(FileSeamContract, InspectTellsADirectoryFromAFile) {
  FileSystem& files = this->form_.files();
  this->form_.MakeDirectory("adir");
  const PathFacts dir = files.Inspect(this->form_.Path("adir"));
  EXPECT_TRUE(dir.exists);
  EXPECT_FALSE(dir.regular);
  EXPECT_EQ(dir.lookup_error, 0);
}

REGISTER_TYPED_TEST_SUITE_P(FileSeamContract, EachModeCreatesAMissingFileOrRaises53,
                            FailuresAreRunErrorsNamingThePath, TheStampChangesOnAnyWrite,
                            OwnershipTellsTheOwnerAndOtherWriters, AppendNeverOverwrites,
                            RemoveEmptyFileRemovesOnlyThatFileEmpty,
                            TwoPathsToOneFileHaveOneIdentity, SizeAndTruncateFollowTheFile,
                            InspectTellsADirectoryFromAFile);

}  // namespace usermaint::testing
