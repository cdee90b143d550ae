/*
 * Counts a group's blanks of named records on top of those already admitted, and either keeps the
 * new total or throws the refusal.
 */
#include "passes/blank_limit.h"

#include <algorithm>

#include "base/run_error.h"
#include "base/value_text.h"
#include "files/user_record.h"

namespace usermaint {

void BlankLimit::Admit(const std::vector<std::optional<RecordChange>>& changes) {
  const int64_t blanks = std::count_if(changes.begin(), changes.end(), [](const auto& change) {
    return change && change->kind == ChangeKind::kBlanked && change->before != BlankRecord();
  });
  // Throwing before the sum is stored leaves blanked as it was: at 50% of 100, 26 after 25 throws
  // and 25 stays.
  if (!Allows(blanked + blanks)) throw Refusal(blanked + blanks);
  blanked += blanks;
}

RunError BlankLimit::Refusal(int64_t blanks) const {
  // Without named records the share is put at 100, since there is nothing to divide by.
  const int64_t share = named == 0 ? 100 : blanks * 100 / named;
  return RunError(kTooManyRecordsToBlank, path,
                  "would blank " + GroupedNumber(blanks) + " of " + GroupedNumber(named) +
                      " named records (" + std::to_string(share) +
                      "%, rounded down), the limit is " + std::to_string(percent) + "%");
}

}  // namespace usermaint
