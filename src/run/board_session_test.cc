#include "run/board_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "run/exit_status.h"
#include "testing/fake_board_access.h"

namespace usermaint {
namespace {

using testing::FakeBoardAccess;
using Lock = BoardAccess::Lock;

struct Case {
  const char* name;
  Lock lock;
  bool root;
  std::string become_failure;
  // Expected:
  bool entered;
  int exit_status;
  std::string error_line;
  std::optional<uint32_t> becomes;  // the user whose identity is taken, if any
};

TEST(BoardSession, LockAndOwnerDecideWhetherAndAsWhomTheBoardIsEntered) {
  const BoardOwner user{1000, 1000};
  const BoardOwner root_owner{0, 0};
  const FileIdentity kFile{7, 9};
  const Case cases[] = {
      {"taken, not root", {Lock::kTaken, user, kFile, ""}, false, "", true, 0, "", std::nullopt},
      {"taken, root, board of a user",
       {Lock::kTaken, user, kFile, ""},
       true,
       "",
       true,
       0,
       "",
       1000},
      {"taken, root, board of root",
       {Lock::kTaken, root_owner, kFile, ""},
       true,
       "",
       true,
       0,
       "",
       std::nullopt},
      {"held by another run",
       {Lock::kHeldByAnother, user, kFile, ""},
       true,
       "",
       false,
       kExitLocked,
       "usermaint: another run is using this board (config.dat is locked)",
       std::nullopt},
      {"no config.dat",
       {Lock::kNoBoard, std::nullopt, std::nullopt, ""},
       true,
       "",
       true,
       0,
       "",
       std::nullopt},
      {"config.dat no regular file, of a user",
       {Lock::kNoBoard, user, kFile, ""},
       true,
       "",
       true,
       0,
       "",
       1000},
      {"lock fails",
       {Lock::kFailed, user, kFile, "cannot lock config.dat: No locks available"},
       true,
       "",
       false,
       kExitRunError,
       "usermaint: cannot lock config.dat: No locks available",
       std::nullopt},
      {"identity cannot be taken",
       {Lock::kTaken, user, kFile, ""},
       true,
       "setuid: Operation not permitted",
       false,
       kExitRunError,
       "usermaint: cannot take the identity of config.dat's owner (user 1000): setuid: "
       "Operation not permitted",
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoardAccess board;
    board.lock = c.lock;
    board.root = c.root;
    board.become_failure = c.become_failure;
    BoardEntry entry = EnterBoard(board, false);
    EXPECT_EQ(entry.entered, c.entered);
    // The work is told which file the lock was taken on, to read nothing else.
    if (c.entered) {
      EXPECT_EQ(entry.config_file, c.lock.file);
    } else {
      EXPECT_EQ(entry.exit_status, c.exit_status);
      EXPECT_EQ(entry.error_line, c.error_line);
    }
    ASSERT_EQ(board.became.size(), c.becomes ? 1u : 0u);
    if (c.becomes) {
      EXPECT_EQ(board.became[0].user, *c.becomes);
      EXPECT_EQ(board.became[0].group, 1000u);
    }
  }
}

TEST(BoardSession, TheWaitIsAskedOfTheLockOnlyWhenGiven) {
  for (bool wait : {false, true}) {
    FakeBoardAccess board;
    EnterBoard(board, wait);
    EXPECT_TRUE(board.lock_asked);
    EXPECT_EQ(board.wait, wait);
  }
}

}  // namespace
}  // namespace usermaint
