// The blank limit (--max-blank) in one conference file, as it holds through the pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "files/record_change.h"

namespace usermaint {

// No more blanks in the file, those of the groups admitted so far and a group's together,
// than `percent` of the named records (those that hold a user) it held when it was weighed
// before the pass.
struct BlankLimit {
  std::string path;
  int percent = 0;
  int64_t named = 0;    // weighed before the pass
  int64_t blanked = 0;  // the blanks of named records in the groups admitted so far

  // Whether `blanks` blanks in all stay within the limit.
  bool Allows(int64_t blanks) const { return blanks * 100 <= named * percent; }

  // Error 90 on the file, for `blanks` blanks in all, its cause in figures: "would blank N of
  // M named records (P%, rounded down), the limit is L%".
  RunError Refusal(int64_t blanks) const;

  // Admits a group's changes before any of them is made, counting its blanks of named
  // records; when they would take the file past the limit, admits none and stops the run
  // with error 90 naming the file.
  void Admit(const std::vector<std::optional<RecordChange>>& changes);
};

}  // namespace usermaint
