/*
 * Checks how a run gets onto a board, using a fake board that notes each request in `asked`.
 * JudgeOwner is tried on its own with made-up looks; EnterBoard is tried through the helper Enter,
 * which also collects the lines told to `say`. The order of requests matters as much as the
 * result: identity first, then the search for the configuration, then the lock, then the search
 * again. Comparing the whole of `asked` therefore also proves what a refused or failed entry did
 * not touch. Tables of cases build a new fake for each case, so no state passes between them.
 */
#include "run/board_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "run/exit_status.h"
#include "testing/fake_board_access.h"

namespace usermaint {
namespace {

using testing::FakeBoardAccess;
using Lock = BoardAccess::Lock;
using Asked = std::vector<std::string>;

constexpr BoardOwner kRoot{0, 0};
constexpr BoardOwner kUser{1000, 100};
// Differs from kUser in user and group, so a case that expects 1000 fails if the configuration's
// owner is chosen over the directory's.
constexpr BoardOwner kOther{1001, 101};

// Without `config_present`, JudgeOwner reads neither `config` nor `link`, so the values passed for
// them then do not matter.
BoardLook Look(BoardOwner directory, bool open, bool config_present, BoardOwner config, bool link) {
  return {.directory = "/srv/bbs",
          .directory_owner = directory,
          .open_to_others = open,
          .config_present = config_present,
          .config_owner = config,
          .config_is_link = link};
}

// The default request asks for the lock alone and does not wait. With `said` null the lines are
// dropped, for tests that check only the entry.
BoardEntry Enter(FakeBoardAccess& board, BoardRequest request = {},
                 std::vector<std::string>* said = nullptr) {
  return EnterBoard(board, request, [&](std::string_view line) {
    // Copies the text into a string of its own, since a view may not outlive the call that passed
    // it.
    if (said) said->emplace_back(line);
  });
}

TEST(BoardSession, AsRootTheOwnerIsJudgedFromTheDirectoryAndTheConfigurationAsTheyAre) {
  struct Case {
    const char* name;
    BoardLook look;
    OwnerRule::Verdict verdict;
    // Empty where the verdict names no owner; the checks of user and group are then skipped.
    std::optional<uint32_t> becomes;
  };
  // Some cases meet several rules at once and so fix their order. The second has an open directory
  // and a link, which would be refused under root, yet the directory's owner 1000 wins over both
  // these and user 1001. The fifth does the same for the owner of config.dat, who is judged before
  // the refusal.
  const Case cases[] = {
      {"(a) a directory of a user's", Look(kUser, false, true, kRoot, false),
       OwnerRule::kBecomeOwner, 1000},
      {"(a) over a config.dat of another user's", Look(kUser, true, true, kOther, true),
       OwnerRule::kBecomeOwner, 1000},
      {"(a) without config.dat", Look(kUser, false, false, kRoot, false), OwnerRule::kBecomeOwner,
       1000},
      {"(b) root's directory, a user's config.dat", Look(kRoot, false, true, kUser, false),
       OwnerRule::kBecomeOwner, 1000},
      {"(b) root's directory open to others, a user's link", Look(kRoot, true, true, kUser, true),
       OwnerRule::kBecomeOwner, 1000},
      {"(c) root's, the directory open to others", Look(kRoot, true, true, kRoot, false),
       OwnerRule::kRefuse, std::nullopt},
      {"(c) root's, config.dat a link of root's", Look(kRoot, false, true, kRoot, true),
       OwnerRule::kRefuse, std::nullopt},
      {"(c) root's directory open to others, no config.dat", Look(kRoot, true, false, kRoot, false),
       OwnerRule::kRefuse, std::nullopt},
      {"(d) root's, closed", Look(kRoot, false, true, kRoot, false), OwnerRule::kStayRoot,
       std::nullopt},
      {"(d) root's, closed, no config.dat", Look(kRoot, false, false, kRoot, false),
       OwnerRule::kStayRoot, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerRule rule = JudgeOwner(c.look);
    EXPECT_EQ(rule.verdict, c.verdict);
    if (c.becomes) {
      EXPECT_EQ(rule.owner.user, *c.becomes);
      // Each owner expected in the table is kUser, so group 100 shows that the group comes from
      // the same owner as the user.
      EXPECT_EQ(rule.owner.group, 100u);
    }
  }
}

// Only a run that keeps root's identity trusts root alone with its paths: one that took the
// owner's, or never was root, follows them as the system does.
TEST(BoardSession, ARunThatStaysRootTrustsRootAloneWithItsPaths) {
  struct Case {
    const char* name;
    bool root;
    BoardLook look;
    PathTrust paths;
  };
  // The first and last cases have the same look and differ only in `root`: the look is judged for
  // root alone, so a run of another user keeps the default even on a board where root would stay
  // root.
  const Case cases[] = {
      {"(d) root's, closed", true, Look(kRoot, false, true, kRoot, false), PathTrust::kRootAlone},
      {"(d) without config.dat", true, Look(kRoot, false, false, kRoot, false),
       PathTrust::kRootAlone},
      {"(a) the owner's identity taken", true, Look(kUser, false, true, kUser, false),
       PathTrust::kAsTheSystemDoes},
      {"(b) the owner's identity taken", true, Look(kRoot, false, true, kUser, false),
       PathTrust::kAsTheSystemDoes},
      {"not root", false, Look(kRoot, false, true, kRoot, false), PathTrust::kAsTheSystemDoes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoardAccess board;
    board.root = c.root;
    board.look = c.look;
    const BoardEntry entry = Enter(board);
    EXPECT_TRUE(entry.entered);
    EXPECT_EQ(entry.paths, c.paths);
  }
}

TEST(BoardSession, TheIdentityIsTakenBeforeTheLockFileIsOpened) {
  FakeBoardAccess board;
  board.root = true;
  board.look = Look(kUser, false, true, kUser, false);
  BoardEntry entry = Enter(board);
  EXPECT_TRUE(entry.entered);
  EXPECT_EQ(entry.identity, "bbsop");
  // The configuration is looked for twice: first to learn whether there is a board to lock, then
  // under the lock, because another run may have changed it in between. "still named" comes
  // between them, as a lock taken alone counts only while the path names the locked file.
  EXPECT_EQ(board.asked, (Asked{"look", "become 1000", "find config", "lock alone", "still named",
                                "find config"}));
  EXPECT_EQ(entry.config_file, board.config);
}

TEST(BoardSession, ARefusedBoardOpensNothing) {
  FakeBoardAccess board;
  board.root = true;
  board.look = Look(kRoot, true, true, kRoot, false);
  BoardEntry entry = Enter(board);
  EXPECT_FALSE(entry.entered);
  EXPECT_EQ(entry.exit_status, kExitRunError);
  EXPECT_EQ(entry.error_line,
            "usermaint: refusing to run as root in a board that others can change (/srv/bbs)");
  // The refusal returns before the first search for config.dat, so the look is the only request.
  EXPECT_EQ(board.asked, Asked{"look"});
  // A directory's name reaches the terminal escaped, as every path does.
  board.look.directory = "/srv/bbs\n\x1b[31m";
  EXPECT_EQ(Enter(board).error_line,
            "usermaint: refusing to run as root in a board that others can change "
            "(/srv/bbs\\n\\x1B[31m)");
}

TEST(BoardSession, NotRootTheBoardIsNotLookedAtAndNoIdentityTaken) {
  FakeBoardAccess board;
  board.look = Look(kRoot, true, true, kRoot, true);  // would be refused as root
  BoardEntry entry = Enter(board);
  EXPECT_TRUE(entry.entered);
  EXPECT_EQ(entry.identity, "");
  // No "look" and no "become": the open directory and the link set above have no effect on a run
  // that is not root.
  EXPECT_EQ(board.asked, (Asked{"find config", "lock alone", "still named", "find config"}));
}

TEST(BoardSession, AnIdentityThatCannotBeTakenStopsBeforeTheLock) {
  FakeBoardAccess board;
  board.root = true;
  board.look = Look(kUser, false, true, kUser, false);
  // A text that is not empty means that the identity was not taken. EnterBoard looks up the user's
  // name before it tries, so the message can name bbsop although the attempt failed.
  board.become_failure = "setuid: Operation not permitted";
  BoardEntry entry = Enter(board);
  EXPECT_FALSE(entry.entered);
  EXPECT_EQ(entry.exit_status, kExitRunError);
  EXPECT_EQ(entry.error_line,
            "usermaint: cannot take the identity of the board's owner, user bbsop: setuid: "
            "Operation not permitted");
  EXPECT_EQ(board.asked, (Asked{"look", "become 1000"}));
}

TEST(BoardSession, WithoutConfigDatNoLockIsTakenAndNoLockFileMade) {
  FakeBoardAccess board;
  board.config = std::nullopt;
  BoardEntry entry = Enter(board);
  EXPECT_TRUE(entry.entered);
  EXPECT_EQ(entry.config_file, std::nullopt);
  // One search and nothing more: the entry returns before the lock, and there is no second search
  // as no lock was taken.
  EXPECT_EQ(board.asked, Asked{"find config"});
}

TEST(BoardSession, TheLockDecidesWhetherTheBoardIsEntered) {
  struct Case {
    const char* name;
    Lock lock;
    // Makes the run root on a board of kUser's, so that it takes the identity of bbsop before it
    // asks for the lock.
    bool root_as_bbsop;
    bool entered;
    int exit_status;
    std::string error_line;
  };
  // The first four values of a lock are its state, the holder, the text of the failure and the
  // error number. Of the two refusals as the owner, only the failed lock file gets "(as user
  // bbsop)": who the run is can explain a denied permission, while a busy board reads the same for
  // every user.
  const Case cases[] = {
      {"taken", {Lock::kTaken, {}, "", 0, {}}, false, true, 0, ""},
      {"no lock file to share", {Lock::kNone, {}, "", 0, {}}, false, true, 0, ""},
      {"held, holder known",
       {Lock::kBusy, 4321, "", 0, {}},
       false,
       false,
       kExitLocked,
       "usermaint: another run holds this board (process 4321)"},
      {"held, holder unknown",
       {Lock::kBusy, {}, "", 0, {}},
       false,
       false,
       kExitLocked,
       "usermaint: another run holds this board"},
      {"held, as the owner",
       {Lock::kBusy, 4321, "", 0, {}},
       true,
       false,
       kExitLocked,
       "usermaint: another run holds this board (process 4321)"},
      {"lock file unusable",
       {Lock::kFailed, {}, "a symbolic link", 75, {}},
       false,
       false,
       kExitRunError,
       "usermaint: run stopped by error 75: Path/File access error (file .usermaint.lock: a "
       "symbolic link)"},
      {"too many open files",
       {Lock::kFailed, {}, "Too many open files", 67, {}},
       false,
       false,
       kExitRunError,
       "usermaint: run stopped by error 67: Too many files (file .usermaint.lock: Too many "
       "open files)"},
      {"lock file unusable, as the owner",
       {Lock::kFailed, {}, "Permission denied", 75, {}},
       true,
       false,
       kExitRunError,
       "usermaint: run stopped by error 75: Path/File access error (file .usermaint.lock: "
       "Permission denied) (as user bbsop)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoardAccess board;
    board.lock = c.lock;
    if (c.root_as_bbsop) {
      board.root = true;
      board.look = Look(kUser, false, true, kUser, false);
    }
    BoardEntry entry = Enter(board);
    EXPECT_EQ(entry.entered, c.entered);
    if (!c.entered) {
      EXPECT_EQ(entry.exit_status, c.exit_status);
      EXPECT_EQ(entry.error_line, c.error_line);
    }
  }
}

TEST(BoardSession, DryRunsAndChecksShareTheLock) {
  FakeBoardAccess board;
  Enter(board, {.use = LockUse::kShared, .wait = false, .wait_seconds = {}});
  // A shared request must reach the lock as shared; taken alone, it would shut out the other
  // holders.
  EXPECT_EQ(board.use, LockUse::kShared);
}

TEST(BoardSession, AWaitSaysSoOnceAndThenWaitsAsAsked) {
  struct Case {
    const char* name;
    bool wait;
    std::optional<unsigned> seconds;
    // What the wait ends with; the case without a wait never gets to it.
    Lock after_wait;
    Asked asked;
    std::vector<std::string> said;
    int exit_status;
  };
  const Lock held{Lock::kBusy, 55, "", 0, {}};
  const Lock taken{Lock::kTaken, {}, "", 0, {}};
  // "still named" follows only a lock that was taken, so the wait of 30 seconds that ends with the
  // board still held stops right after "wait 30". The waiting line is told before the wait starts,
  // and so also when the wait fails.
  const Case cases[] = {
      {"no wait", false, {}, taken, {"find config", "lock alone"}, {}, kExitLocked},
      {"wait, then taken",
       true,
       {},
       taken,
       {"find config", "lock alone", "wait", "still named", "find config"},
       {std::string(kWaitingLine)},
       0},
      {"wait 30 seconds, in vain",
       true,
       30,
       held,
       {"find config", "lock alone", "wait 30"},
       {std::string(kWaitingLine)},
       kExitLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoardAccess board;
    board.lock = held;
    board.after_wait = c.after_wait;
    std::vector<std::string> said;
    BoardEntry entry =
        Enter(board, {.use = LockUse::kAlone, .wait = c.wait, .wait_seconds = c.seconds}, &said);
    EXPECT_EQ(board.asked, c.asked);
    EXPECT_EQ(said, c.said);
    // An exit status of 0 in the table stands for a board that was entered.
    EXPECT_EQ(entry.entered, c.exit_status == 0);
    if (!entry.entered) {
      EXPECT_EQ(entry.exit_status, c.exit_status);
      EXPECT_EQ(entry.error_line, "usermaint: another run holds this board (process 55)");
    }
  }
}

TEST(BoardSession, NoWaitWhenTheLockIsFree) {
  std::vector<std::string> said;
  FakeBoardAccess board;
  // The wait is allowed but not needed: the first try takes the lock, so neither the waiting line
  // nor a "wait" request may appear.
  Enter(board, {.use = LockUse::kAlone, .wait = true, .wait_seconds = 5}, &said);
  EXPECT_EQ(said, std::vector<std::string>{});
  EXPECT_EQ(board.asked, (Asked{"find config", "lock alone", "still named", "find config"}));
}

// A lock file removed or replaced while the run took its lock keeps out nobody: the lock is
// taken again on what the path names now, and the entry holds it alone only once it is the
// file named.
TEST(BoardSession, ALockOnAFileThePathNoLongerNamesIsTakenAgain) {
  struct Case {
    const char* name;
    // The answers to the successive checks of the path. {false} is enough where the retake finds
    // the file busy, as only a taken lock is checked again.
    std::vector<bool> still_named;
    Lock retaken;
    long takes;  // of the lock, in all
    bool entered;
    int exit_status;
    std::string error_line;
  };
  const Lock taken{Lock::kTaken, {}, "", 0, {}};
  // In the last case the first take and 8 retakes each fail the check, which makes 9 takes; the
  // ninth failed check then gives up with error 75. The 20 answers are more than the loop can use
  // up.
  const Case cases[] = {
      {"named at once", {true}, taken, 1, true, 0, ""},
      {"named after one retake", {false, true}, taken, 2, true, 0, ""},
      {"the new file is held by another run",
       {false},
       {Lock::kBusy, 77, "", 0, {}},
       2,
       false,
       kExitLocked,
       "usermaint: another run holds this board (process 77)"},
      {"never named", std::vector<bool>(20, false), taken, 9, false, kExitRunError,
       "usermaint: run stopped by error 75: Path/File access error (file .usermaint.lock: "
       "removed or replaced each time it was locked)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first take succeeds; every later one answers as `retaken`, through TakeLock.
    struct Retaking : FakeBoardAccess {
      int takes = 0;
      Lock TakeLock(LockUse use_asked) override {
        // The base is called on every take, so that each one is noted in `asked` and can be
        // counted below.
        Lock lock = FakeBoardAccess::TakeLock(use_asked);
        return takes++ == 0 ? lock : after_wait;
      }
    } retaking;
    retaking.still_named = c.still_named;
    // `after_wait` only carries the later answer here: the request does not wait, so no wait can
    // return it.
    retaking.after_wait = c.retaken;
    BoardEntry entry = Enter(retaking);
    EXPECT_EQ(entry.entered, c.entered);
    // The default request is for the lock alone, so every board entered here must be held alone,
    // and a refused one must not claim to be.
    EXPECT_EQ(entry.holds_alone, c.entered);
    if (!c.entered) {
      EXPECT_EQ(entry.exit_status, c.exit_status);
      EXPECT_EQ(entry.error_line, c.error_line);
    }
    EXPECT_EQ(std::count(retaking.asked.begin(), retaking.asked.end(), "lock alone"), c.takes);
  }
}

TEST(BoardSession, SharedHoldersMakeNoCheckOfTheLockFile) {
  FakeBoardAccess board;
  // Would force a retake if it were asked; a shared request skips the check, which the list of
  // requests below confirms.
  board.still_named = {false};
  BoardEntry entry = Enter(board, {.use = LockUse::kShared, .wait = false, .wait_seconds = {}});
  EXPECT_TRUE(entry.entered);
  EXPECT_FALSE(entry.holds_alone);
  EXPECT_EQ(board.asked, (Asked{"find config", "lock shared", "find config"}));
}

TEST(BoardSession, AReplacedLockFileIsSaidOnce) {
  FakeBoardAccess board;
  board.lock.note =
      "usermaint: .usermaint.lock could be opened by other users; replaced by one "
      "of mode 0600";
  std::vector<std::string> said;
  EXPECT_TRUE(Enter(board, {}, &said).entered);
  // The note is told after each first try for the lock, whatever its state. One take therefore
  // gives one line.
  EXPECT_EQ(said, std::vector<std::string>{board.lock.note});
}

TEST(BoardSession, ErrorLinesSayAsWhichUserTheRunTried) {
  BoardEntry as_owner;
  as_owner.identity = "bbsop";
  EXPECT_EQ(AsUser(as_owner,
                   "usermaint: run stopped by error 75: Path/File access error "
                   "(file maint.log)"),
            "usermaint: run stopped by error 75: Path/File access error (file maint.log) (as "
            "user bbsop)");
  // An empty line stays empty, so a run with no error does not get a lone "(as user bbsop)".
  EXPECT_EQ(AsUser(as_owner, ""), "");
  EXPECT_EQ(AsUser(BoardEntry{}, "usermaint: x"), "usermaint: x");
}

}  // namespace
}  // namespace usermaint
