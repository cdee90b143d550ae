// A board's lock and owner as a test sets them, remembering what was asked of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/env.h"

namespace usermaint::testing {

class FakeBoardAccess : public BoardAccess {
 public:
  Lock TakeLock(bool wait_asked) override {
    lock_asked = true;
    wait = wait_asked;
    return lock;
  }
  bool RunsAsRoot() override { return root; }
  std::string BecomeOwner(const BoardOwner& owner) override {
    became.push_back(owner);
    return become_failure;
  }

  // What the board answers.
  Lock lock{.state = Lock::kTaken, .owner = BoardOwner{0, 0}, .file = {}, .failure = {}};
  bool root = false;
  std::string become_failure;  // empty: the change of identity succeeds

  // What was asked.
  bool lock_asked = false;
  bool wait = false;
  std::vector<BoardOwner> became;
};

}  // namespace usermaint::testing
