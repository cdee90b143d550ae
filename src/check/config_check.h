// --check, its first part: "config.dat" read as a run reads it, every item shown with what it
// means for a run, the mistakes people make in the file's bytes, and every path the run would
// open looked at without opening it for writing or creating anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "files/config.h"

namespace usermaint {

enum class FindingStatus {
  kWarning,  // the run would start and go through, but likely not as meant
  kStop,     // the run would stop
};

// One thing the check found, named as the manual page's table of findings names it.
struct Finding {
  std::string id;
  FindingStatus status;
  std::string text;                  // one line
  std::vector<std::string> details;  // lines shown under it
  std::string next_step = {};        // for a stop: what to do about it
};

// A path the run opens, as the check found it.
struct PathCheck {
  std::string role;    // "Log", "UserFile", "ConferenceFile 2"
  int conference = 0;  // a conference file's number, from 1; 0 for the others
  std::string path;
  PathFacts facts;
  // The error the run meets on the path: at its open (a lookup that fails, a missing file
  // that cannot be created, one that is no regular file or cannot be opened at all) or, for
  // a file it may read but not write, at its first write (`at_first_write`); 0 when none.
  int error = 0;
  bool at_first_write = false;
  std::string line = {};
};

struct ConfigCheck {
  std::vector<std::string> lines;  // the items, then the paths, one line each
  // The error a run meets at its start when "config.dat" cannot be read up to its eighth
  // item (53 missing, 62 too short, 6 or 13 a number, 75 unreadable), and the item (from 1)
  // it meets it at; 0 when the eight items are read.
  int config_error = 0;
  int config_error_item = 0;
  RunConfig config;  // the eight items, when read
  // The conference paths as the conference pass reads them: ConferenceCount of them, or as
  // many as config.dat holds.
  std::vector<std::string> conference_paths;
  // An error other than 62 (the paths end before ConferenceCount of them) reading the next
  // path.
  int path_read_error = 0;
  std::vector<PathCheck> paths;  // in the order a run opens them
  // Settings that are legal but likely mistakes, config.dat's bytes, partial records, paths
  // to one file.
  std::vector<Finding> findings;
};

// Reads "config.dat" with the run's own reader and shows, one line each, every item by its
// name with its value and its meaning; then each path the run opens, in the order it opens
// them ("maint.log" when logging is on, the main user file, the conference files): whether
// it exists and is a regular file, its size in records, whether the run may read and write
// it. Texts are shown in double quotes (QuotedText). Opens nothing for writing and creates
// nothing.
ConfigCheck CheckConfiguration(FileSystem& files);

// The mistakes people make in config.dat's bytes (byte-order marks, line ends of a line feed
// alone and the items they run together, a text where a number is expected, blanks after an
// unquoted path ...), found in its first bytes as a reader read them
// (ConfigReader::TakeBytesRead), its items read once more from them.
std::vector<Finding> ConfigBytesFindings(std::string bytes);

// Those mistakes as a run tells them on standard error after its screen, one line each
// (details joined on): "usermaint: warning: config.dat: TEXT (see usermaint --check)".
std::vector<std::string> ConfigWarningLines(std::string bytes);

// A text as the check shows it: in double quotes, escaped as every line meant for people
// shows a path (EscapedText).
std::string QuotedText(std::string_view text);

// A number in digits, as the check shows a setting: "-5", "32767".
std::string Number(int64_t n);

// "error 53 (File not found)".
std::string ErrorText(int number);

}  // namespace usermaint
