// What a pass tells of the user files it went through: the records it read of each.
#pragma once

#include <cstdint>
#include <string>

namespace usermaint {

// One user file a pass went through, by its path as the run opened it, and the records the
// pass read of it so far (one each a record it decided on).
struct RecordsRead {
  std::string path;
  int64_t records = 0;
};

}  // namespace usermaint
