// --check as a whole: "config.dat" and every path it names, then the run itself made as a dry
// run, which meets every stop the run would meet, and the board at a glance. Nothing on the
// board is created, written or changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "check/board_glance.h"
#include "check/config_check.h"
#include "context/run_context.h"
#include "report/change_list.h"
#include "run/run_driver.h"

namespace usermaint {

// Whose identity the run would have: the user the check runs as, which, for a run as root on
// a board of another user, is config.dat's owner's, taken before the check began.
struct CheckIdentity {
  uint32_t user = 0;
  std::string name;
  bool taken_from_owner = false;
  std::string
      owner_of;  // when taken: whose owner the user is, "the board directory's" or "config.dat's"
};

struct CheckInputs {
  FileSystem* files = nullptr;  // the board's files: looked at and read, never written
  Clock* clock = nullptr;
  StopSignal* stop = nullptr;
  std::optional<RunContext::LockedConfig> locked_config;
  CheckIdentity identity;
  std::string board;  // the board's absolute directory
  // --check --undo-log=FILE: the undo journal a run would append to (the path as given, read
  // through `files`); empty when none was given.
  std::string journal = {};
};

// The undo journal a run would append to, as the check found it: read from end to end, as a
// run reads it, under a shared lock that it does not wait for.
struct JournalLook {
  std::string path;
  bool exists = false;
  uint64_t bytes = 0;
  size_t runs = 0;
  // The start of the newest run that no undo has given back, when one is left.
  std::optional<ClockReading> newest_not_given_back;
  std::string problem;  // why a run would refuse it; or empty
};

// What the dry run did to one conference file.
struct ConferenceTally {
  std::string path;
  ChangeCounts counts;  // updated, blanked, and the records already in line (`unchanged`)
  bool whole = false;   // the pass went through the whole file
  int64_t Named() const { return counts.updated + counts.blanked + counts.unchanged; }
};

struct BoardCheck {
  CheckIdentity identity;
  std::string board;
  ClockReading now;
  ConfigCheck config;
  bool ran = false;     // the dry run was made: config.dat holds its eight items
  RunOutcome outcome;   // the dry run's
  ChangeCounts counts;  // of the dry run's changes, as its --list counts them
  // The purge's file done (the main user file closed at its end), and the conference files
  // the pass began, in their order.
  bool purge_done = false;
  std::vector<ConferenceTally> conferences;
  // The conference file (from 1) whose open or records stopped the dry run; 0 when it did not
  // stop in the conference pass.
  int stopped_in_conference = 0;
  BoardGlance glance;
  std::optional<JournalLook> journal;  // with --undo-log
  std::vector<Finding> findings;       // warnings and stops, in the order a run meets them
  // The stop a run meets first, when it stops (one of `findings`).
  std::optional<size_t> first_stop;
  int exit_status = 0;  // 0 nothing found, 1 only warnings, 2 a run would stop; 128+N signal

  int Warnings() const;
};

BoardCheck CheckBoard(const CheckInputs& inputs);

// The check as lines for people, each broken at blanks to fit 80 columns and indented four
// columns more where it goes on (board_check_text.cc), and as one JSON document
// (board_check_json.cc).
std::string CheckText(const BoardCheck& check);
std::string CheckJson(const BoardCheck& check);

// A message of two lines as the findings name it: each line in double quotes.
std::string MessageText(const char* first, const char* second);
// The error and the file of the first stop.
std::pair<int, std::string> StopError(const BoardCheck& check);
// The last line of the check: the warnings counted, and how a run would start or end.
std::string VerdictLine(const BoardCheck& check);
// "Undo journal "FILE": N bytes, R runs, newest not given back: the run of DATE".
std::string JournalLine(const JournalLook& look);

}  // namespace usermaint
