// A board's owner and lock as a test sets them, remembering what was asked of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/env.h"

namespace usermaint::testing {

class FakeBoardAccess : public BoardAccess {
 public:
  BoardLook LookAtBoard() override {
    asked.push_back("look");
    return look;
  }
  bool RunsAsRoot() override { return root; }
  std::string BecomeOwner(const BoardOwner& owner) override {
    asked.push_back("become " + std::to_string(owner.user));
    became.push_back(owner);
    return become_failure;
  }
  std::string UserName(uint32_t user) override {
    return user == 1000 ? "bbsop" : std::to_string(user);
  }
  std::optional<FileIdentity> FindConfig() override {
    asked.push_back("find config");
    return config;
  }
  Lock TakeLock(LockUse use_asked) override {
    asked.push_back(use_asked == LockUse::kAlone ? "lock alone" : "lock shared");
    use = use_asked;
    return lock;
  }
  Lock WaitForLock(std::optional<unsigned> seconds) override {
    asked.push_back(seconds ? "wait " + std::to_string(*seconds) : "wait");
    return after_wait;
  }
  bool LockStillNamed() override {
    asked.push_back("still named");
    if (still_named.empty()) return true;
    const bool named = still_named.front();
    still_named.erase(still_named.begin());
    return named;
  }

  // What the board answers.
  BoardLook look{.directory = "/bbs",
                 .directory_owner = {0, 0},
                 .open_to_others = false,
                 .config_present = true,
                 .config_owner = {0, 0},
                 .config_is_link = false};
  bool root = false;
  std::string become_failure;  // empty: the change of identity succeeds
  std::optional<FileIdentity> config = FileIdentity{7, 9};
  Lock lock{.state = Lock::kTaken, .holder = {}, .failure = {}, .error_number = 0, .note = {}};
  Lock after_wait{
      .state = Lock::kTaken, .holder = {}, .failure = {}, .error_number = 0, .note = {}};
  // What LockStillNamed answers, first to last; then that it is.
  std::vector<bool> still_named;

  // What was asked, in order.
  std::vector<std::string> asked;
  std::optional<LockUse> use;
  std::vector<BoardOwner> became;
};

}  // namespace usermaint::testing
