/*
 * Runs the POSIX file system, its locks and the directory functions against real files, links and
 * pipes in a scratch directory. One fixture makes that directory the current one and compares what
 * Inspect tells of a path with what an open of the same path then meets. The other lays out a
 * board directory beside an outside one and stands elsewhere, so that a confined file system has
 * to walk from its own root. The current directory and the umask belong to the whole process, so
 * whatever changes them puts them back. Tests that depend on files being root's or another user's
 * skip themselves unless run as root.
 */
#include "platform/posix_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/scratch_dir.h"

namespace usermaint {
namespace {

namespace fs = std::filesystem;

// A scratch directory, made the current one for the test, as a run's board directory is.
class PosixInspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    // The process must leave the scratch directory before that directory is removed, so this comes
    // ahead of the rest.
    fs::current_path(old_);
    // A directory the test locked, opened again so that it can be removed.
    fs::permissions(dir_.path() / "locked", fs::perms::owner_all, fs::perm_options::add,
                    ignore_errors_);
  }

  // The stream is a temporary, closed at the end of the statement, so the bytes can be read as
  // soon as this returns. A file already there is emptied first, and empty bytes leave an empty
  // file.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The error number an open of the path for a user file meets, after the first write
  // when `write` is set; 0 when all goes through.
  int OpenError(const std::string& path, bool write) {
    try {
      // This mode makes a missing file, so a call that returns 0 for a missing path leaves a file
      // behind.
      std::unique_ptr<FileHandle> file = files_.Open(path, OpenMode::kRecordFile);
      // A file that may only be read still opens in this mode; the refusal comes at the first
      // write, so the two steps are told apart.
      if (write) file->WriteAt(0, "x", 1);
    } catch (const RunError& e) {
      return e.number();
    }
    return 0;
  }

  // Turns the facts into the error number an open should raise. The order matters: a failed lookup
  // comes first, then a missing file gives the error of making it (0 when it could be made). For a
  // file that exists, one of reading and writing is enough: a read-only file gives 0, a directory
  // kPathFileAccessError.
  static int Predicted(const PathFacts& facts) {
    if (facts.lookup_error) return facts.lookup_error;
    if (!facts.exists) return facts.create_error;
    if (!facts.regular || (!facts.readable && !facts.writable)) return kPathFileAccessError;
    return 0;
  }

  testing::ScratchDir dir_{"usermaint-inspect"};
  fs::path old_;
  // Takes the failure of the permissions call in TearDown when a test made no "locked" directory;
  // without it that call would throw.
  std::error_code ignore_errors_;
  // Built before SetUp changes the current directory, so the tests count on relative paths being
  // looked up at each call and not fixed at construction.
  PosixFileSystem files_;
};

TEST_F(PosixInspectTest, AnExistingFileByItsIdentity) {
  Write("users.dat", std::string(300, 'u'));
  fs::create_symlink("users.dat", "link.dat");
  PathFacts facts = files_.Inspect("users.dat");
  EXPECT_EQ(facts.lookup_error, 0);
  EXPECT_TRUE(facts.exists);
  EXPECT_TRUE(facts.regular);
  EXPECT_EQ(facts.size, 300u);
  EXPECT_TRUE(facts.readable);
  EXPECT_TRUE(facts.writable);
  // The identity comes by two routes, the look and an open handle. They must agree, or a file
  // inspected could not be matched with the one opened later.
  EXPECT_EQ(facts.identity, files_.Open("users.dat", OpenMode::kReadOnly)->Identity());
  // A link and a "./" spelling give the identity of the file itself, so two names of one file can
  // be recognised as such.
  EXPECT_EQ(files_.Inspect("link.dat").identity, facts.identity);
  EXPECT_EQ(files_.Inspect("./users.dat").identity, facts.identity);
  fs::create_directory("adir");
  EXPECT_TRUE(files_.Inspect("adir").exists);
  EXPECT_FALSE(files_.Inspect("adir").regular);
}

TEST_F(PosixInspectTest, AMissingFileByWhereItWouldBeMade) {
  fs::create_directory("data");
  fs::create_directory_symlink("data", "alias");
  fs::create_symlink("data/new.dat", "dangling.dat");
  // The single place that all five spellings below must come to, with "alias" replaced by "data"
  // and the dangling link by its target.
  std::string made = (dir_.path() / "data" / "new.dat").string();
  for (const char* path : {"data/new.dat", "./data/new.dat", "alias/new.dat", "dangling.dat",
                           "data/../data/new.dat"}) {
    SCOPED_TRACE(path);
    PathFacts facts = files_.Inspect(path);
    EXPECT_FALSE(facts.exists);
    EXPECT_EQ(facts.create_error, 0);
    EXPECT_EQ(facts.created_at, made);
  }
  // The dangling link names this file, so a look that opened the path for making would have left
  // it here.
  EXPECT_FALSE(fs::exists("data/new.dat"));
}

// Whatever Inspect finds, an open of the same path as a user file then meets: the same
// error number, or none; and a file it calls writable takes a write.
TEST_F(PosixInspectTest, WhatItFindsIsWhatAnOpenMeets) {
  Write("users.dat", "abc");
  Write("read-only.dat", "abc");
  // An ordinary user can open this one but not write to it, while root can do both. The loop below
  // therefore takes its expectation from facts.writable and not from a fixed answer.
  fs::permissions("read-only.dat", fs::perms::owner_read);
  Write("no-access.dat", "abc");
  fs::permissions("no-access.dat", fs::perms::none);
  fs::create_directory("adir");
  fs::create_directory("locked");
  // Can be listed and entered but not written, so an ordinary user cannot make "locked/new.dat" in
  // it. TearDown gives the owner's permissions back.
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink("loop1", "loop2");
  fs::create_symlink("loop2", "loop1");
  fs::create_symlink("nodir/x.dat", "dangling-nodir.dat");
  // A pipe can be readable and writable and still must be refused, because it is not a regular
  // file.
  mkfifo("pipe", 0600);
  // Among these, "users.dat/x" uses a file as a directory, the 300-character name is longer than
  // the usual limit of 255 for one name, and the last path is empty.
  std::vector<std::string> paths = {"users.dat",
                                    "read-only.dat",
                                    "no-access.dat",
                                    "adir",
                                    "pipe",
                                    "missing.dat",
                                    "nodir/x.dat",
                                    "users.dat/x",
                                    "locked/new.dat",
                                    "loop1",
                                    "dangling-nodir.dat",
                                    std::string(300, 'n'),
                                    ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The look has to come before the open: the open makes "missing.dat", and a later look would
    // find it there and never test create_error.
    PathFacts facts = files_.Inspect(path);
    int predicted = Predicted(facts);
    EXPECT_EQ(OpenError(path, false), predicted);
    // The facts date from before the open, so a file that the open has just made is left out of
    // the write check.
    if (predicted == 0 && facts.exists) {
      EXPECT_EQ(OpenError(path, true), facts.writable ? 0 : kPathFileAccessError);
    }
  }
  // Nothing was made by the looks alone: only the opens made files.
  EXPECT_EQ(Predicted(files_.Inspect("")), kBadFileNameOrNumber);
  // The loop only compares the look with the open, which could agree on a wrong number. These
  // lines fix the numbers themselves.
  EXPECT_EQ(Predicted(files_.Inspect(std::string(300, 'n'))), kBadFileName);
  EXPECT_EQ(Predicted(files_.Inspect("nodir/x.dat")), kPathNotFound);
  EXPECT_EQ(Predicted(files_.Inspect("users.dat/x")), kPathNotFound);
  EXPECT_EQ(Predicted(files_.Inspect("dangling-nodir.dat")), kPathNotFound);
  EXPECT_EQ(Predicted(files_.Inspect("loop1")), kPathFileAccessError);
  EXPECT_EQ(Predicted(files_.Inspect("adir")), kPathFileAccessError);
}

TEST_F(PosixInspectTest, LookingChangesNothing) {
  Write("users.dat", "abc");
  fs::create_symlink("made-by-a-run.dat", "dangling.dat");
  struct stat before {};
  // Taken before any look, so that the times can be compared afterwards.
  ASSERT_EQ(stat("users.dat", &before), 0);
  for (const char* path : {"users.dat", "missing.dat", "dangling.dat", "nodir/x"})
    files_.Inspect(path);
  struct stat after {};
  ASSERT_EQ(stat("users.dat", &after), 0);
  // Both parts of the time are compared, since either alone could stay the same across a change.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_FALSE(fs::exists("missing.dat"));
  EXPECT_FALSE(fs::exists("made-by-a-run.dat"));
  // The two entries are "users.dat" and the link "dangling.dat"; the iterator counts the link
  // itself. A third would mean that a look had made something.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

// On paths that root alone can change, a file system that trusts root alone finds and meets
// what the system's own lookup does: the same error numbers, the same places of files yet to
// be made, a link of root's followed (a dangling one to the file it names).
TEST_F(PosixInspectTest, RootAloneMeetsWhatTheSystemMeetsOnPathsOfRootsAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "the paths are root's only when run as root";
  PosixFileSystem root_alone(PathTrust::kRootAlone);
  // The scratch directory's own name, so that "../" + here climbs out of it and comes straight
  // back in.
  const std::string here = dir_.path().filename().string();
  Write("users.dat", "abc");
  fs::create_directory("adir");
  Write("adir/conf.dat", "abc");
  fs::create_symlink("adir/conf.dat", "link.dat");
  fs::create_symlink(dir_ / "adir", "alink");
  fs::create_symlink("adir/made.dat", "dangling.dat");
  fs::create_symlink("loop1", "loop2");
  fs::create_symlink("loop2", "loop1");
  mkfifo("pipe", 0600);
  // "users.dat/" asks for a directory where there is a file, and "alink/../users.dat" comes back
  // through the parent of the link's target, "adir", which is the scratch directory.
  const std::vector<std::string> paths = {"users.dat",
                                          "adir/conf.dat",
                                          "link.dat",
                                          "alink/conf.dat",
                                          "dangling.dat",
                                          "missing.dat",
                                          "nodir/x.dat",
                                          "users.dat/x",
                                          "users.dat/",
                                          "adir",
                                          "adir/",
                                          "alink/../users.dat",
                                          "pipe",
                                          "loop1",
                                          dir_ / "users.dat",
                                          "../" + here + "/adir/conf.dat",
                                          "alink/new.dat",
                                          std::string(300, 'n'),
                                          ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Both looks are taken before the open, which makes the files that are missing; a look after
    // it would see a different state.
    const PathFacts facts = root_alone.Inspect(path);
    const PathFacts system = files_.Inspect(path);
    // A loop, a directory and a pipe give kPathFileAccessError too, the number a refusal for lack
    // of trust has. The empty unsafe_through shows that no such refusal took place.
    EXPECT_EQ(facts.unsafe_through, "");
    EXPECT_EQ(Predicted(facts), Predicted(system));
    EXPECT_EQ(facts.identity, system.identity);
    EXPECT_EQ(facts.created_at, system.created_at);
    int met = 0;
    try {
      std::unique_ptr<FileHandle> file = root_alone.Open(path, OpenMode::kRecordFile);
      // A file that the open itself made had no identity when the system was asked, so only files
      // that were there before are compared.
      if (system.exists) {
        EXPECT_EQ(file->Identity(), system.identity);
      }
    } catch (const RunError& e) {
      met = e.number();
    }
    EXPECT_EQ(met, Predicted(system));
  }
  EXPECT_TRUE(fs::exists("adir/made.dat"));  // made through the dangling link of root's
}

// What another user could change refuses the path, naming where: a directory of theirs, one
// its group or others may write, an entry of theirs in a sticky directory open to others, a
// link of theirs, a link of root's in a directory open to others. Nothing is made.
TEST_F(PosixInspectTest, RootAloneRefusesWhatAnotherUserCouldChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  PosixFileSystem root_alone(PathTrust::kRootAlone);
  // Any number but root's 0 would serve, as chown takes a number that has no account behind it.
  const uid_t other = 65534;
  fs::create_directory("theirs");
  ASSERT_EQ(chown("theirs", other, other), 0);
  fs::create_directory("group");
  fs::permissions("group", fs::perms::group_write, fs::perm_options::add);
  fs::create_directory("sticky");
  // In a sticky directory others may add entries but not remove or rename root's. That is why
  // "sticky/roots.dat" is accepted at the end while "sticky/their.dat" is refused.
  fs::permissions("sticky", fs::perms::all | fs::perms::sticky_bit);
  Write("sticky/their.dat", "abc");
  ASSERT_EQ(chown("sticky/their.dat", other, other), 0);
  Write("sticky/roots.dat", "abc");
  // The target is root's own file, so what refuses this path is the place where the link lies, not
  // where it leads.
  fs::create_symlink("../users.dat", "sticky/roots-link.dat");
  Write("users.dat", "abc");
  fs::create_symlink("users.dat", "their-link.dat");
  // lchown changes the owner of the link itself; chown would follow it and give "users.dat" away
  // instead.
  ASSERT_EQ(lchown("their-link.dat", other, other), 0);
  // A link of root's in root's directory is followed, so the refusal names "theirs", the directory
  // it reaches, and not the link.
  fs::create_symlink("theirs", "to-theirs");
  struct Case {
    std::string path;
    // The place in the spelling of the path that was walked: relative for a relative path,
    // absolute for an absolute one, as the last case shows.
    std::string through;
  };
  const std::vector<Case> cases = {{"theirs/x.dat", "theirs"},
                                   {"to-theirs/x.dat", "theirs"},
                                   {"group/x.dat", "group"},
                                   {"sticky/their.dat", "sticky"},
                                   {"sticky/roots-link.dat", "sticky"},
                                   {"their-link.dat", "their-link.dat"},
                                   {dir_ / "theirs/x.dat", dir_ / "theirs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathFacts facts = root_alone.Inspect(c.path);
    EXPECT_EQ(facts.lookup_error, kPathFileAccessError);
    EXPECT_EQ(facts.unsafe_through, c.through);
    // The open must refuse by itself, without a look before it, and its error carries the path as
    // the caller gave it.
    try {
      root_alone.Open(c.path, OpenMode::kRecordFile);
      ADD_FAILURE() << "opened";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), kPathFileAccessError);
      EXPECT_EQ(e.path(), c.path);
      EXPECT_EQ(e.reason(), c.path + " passes through " + c.through + ", which others can change");
    }
  }
  // Root's own file in the sticky directory is fine, and nothing was made anywhere.
  EXPECT_NO_THROW(root_alone.Open("sticky/roots.dat", OpenMode::kRecordFile));
  EXPECT_FALSE(fs::exists("theirs/x.dat"));
  EXPECT_FALSE(fs::exists("group/x.dat"));
  fs::permissions("sticky", fs::perms::owner_all);
}

// Follows links, and gives an empty string for a file that cannot be opened, so a comparison with
// some text also shows that the file is there.
static std::string ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new file is made by the open alone, with mode 0644 whatever the umask; a link at the
// path, dangling or not, is neither followed nor replaced.
TEST_F(PosixInspectTest, ANewFileIsMadeHereAndNowAndNoLinkIsFollowed) {
  Write("victim.txt", "keep");
  fs::create_symlink("victim.txt", "link.tmp");
  fs::create_symlink("made-through-link.txt", "dangling.tmp");
  Write("there.tmp", "there");
  for (PathTrust trust : {PathTrust::kAsTheSystemDoes, PathTrust::kRootAlone}) {
    PosixFileSystem files(trust);
    // A link to a file, a link to nothing and a plain file all count as a name already taken.
    for (const char* taken : {"link.tmp", "dangling.tmp", "there.tmp"}) {
      SCOPED_TRACE(taken);
      try {
        files.Open(taken, OpenMode::kNewFile);
        ADD_FAILURE() << "opened";
      } catch (const RunError& e) {
        EXPECT_EQ(e.number(), kFileAlreadyExists);
      }
    }
    // With this mask a mode left to open(2) alone would come out as 0600 (0644 without 077), so
    // the 0644 expected below shows that the mode does not depend on it.
    const mode_t old_mask = umask(077);
    std::unique_ptr<FileHandle> made = files.Open("new.tmp", OpenMode::kNewFile);
    umask(old_mask);
    EXPECT_TRUE(made->Created());
    made->WriteAt(0, "abc", 3);
    made->Close();
    struct stat st {};
    ASSERT_EQ(::stat("new.tmp", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The next round makes the same name again, which kNewFile would refuse if it were still
    // there.
    fs::remove("new.tmp");
  }
  EXPECT_EQ(ReadBack("victim.txt"), "keep");
  EXPECT_FALSE(fs::exists("made-through-link.txt"));
  EXPECT_EQ(ReadBack("there.tmp"), "there");
}

// A rename puts the file in place of the one at `to`, or of a link there, which it does not
// follow.
TEST_F(PosixInspectTest, ARenameReplacesAFileOrALinkInOneStep) {
  for (PathTrust trust : {PathTrust::kAsTheSystemDoes, PathTrust::kRootAlone}) {
    PosixFileSystem files(trust);
    // Written anew in each round, because the renames of the round before used up or replaced
    // these files.
    Write("victim.txt", "keep");
    Write("metrics.prom", "old");
    Write("new.tmp", "new");
    files.Rename("new.tmp", "metrics.prom");
    EXPECT_EQ(ReadBack("metrics.prom"), "new");
    EXPECT_FALSE(fs::exists("new.tmp"));
    fs::create_symlink("victim.txt", "linked.prom");
    Write("new.tmp", "new");
    files.Rename("new.tmp", "linked.prom");
    // The link itself gave way to the new file. Had it been followed, "victim.txt" would have lost
    // its text.
    EXPECT_FALSE(fs::is_symlink("linked.prom"));
    EXPECT_EQ(ReadBack("linked.prom"), "new");
    EXPECT_EQ(ReadBack("victim.txt"), "keep");
    try {
      files.Rename("gone.tmp", "metrics.prom");
      ADD_FAILURE() << "renamed";
    } catch (const RunError& e) {
      // When the source is missing, the error still names the destination.
      EXPECT_EQ(e.path(), "metrics.prom");
    }
    // Now a regular file; left in place, it would make create_symlink fail in the next round.
    fs::remove("linked.prom");
  }
}

TEST_F(PosixInspectTest, RootAloneRenamesNothingThroughWhatAnotherUserCouldChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  PosixFileSystem root_alone(PathTrust::kRootAlone);
  fs::create_directory("theirs");
  ASSERT_EQ(chown("theirs", 65534, 65534), 0);
  fs::create_directory("sticky");
  fs::permissions("sticky", fs::perms::all | fs::perms::sticky_bit);
  Write("sticky/their.prom", "theirs");
  ASSERT_EQ(chown("sticky/their.prom", 65534, 65534), 0);
  Write("new.tmp", "new");
  for (const char* to : {"theirs/metrics.prom", "sticky/their.prom"}) {
    SCOPED_TRACE(to);
    try {
      root_alone.Rename("new.tmp", to);
      ADD_FAILURE() << "renamed";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), kPathFileAccessError);
      EXPECT_NE(e.reason().find("which others can change"), std::string::npos);
    }
  }
  // A refused rename leaves both ends as they were: the other user's file keeps its text and the
  // source keeps its name.
  EXPECT_EQ(ReadBack("sticky/their.prom"), "theirs");
  EXPECT_TRUE(fs::exists("new.tmp"));
  fs::permissions("sticky", fs::perms::owner_all);
}

// Which file an open of the path meets, by its identity; or the error number.
struct Met {
  int error = 0;
  // Stays zero when the open fails, so two failures with the same number compare equal.
  FileIdentity identity{};
  bool operator==(const Met&) const = default;
};

// A board directory with files in it, beside a directory outside it; the file system is
// confined to the board.
class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(board_);
    fs::create_directory(outside_);
    Write(board_ / "USERS.DAT", "users");
    fs::create_directory(board_ / "sub");
    Write(board_ / "sub" / "conf.dat", "conf");
    Write(outside_ / "victim.txt", "root");
    old_ = fs::current_path();
    fs::current_path(dir_.path());  // somewhere else: paths are taken from the board
  }
  void TearDown() override { fs::current_path(old_); }

  static void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // stat follows links, so for a link this is the identity of its target. If the path is missing,
  // the test is marked as failed and the zeros are returned.
  static FileIdentity IdentityOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  Met Open(FileSystem& files, const std::string& path) {
    try {
      // This mode does not make a missing file, so trying a path leaves the board as it was; the
      // handle closes at the end of the statement.
      return {0, files.Open(path, OpenMode::kExistingRecordFile)->Identity()};
    } catch (const RunError& e) {
      return {e.number(), {}};
    }
  }

  // Must stay declared before board_ and outside_, whose initialisers use its path.
  testing::ScratchDir dir_{"usermaint-beneath"};
  fs::path board_ = dir_.path() / "bbs";
  fs::path outside_ = dir_.path() / "etc";
  fs::path old_;
};

TEST_F(BeneathTest, PathsAreWalkedBeneathTheBoardAndLinksFollowedOnlyInsideIt) {
  fs::create_symlink("USERS.DAT", board_ / "link.dat");
  // An absolute target is accepted here because, as written, it names a place under the board.
  fs::create_symlink(board_ / "sub" / "conf.dat", board_ / "absolute.dat");
  // Takes two links to resolve: through "sub" and back to "link.dat", then on to "USERS.DAT".
  fs::create_symlink("sub/../link.dat", board_ / "chain.dat");
  fs::create_directory_symlink(".", board_ / "here");
  fs::create_symlink("../etc/victim.txt", board_ / "up.dat");
  fs::create_symlink(outside_ / "victim.txt", board_ / "away.dat");
  fs::create_directory_symlink(outside_, board_ / "etc");
  // From "sub" this ".." is the board itself, so following it stays inside.
  fs::create_directory_symlink("..", board_ / "sub" / "parent");
  fs::create_symlink("loop2", board_ / "loop1");
  fs::create_symlink("loop1", board_ / "loop2");
  PosixFileSystem beneath(board_.string());
  const FileIdentity users = IdentityOf(board_ / "USERS.DAT");
  const FileIdentity conf = IdentityOf(board_ / "sub" / "conf.dat");
  const std::string absolute = (board_ / "USERS.DAT").string();
  // The flag tells a path that leads out from a directory or a loop, which have the same error
  // number. In "sub/parent/sub/parent/../etc/victim.txt" each "parent" comes back to the board, so
  // the ".." after the second one steps above it and the path is refused, although a real file
  // lies at its end.
  const struct {
    std::string path;
    Met met;
    bool outside;
  } cases[] = {
      {"USERS.DAT", {0, users}, false},
      {"./sub//conf.dat", {0, conf}, false},
      {"sub/../USERS.DAT", {0, users}, false},
      {"link.dat", {0, users}, false},
      {"absolute.dat", {0, conf}, false},
      {"chain.dat", {0, users}, false},
      {"here/here/sub/conf.dat", {0, conf}, false},
      {"sub/parent/USERS.DAT", {0, users}, false},
      {absolute, {0, users}, false},
      {"missing.dat", {kFileNotFound, {}}, false},
      {"nodir/x.dat", {kPathNotFound, {}}, false},
      {"sub", {kPathFileAccessError, {}}, false},
      {"loop1", {kPathFileAccessError, {}}, false},
      {"../etc/victim.txt", {kPathFileAccessError, {}}, true},
      {"sub/../../etc/victim.txt", {kPathFileAccessError, {}}, true},
      {(outside_ / "victim.txt").string(), {kPathFileAccessError, {}}, true},
      {"up.dat", {kPathFileAccessError, {}}, true},
      {"away.dat", {kPathFileAccessError, {}}, true},
      {"etc/victim.txt", {kPathFileAccessError, {}}, true},
      {"sub/parent/sub/parent/../etc/victim.txt", {kPathFileAccessError, {}}, true},
      {"..", {kPathFileAccessError, {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Open(beneath, c.path), c.met);
    PathFacts facts = beneath.Inspect(c.path);
    EXPECT_EQ(facts.outside, c.outside);
    if (c.met.error == 0) {
      EXPECT_TRUE(facts.exists);
      EXPECT_TRUE(facts.regular);
      EXPECT_EQ(facts.identity, c.met.identity);
    }
  }
  // The same paths unconfined, from the board: the links out are followed.
  fs::current_path(board_);
  PosixFileSystem everywhere;
  // The link does lead to a real file, so its refusal above came from the confinement and not from
  // a broken link.
  EXPECT_EQ(Open(everywhere, "up.dat").identity, IdentityOf(outside_ / "victim.txt"));
}

TEST_F(BeneathTest, AFileIsRemovedOnlyWhileItIsTheSameFileAndEmpty) {
  Write(board_ / "made.dat", "");
  Write(board_ / "full.dat", "x");
  fs::create_symlink("made2.dat", board_ / "link.dat");
  Write(board_ / "made2.dat", "");
  Write(outside_ / "empty.txt", "");
  fs::create_symlink(outside_ / "empty.txt", board_ / "away.dat");
  PosixFileSystem beneath(board_.string());
  // The file is empty, but the identity is another file's, so it stays.
  EXPECT_FALSE(beneath.RemoveEmptyFile("made.dat", IdentityOf(board_ / "full.dat")));
  // The identity is right this time, but the file holds a byte.
  EXPECT_FALSE(beneath.RemoveEmptyFile("full.dat", IdentityOf(board_ / "full.dat")));
  EXPECT_FALSE(beneath.RemoveEmptyFile("away.dat", IdentityOf(outside_ / "empty.txt")));
  // A missing file is answered with false, not with an error; the identity given plays no part.
  EXPECT_FALSE(beneath.RemoveEmptyFile("gone.dat", IdentityOf(board_ / "made.dat")));
  EXPECT_TRUE(beneath.RemoveEmptyFile("made.dat", IdentityOf(board_ / "made.dat")));
  // The identity is that of the link's target, and the target is what gets removed.
  EXPECT_TRUE(beneath.RemoveEmptyFile("link.dat", IdentityOf(board_ / "made2.dat")));
  EXPECT_FALSE(fs::exists(board_ / "made.dat"));
  EXPECT_FALSE(fs::exists(board_ / "made2.dat"));
  EXPECT_TRUE(fs::is_symlink(board_ / "link.dat")) << "the link stays; the file it named goes";
  EXPECT_TRUE(fs::exists(board_ / "full.dat"));
  EXPECT_TRUE(fs::exists(outside_ / "empty.txt"));
  PosixFileSystem everywhere;
  // Empty, reached from the current directory and given with its own identity: nothing but the
  // missing confinement is left to refuse it.
  Write(dir_.path() / "empty.txt", "");
  EXPECT_FALSE(everywhere.RemoveEmptyFile("empty.txt", IdentityOf(dir_.path() / "empty.txt")))
      << "only a confined file system removes";
}

TEST_F(BeneathTest, AnOpenTellsWhetherItMadeTheFileAndWhoMayWriteIt) {
  fs::current_path(board_);
  fs::create_symlink("target.dat", "dangling.dat");
  PosixFileSystem files;
  EXPECT_FALSE(files.Open("USERS.DAT", OpenMode::kRecordFile)->Created());
  EXPECT_TRUE(files.Open("new.dat", OpenMode::kRecordFile)->Created());
  EXPECT_FALSE(files.Open("new.dat", OpenMode::kRecordFile)->Created());
  // A file made through a dangling link counts as made by this open; the second open below finds
  // it there.
  EXPECT_TRUE(files.Open("dangling.dat", OpenMode::kRecordFile)->Created());
  EXPECT_TRUE(fs::is_regular_file("target.dat"));
  EXPECT_FALSE(files.Open("dangling.dat", OpenMode::kRecordFile)->Created());

  // With no mask, the mode asked for comes through whole, so the owner-only permissions checked
  // below are the open's own doing.
  const mode_t old_mask = umask(0);
  std::unique_ptr<FileHandle> journal = files.Open("undo.jnl", OpenMode::kJournal);
  umask(old_mask);
  EXPECT_TRUE(journal->Created());
  EXPECT_EQ(fs::status("undo.jnl").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(journal->Ownership().user, geteuid());
  EXPECT_FALSE(journal->Ownership().others_may_write);
  fs::permissions("undo.jnl", fs::perms::group_write, fs::perm_options::add);
  // Asked again on the same handle, the ownership shows the file as it is now, not as it was when
  // opened.
  EXPECT_TRUE(journal->Ownership().others_may_write);
  // The group's permission is taken away first, so that the next check rests on that of others
  // alone.
  fs::permissions("undo.jnl", fs::perms::group_write, fs::perm_options::remove);
  fs::permissions("undo.jnl", fs::perms::others_write, fs::perm_options::add);
  EXPECT_TRUE(journal->Ownership().others_may_write);
  try {
    files.Open("absent.jnl", OpenMode::kExistingJournal);
    ADD_FAILURE() << "opened";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kFileNotFound);
  }
  EXPECT_FALSE(fs::exists("absent.jnl"));
}

// The runs' lock on a journal keeps a second run out, alone or shared, and tells the holder's
// process number to another process; the file's own reads and writes are never kept out.
TEST_F(BeneathTest, TheRunsLockOnAFileKeepsOutOtherRunsOnly) {
  PosixFileSystem files;
  const std::string path = (dir_.path() / "undo.jnl").string();
  auto first = files.Open(path, OpenMode::kJournal);
  // flock ties a lock to each open of the file and not to the process, so two handles here can
  // stand for two runs.
  auto second = files.Open(path, OpenMode::kExistingJournal);
  // With 0 seconds the lock is tried once, without waiting.
  EXPECT_TRUE(first->Lock(LockUse::kAlone, 0).taken);
  EXPECT_FALSE(second->Lock(LockUse::kShared, 0).taken);
  // The lock is advisory: the write goes through while the first handle holds the file alone.
  second->Append("bytes", 5);
  first->Unlock();
  EXPECT_TRUE(second->Lock(LockUse::kShared, 0).taken);
  EXPECT_TRUE(first->Lock(LockUse::kShared, 0).taken) << "shared with another reader";
  second.reset();  // a handle's end lets its lock go
  first->Unlock();
  // Would fail if the second handle's shared lock had outlived it. Taking the lock anew also
  // matters for the holder's mark: closing any descriptor of a file drops all of the process's
  // fcntl locks on it.
  ASSERT_TRUE(first->Lock(LockUse::kAlone, 0).taken);
  // Another process meets the lock and is told who holds it.
  const pid_t child = fork();
  // The child opens the file itself, since an inherited descriptor would share the parent's flock.
  // It has to be another process because F_GETLK does not report a process's own locks.
  if (child == 0) {
    PosixFileSystem own;
    FileLockResult lock = own.Open(path, OpenMode::kExistingJournal)->Lock(LockUse::kAlone, 0);
    // _exit skips the destructors and exit handlers of the copied test, which belong to the
    // parent. The result travels as the exit status, 0 for success.
    _exit(!lock.taken && lock.holder == static_cast<uint64_t>(getppid()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so it counts as a failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Entering follows links; the current directory then tells the place itself, by which a
// caller sees where a path led.
TEST_F(BeneathTest, ADirectoryEnteredIsToldAsThePlaceItIs) {
  fs::create_directory_symlink(board_, dir_.path() / "alias");
  EXPECT_EQ(EnterDirectory(board_.string()), "");
  EXPECT_EQ(CurrentDirectory(), board_.string());
  EXPECT_EQ(EnterDirectory((dir_.path() / "alias").string()), "");
  // The alias was entered, but getcwd tells the directory it leads to.
  EXPECT_EQ(CurrentDirectory(), board_.string());
  // The reason is the system's own text for the error, here that of a missing directory.
  EXPECT_EQ(EnterDirectory((dir_.path() / "none").string()), "No such file or directory");
}

}  // namespace
}  // namespace usermaint
