// Brings every conference user file in line with the main user file: a conference record
// whose user is found by exact name takes that user's level, level date and the two texts
// copied to conference records; one whose user is gone is blanked.
#pragma once

#include <string>
#include <vector>

#include "context/run_context.h"
#include "context/write_ahead.h"
#include "files/config.h"
#include "passes/records_read.h"
#include "screen/screen.h"

namespace usermaint {

// Handles ConferenceCount conferences, reading each one's path from the open configuration
// just before it. The records of each group of a conference file are decided as read and
// changed together (see ChangeGroup): a record the board changed after it was read
// is left as the board made it. Each path is added to `paths_read` as it is read, so that a
// pass that stops still tells which it read; each file the pass goes through is added to
// `read` once opened, with its count of records read kept as they are read.
//
// With a blank limit (RunContext::max_blank) every path is read first, and every conference
// file weighed, before the first is written: when the pass would blank more than the limit
// of any file's named records, it stops with error 90 naming that file, changing nothing.
// The limit holds through the pass (see BlankLimit): before a group's changes are made, the
// file's blanks so far and the group's stay within it, or the run stops there with error 90
// naming the file; and a second look at a group's blanks that finds the main user file
// holding fewer records than when it was indexed stops the run with error 90 naming the
// main user file. Either stop comes before the group's writes; what earlier groups wrote
// stays.
// It draws on `screen`, tells of its changes to `sinks`, and counts the records it reads of
// each file in `read`.
void ConferencePass(const RunContext& ctx, Screen& screen, ConfigReader& config, WriteAhead& sinks,
                    std::vector<std::string>& paths_read, std::vector<RecordsRead>& read);

}  // namespace usermaint
