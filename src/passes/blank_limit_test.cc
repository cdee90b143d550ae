#include "passes/blank_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "files/user_record.h"
#include "testing/board_bytes.h"

namespace usermaint {
namespace {

UserRecord Named(const std::string& name) {
  const std::string bytes = testing::Record(name, 5, "03-01-91 10:00");
  UserRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record;
}

// A group of changes: `blanks` blanks of named records, then `updates` updates.
std::vector<std::optional<RecordChange>> Group(int blanks, int updates = 0) {
  const RecordChange blank{
      .kind = ChangeKind::kBlanked, .record = 1, .before = Named("GONE"), .after = BlankRecord()};
  const RecordChange update{
      .kind = ChangeKind::kUpdated, .record = 2, .before = Named("HERE"), .after = Named("HERE")};
  std::vector<std::optional<RecordChange>> changes(static_cast<size_t>(blanks), blank);
  changes.insert(changes.end(), static_cast<size_t>(updates), update);
  return changes;
}

// The limit admits groups one after another while the blanks so far and the group's stay
// within the percentage of the named records weighed at the start; the first group past it
// stops the run, naming the file, and is not counted.
TEST(BlankLimit, TheBlanksSoFarAndTheGroupsAgainstThePercentage) {
  struct Case {
    const char* label;
    int percent;
    int64_t named;
    std::vector<int> groups;  // the blanks of each group, in order
    int stops_at;             // the group (from 0) that stops the run; -1: none
  };
  const Case cases[] = {
      {"each group within, all together within", 50, 100, {10, 20, 20}, -1},
      {"exactly the percentage at the last group", 50, 100, {25, 25}, -1},
      {"one past the percentage at the last group", 50, 100, {25, 26}, 1},
      {"past it in the middle", 50, 100, {30, 30, 0}, 1},
      {"the first group alone past it", 10, 100, {11}, 0},
      {"0 admits groups without blanks only", 0, 100, {0, 0, 1}, 2},
      {"100 admits every named record", 100, 40, {20, 20}, -1},
      {"100 and one more than the named records", 100, 40, {20, 21}, 1},
      {"rounding: a third at 33", 33, 3, {0, 1}, 1},
      {"rounding: a third at 34", 34, 3, {0, 1}, -1},
      {"no named records weighed: one blank is too many", 100, 0, {0, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BlankLimit limit{.path = "conf.dat", .percent = c.percent, .named = c.named};
    int stopped = -1;
    int64_t admitted = 0;
    for (size_t i = 0; i < c.groups.size() && stopped < 0; ++i) {
      try {
        limit.Admit(Group(c.groups[i], 3));
        admitted += c.groups[i];
      } catch (const RunError& error) {
        EXPECT_EQ(error.number(), 90);
        EXPECT_EQ(error.path(), "conf.dat");
        stopped = static_cast<int>(i);
      }
    }
    EXPECT_EQ(stopped, c.stops_at);
    EXPECT_EQ(limit.blanked, admitted);
  }
}

// What is not a blank of a named record counts for nothing: an update, a change taken out of
// the group, a blank of a record that is the blank record already.
TEST(BlankLimit, CountsOnlyBlanksOfNamedRecords) {
  std::vector<std::optional<RecordChange>> changes = Group(2, 5);
  changes[0].reset();
  const RecordChange already{
      .kind = ChangeKind::kBlanked, .record = 3, .before = BlankRecord(), .after = BlankRecord()};
  changes.push_back(already);
  BlankLimit limit{.path = "conf.dat", .percent = 10, .named = 10};
  limit.Admit(changes);
  EXPECT_EQ(limit.blanked, 1);
  EXPECT_THROW(limit.Admit(Group(1)), RunError);
  EXPECT_EQ(limit.blanked, 1);
}

}  // namespace
}  // namespace usermaint
