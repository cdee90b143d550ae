// Brings every conference user file in line with the main user file: a conference record
// whose user is found by exact name takes that user's level, level date and the two texts
// copied to conference records; one whose user is gone is blanked.
#pragma once

#include <string>
#include <vector>

#include "context/run_context.h"

namespace usermaint {

// Handles ConferenceCount conferences, reading each one's path from the open configuration
// just before it. Each conference record is written back at once after its change. Each path
// is added to `paths_read` as it is read, so that a pass that stops still tells which it read.
void ConferencePass(RunContext& ctx, std::vector<std::string>& paths_read);

}  // namespace usermaint
