// The metrics file of --metrics: the run's figures (report/metrics_text.h) put in place at
// the end of every run, so that a node exporter reading it meanwhile finds the last run's
// figures or the run's before, whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

// The names a write tries beside the file, one after another, before it gives up.
inline constexpr int kMetricsNameTries = 8;

// The new file a write of the file at `path` makes first: `path` + ".tmp" + the number.
std::string MetricsTemporaryName(const std::string& path, uint64_t number);

// Puts `text` in place as the file at `path`, whole or not at all: written to a new file
// beside it (MetricsTemporaryName, from `first_number` on: a name already taken, by a file,
// a link or another run's write, is passed over for the next, and no link is followed),
// made with mode 0644, flushed, then renamed over `path`. A path that its file system
// refuses before anything is made (a directory, a path through a place others could change)
// fails at once. Returns an empty text when done, otherwise the line for standard error;
// a new file that could not be put in place is left empty when it cannot be removed.
std::string WriteMetricsFile(FileSystem& files, const std::string& path, std::string_view text,
                             uint64_t first_number);

}  // namespace usermaint
