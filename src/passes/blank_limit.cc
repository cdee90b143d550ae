#include "passes/blank_limit.h"

#include <algorithm>

#include "base/run_error.h"
#include "files/user_record.h"

namespace usermaint {

void BlankLimit::Admit(const std::vector<std::optional<RecordChange>>& changes) {
  const int64_t blanks = std::count_if(changes.begin(), changes.end(), [](const auto& change) {
    return change && change->kind == ChangeKind::kBlanked && change->before != BlankRecord();
  });
  if (!Allows(blanked + blanks)) throw RunError(kTooManyRecordsToBlank, path);
  blanked += blanks;
}

}  // namespace usermaint
