#include "check/board_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "base/dry_run_files.h"
#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "base/version.h"
#include "files/record_file.h"
#include "files/undo_journal.h"
#include "report/json_forms.h"
#include "report/run_report.h"
#include "run/exit_status.h"

namespace usermaint {

int BoardCheck::Warnings() const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
    return f.status == FindingStatus::kWarning;
  }));
}

namespace {

std::string Number(int64_t n) { return std::to_string(n); }

// Counts the dry run's changes as its --list counts them, apart for each user file the run
// goes through: the purge's file, then each conference file in turn, each ending where the
// run flushes and closes it.
class CheckTally : public ChangeWatcher {
 public:
  struct Segment {
    std::string path;
    ChangeCounter counter = {};
    bool closed = false;
    std::optional<FileIdentity> changed = {};  // the file, once a change was counted in it
  };

  void BeforeWrite(RecordFile& /*file*/, const RecordChange& /*change*/) override {}
  void AfterWrite(RecordFile& file, const RecordChange& change) override {
    Segment& segment = Current(file);
    bool made_whole = false;
    if (segment.counter.Count(file, change, made_whole)) segment.changed = file.Identity();
  }
  void Unchanged(RecordFile& file) override { Current(file).counter.CountUnchanged(); }
  void NotApplied(RecordFile& file, const RecordChange& /*change*/) override {
    Current(file).counter.CountNotApplied();
  }
  void BeforeFlush(RecordFile& file) override { Current(file).closed = true; }

  const std::vector<Segment>& segments() const { return segments_; }

  // The counts of the whole run: each file changed counted once, by device and inode.
  ChangeCounts Total() const {
    ChangeCounts total;
    std::vector<FileIdentity> files;
    for (const Segment& segment : segments_) {
      const ChangeCounts& counts = segment.counter.counts();
      total.purged_placeholders += counts.purged_placeholders;
      total.purged_idle += counts.purged_idle;
      total.demoted += counts.demoted;
      total.updated += counts.updated;
      total.blanked += counts.blanked;
      total.unchanged += counts.unchanged;
      total.left_as_board_changed += counts.left_as_board_changed;
      if (segment.changed && std::find(files.begin(), files.end(), *segment.changed) == files.end())
        files.push_back(*segment.changed);
    }
    total.files = static_cast<int64_t>(files.size());
    return total;
  }

 private:
  Segment& Current(RecordFile& file) {
    if (segments_.empty() || segments_.back().closed) segments_.push_back({file.path()});
    return segments_.back();
  }

  std::vector<Segment> segments_;
};

std::string Both(const char* first, const char* second) {
  return QuotedText(first) + " " + QuotedText(second);
}

// Who the run is, as the findings about access name it.
std::string Who(const CheckIdentity& identity) {
  std::string who = "user " + EscapedText(identity.name);
  if (identity.taken_from_owner)
    who += " (" + identity.owner_of + " owner, whose identity a run as root takes)";
  return who;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// When a run meets a path's error: before its first change, or after the work before it.
std::string WhenMet(const PathCheck& path) {
  if (path.role == "Log") return "at its start, before any change";
  if (path.role == "UserFile") return "at the start of the purge, before any change";
  if (path.conference == 1) return "after the purge";
  return "after the purge and conference files 1 to " + Number(path.conference - 1);
}

// Whether the dry run went through the path's file without meeting its error: it reads or
// writes nothing of it that its access refuses.
bool Passed(const BoardCheck& check, const PathCheck& path) {
  if (path.role == "Log") return check.purge_done;
  if (path.role == "UserFile") return check.purge_done;
  size_t c = static_cast<size_t>(path.conference);
  return c >= 1 && c <= check.conferences.size() && check.conferences[c - 1].whole;
}

// A stop at a path: what the run meets there, and what to do about it.
Finding PathStop(const PathCheck& path, const CheckIdentity& identity) {
  const std::string head = path.role + " " + QuotedText(path.path);
  const std::string error = ErrorText(path.error);
  const std::string when = WhenMet(path);
  const std::string who = Who(identity);
  const PathFacts& facts = path.facts;
  auto stop = [&](std::string id, std::string what, std::string next) {
    return Finding{std::move(id),
                   FindingStatus::kStop,
                   head + ": " + what + ": a run stops with " + error + " " + when,
                   {},
                   std::move(next)};
  };
  if (!facts.unsafe_through.empty())
    return stop("root-unsafe-path",
                "it passes through " + QuotedText(facts.unsafe_through) +
                    ", which a user other than root could change, and a run that keeps root's "
                    "identity follows no such path",
                "make " + QuotedText(facts.unsafe_through) +
                    " root's and closed to its group and others (chown -h root, chmod go-w), "
                    "or correct the path in config.dat");
  if (facts.lookup_error == kBadFileNameOrNumber)
    return stop("path-unusable", "an empty path", "write the path in config.dat");
  if (facts.lookup_error == kBadFileName)
    return stop("path-unusable", "the path or a name in it is too long",
                "shorten the path in config.dat");
  if (facts.lookup_error == kPathNotFound || facts.create_error == kPathNotFound)
    return stop("path-unusable", "its directory is missing",
                "create the directory " + QuotedText(DirectoryOf(path.path)) +
                    ", or correct the path in config.dat");
  if (facts.lookup_error)
    return stop("path-unusable",
                "a directory of the path cannot be searched by " + who + ", or its links loop",
                "let " + who + " search every directory of the path, or correct the path");
  if (facts.create_error == kTooManyFiles)
    return stop("cannot-create",
                "it is missing, and its directory or file system has no room "
                "for another file",
                "make room, or create the file");
  if (facts.create_error)
    return stop(
        "cannot-create", "it is missing, and " + who + " may not create it in its directory",
        "create the file, or let " + who + " write in " + QuotedText(DirectoryOf(path.path)));
  if (!facts.regular)
    return stop("not-a-file", "a directory, a device or a pipe, not a regular file",
                "make the path name the file itself in config.dat");
  if (!facts.readable)
    return stop("cannot-read", who + " may not read it",
                "let " + who + " read and write it (chmod, chown)");
  return stop(
      "cannot-write", who + " may not write it, and the run has records to change in it",
      "let " + who + " write it (chmod, chown; a read-only file system mounted read-write)");
}

// A path whose error the dry run did not meet: the run reads and writes nothing there that
// its access refuses, tonight.
Finding PathWarning(const PathCheck& path, const CheckIdentity& identity) {
  std::string access = !path.facts.readable ? "read" : "written";
  return {"access-not-met",
          FindingStatus::kWarning,
          path.role + " " + QuotedText(path.path) + " cannot be " + access + " by " +
              Who(identity) +
              ": tonight's run needs no such access and goes through; one that "
              "does stops with " +
              ErrorText(path.error),
          {}};
}

// A stop the paths did not foretell: what the run's own passes meet.
Finding RunStop(const BoardCheck& check) {
  const RunOutcome& outcome = check.outcome;
  const RunConfig& config = check.config.config;
  const std::string error = ErrorText(outcome.error_number);
  if (outcome.error_number == kInputPastEnd) {
    size_t paths = check.config.conference_paths.size();
    std::string done =
        paths == 0 ? std::string("the purge")
                   : "the purge and conference files 1 to " + Number(static_cast<int64_t>(paths));
    return {"too-few-paths",
            FindingStatus::kStop,
            "ConferenceCount " + Number(config.conference_count) + " is more than the " +
                Number(static_cast<int64_t>(paths)) + " paths config.dat holds: a run does " +
                done + ", then ends with the message " +
                Both(kCorruptedConfigMessage, kCorruptedConfigMessageEnd),
            {},
            "add the missing paths to config.dat, or set ConferenceCount to " +
                Number(static_cast<int64_t>(paths))};
  }
  if (outcome.error_number == kFileNotFound && outcome.error_file == config.user_file &&
      check.stopped_in_conference > 0) {
    return {"main-file-empty",
            FindingStatus::kStop,
            "UserFile " + QuotedText(config.user_file) + " holds no records while " +
                "ConferenceFile " + Number(check.stopped_in_conference) + " " +
                QuotedText(check.config.conference_paths[static_cast<size_t>(
                    check.stopped_in_conference - 1)]) +
                " holds named records: a run stops with " + error +
                " at the first of them, after the purge, before it blanks any",
            {},
            "make UserFile in config.dat name the board's main user file (a missing one is "
            "created empty)"};
  }
  std::string what = outcome.error_number == kOverflow
                         ? " (a level date 90 years or more from today)"
                     : outcome.error_number == kTypeMismatch
                         ? " (a last call whose day holds a type mark that does not fit it)"
                         : "";
  return {"run-error",
          FindingStatus::kStop,
          "a run stops with " + error + ", file " + QuotedText(outcome.error_file) +
              ", which its passes meet in the file's records" + what,
          {},
          "look at the records of " + QuotedText(outcome.error_file) +
              "; usermaint(8) tells each error"};
}

bool Found(const ConfigCheck& config, std::string_view id) {
  return std::any_of(config.findings.begin(), config.findings.end(),
                     [id](const Finding& f) { return f.id == id; });
}

Finding ConfigStop(const ConfigCheck& config) {
  const char* items[] = {"ConferenceCount", "MaxIdleDays", "UpperLevel",   "LowerLevel",
                         "LogSwitch",       "LevelDays",   "ExpiredLevel", "UserFile"};
  std::string item = config.config_error_item >= 1 && config.config_error_item <= 8
                         ? "item " + Number(config.config_error_item) + " (" +
                               items[config.config_error_item - 1] + ")"
                         : "";
  switch (config.config_error) {
    case kFileNotFound:
      return {"config-missing",
              FindingStatus::kStop,
              "config.dat is missing: a run shows the message " +
                  Both(kMissingConfigMessage, kMissingConfigMessageEnd) +
                  " and ends at its start, changing nothing",
              {},
              "run usermaint in the board's directory, which holds config.dat"};
    case kInputPastEnd:
      return {"config-short",
              FindingStatus::kStop,
              "config.dat ends before " + item + ": a run shows the message " +
                  Both(kCorruptedConfigMessage, kCorruptedConfigMessageEnd) +
                  " and ends at its start, changing nothing",
              {},
              "write the missing items, each on a line of its own ending in CR LF"};
    case kOverflow:
    case kTypeMismatch:
      return {"config-number",
              FindingStatus::kStop,
              "config.dat " + item + ": " + ErrorText(config.config_error) +
                  ": a run stops at its start, changing nothing",
              {},
              Found(config, "line-feeds-alone")
                  ? "save config.dat with CR LF line ends (see the warning above)"
              : config.config_error == kOverflow
                  ? "write a whole number from -32768 to 32767"
                  : "remove the type mark (%, &) after the number, or write a whole number"};
    default:
      return {"config-unreadable",
              FindingStatus::kStop,
              "config.dat cannot be read: a run stops at its start with " +
                  ErrorText(config.config_error) + ", changing nothing",
              {},
              "let the run's user read config.dat"};
  }
}

// The journal opened for reading alone, never created: a run would make a missing one.
JournalLook LookAtJournal(FileSystem& files, const std::string& path) {
  JournalLook look;
  look.path = path;
  try {
    std::unique_ptr<FileHandle> journal = files.Open(path, OpenMode::kReadOnly);
    look.exists = true;
    look.bytes = journal->Size();
    if (journal->Ownership().others_may_write) {
      look.problem = "its group or other users may write to it";
      return look;
    }
    if (!journal->Lock(LockUse::kShared, 0).taken) {
      look.problem = "another run holds it";
      return look;
    }
    JournalReading reading = WalkJournal(*journal);
    look.problem = reading.problem;
    look.runs = reading.runs.size();
    for (auto run = reading.runs.rbegin(); run != reading.runs.rend(); ++run) {
      if (run->undone) continue;
      look.newest_not_given_back = run->started;
      break;
    }
  } catch (const RunError& error) {
    if (error.number() != kFileNotFound || look.exists) look.problem = ErrorText(error.number());
  } catch (const std::bad_alloc&) {
    look.problem = ErrorText(kOutOfMemory);
  }
  return look;
}

std::string JournalDateText(const ClockReading& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// "Undo journal "FILE": N bytes, R runs, newest not given back: the run of DATE".
std::string JournalLine(const JournalLook& look) {
  std::string line = "Undo journal " + QuotedText(look.path) + ": ";
  if (!look.problem.empty()) return line + look.problem;
  if (!look.exists) return line + "none yet; a run makes it";
  line += GroupedNumber(static_cast<int64_t>(look.bytes)) + " bytes, " +
          GroupedNumber(static_cast<int64_t>(look.runs)) + (look.runs == 1 ? " run" : " runs") +
          ", newest not given back: ";
  if (!look.newest_not_given_back) return line + "none";
  return line + "the run of " + JournalDateText(*look.newest_not_given_back);
}

// A run opens its undo journal before anything else: the journal's stop is the first.
void AddJournalFinding(BoardCheck& check) {
  if (!check.journal || check.journal->problem.empty()) return;
  check.first_stop = check.findings.size();
  check.findings.push_back({"undo-journal",
                            FindingStatus::kStop,
                            "Undo journal " + QuotedText(check.journal->path) + ": " +
                                check.journal->problem + ": a run with it stops before it starts",
                            {},
                            "start a new journal, or mend the one named"});
}

void AddConfigFindings(BoardCheck& check) {
  for (const Finding& finding : check.config.findings) check.findings.push_back(finding);
  if (check.config.config_error) {
    if (!check.first_stop) check.first_stop = check.findings.size();
    check.findings.push_back(ConfigStop(check.config));
  }
}

void AddRunFindings(BoardCheck& check) {
  const RunOutcome& outcome = check.outcome;
  for (const PathCheck& path : check.config.paths) {
    if (!path.error) continue;
    bool stopped_here = outcome.error_number == path.error && outcome.error_file == path.path;
    if (!stopped_here && Passed(check, path)) {
      check.findings.push_back(PathWarning(path, check.identity));
      continue;
    }
    if (stopped_here && !check.first_stop) check.first_stop = check.findings.size();
    check.findings.push_back(PathStop(path, check.identity));
  }
  if (check.config.path_read_error) {
    if (!check.first_stop) check.first_stop = check.findings.size();
    check.findings.push_back(
        {"config-unreadable",
         FindingStatus::kStop,
         "config.dat ConferenceFile " +
             Number(static_cast<int64_t>(check.config.conference_paths.size() + 1)) + ": " +
             ErrorText(check.config.path_read_error) + ": a run stops there, after the purge",
         {},
         "let the run's user read config.dat"});
  } else if (outcome.error_number != 0 && !check.first_stop) {
    check.first_stop = check.findings.size();
    check.findings.push_back(RunStop(check));
  }
  for (size_t c = 0; c < check.conferences.size(); ++c) {
    const ConferenceTally& tally = check.conferences[c];
    if (!tally.whole || tally.Named() == 0 || tally.counts.blanked * 2 <= tally.Named()) continue;
    check.findings.push_back(
        {"blank-share",
         FindingStatus::kWarning,
         "ConferenceFile " + Number(static_cast<int64_t>(c + 1)) + " " + QuotedText(tally.path) +
             ": a run blanks " + GroupedNumber(tally.counts.blanked) + " of its " +
             GroupedNumber(tally.Named()) +
             " named records, more than half, as their users are not in the main user file: is "
             "UserFile " +
             QuotedText(check.config.config.user_file) + " the board's main user file?",
         {}});
  }
}

int ExitStatusOf(const BoardCheck& check) {
  if (check.outcome.signal_number != 0) return kExitSignalBase + check.outcome.signal_number;
  bool stops = std::any_of(check.findings.begin(), check.findings.end(),
                           [](const Finding& f) { return f.status == FindingStatus::kStop; });
  if (stops) return 2;
  return check.findings.empty() ? 0 : 1;
}

}  // namespace

BoardCheck CheckBoard(const CheckInputs& inputs) {
  BoardCheck check;
  check.identity = inputs.identity;
  check.board = inputs.board;
  check.config = CheckConfiguration(*inputs.files);
  if (check.config.config_error == 0) {
    // The run itself, over the dry run's file system: every stop it meets is the real run's.
    // It reads the files as it goes, as a run does: the board's own changes meanwhile may
    // show in its counts.
    CheckTally tally;
    DryRunFileSystem dry_run(*inputs.files);
    RunContext ctx(Env{&dry_run, inputs.clock, inputs.stop});
    ctx.locked_config = inputs.locked_config;
    ctx.watchers.push_back(&tally);
    check.outcome = RunDriver(ctx);
    check.ran = true;
    check.now = check.outcome.started;
    check.counts = tally.Total();
    const std::vector<CheckTally::Segment>& segments = tally.segments();
    check.purge_done = !segments.empty() && segments[0].closed;
    for (size_t s = 1; s < segments.size(); ++s) {
      if (s > check.config.conference_paths.size()) break;
      check.conferences.push_back(
          {check.config.conference_paths[s - 1], segments[s].counter.counts(), segments[s].closed});
    }
    // A stop after the purge is met in the conference file the pass began last, or at the open
    // of the next one.
    if (check.outcome.error_number != 0 && check.purge_done) {
      size_t c = check.conferences.size();
      if (c > 0 && !check.conferences.back().whole) {
        check.stopped_in_conference = static_cast<int>(c);
      } else if (c < check.config.conference_paths.size()) {
        check.stopped_in_conference = static_cast<int>(c + 1);
      }
    }
    check.glance = GlanceAtMainFile(*inputs.files, check.config.config, check.now);
  } else {
    check.now = inputs.clock->Now();
  }
  if (!inputs.journal.empty()) check.journal = LookAtJournal(*inputs.files, inputs.journal);
  AddJournalFinding(check);
  AddConfigFindings(check);
  if (check.ran) AddRunFindings(check);
  check.exit_status = ExitStatusOf(check);
  return check;
}

// --- Text ---------------------------------------------------------------------------------

namespace {

// The share of `n` in `total`, in whole percent: "<1%" for a share that rounds to none.
std::string Percent(int64_t n, int64_t total) {
  if (total <= 0 || n <= 0) return "0%";
  int64_t percent = (n * 200 + total) / (2 * total);
  if (percent == 0) return "<1%";
  if (percent == 100 && n < total) return ">99%";
  return Number(percent) + "%";
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string RightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// One row of a table of counts: a label, the count and its share, and a bar.
std::string CountRow(const std::string& label, int64_t n, int64_t total, size_t bar = 0) {
  std::string row = "  " + Padded(label, 16) + RightAligned(GroupedNumber(n), 9) + " " +
                    RightAligned(Percent(n, total), 4);
  if (bar > 0) row += "  " + std::string(bar, '#');
  return row;
}

constexpr size_t kBarWidth = 40;

void LastCalls(const BoardCheck& check, std::vector<std::string>& lines) {
  const BoardGlance& glance = check.glance;
  const RunConfig& config = check.config.config;
  lines.push_back("Last calls in " + QuotedText(config.user_file) + ", " +
                  GroupedNumber(glance.records) + (glance.records == 1 ? " record" : " records") +
                  ", by idle days on " + DateText(check.now) + ":");
  int64_t largest = *std::max_element(glance.last_call.begin(), glance.last_call.end());
  const IdleWhatIf& configured = glance.Configured();
  std::string cut = "  -- MaxIdleDays " + Number(config.max_idle_days) + ": a run purges " +
                    GroupedNumber(configured.purged_idle) + " as idle (" +
                    Percent(configured.purged_idle, glance.records) + ") ";
  cut += std::string(cut.size() < 74 ? 74 - cut.size() : 2, '-');
  bool cut_shown = false;
  for (int row = 0; row < kLastCallRows; ++row) {
    const LastCallBucket& bucket = kLastCallBuckets[static_cast<size_t>(row)];
    bool day_row = row <= kDays366To729;
    if (!cut_shown && ((day_row && bucket.from > config.max_idle_days) || row == kAfterToday)) {
      lines.push_back(cut);
      cut_shown = true;
    }
    int64_t n = glance.last_call[static_cast<size_t>(row)];
    size_t bar = largest == 0 || n == 0
                     ? 0
                     : std::max<size_t>(
                           1, static_cast<size_t>(std::llround(static_cast<double>(n) * kBarWidth /
                                                               static_cast<double>(largest))));
    lines.push_back(CountRow(bucket.label, n, glance.records, bar));
  }
  lines.push_back("  A call of an earlier year counts the rest of that year and this year's days.");
}

void WhatIfs(const BoardCheck& check, std::vector<std::string>& lines) {
  const BoardGlance& glance = check.glance;
  lines.push_back("Purged as idle, by MaxIdleDays (NEWUSER placeholders apart: " +
                  GroupedNumber(glance.placeholders) + " at any setting):");
  for (const IdleWhatIf& what_if : glance.idle)
    lines.push_back(CountRow(Number(what_if.max_idle_days), what_if.purged_idle, glance.records) +
                    (what_if.configured ? "  configured" : ""));
  lines.push_back("Raised levels, at or above UpperLevel " +
                  Number(check.config.config.upper_level) + ": " + GroupedNumber(glance.raised) +
                  (glance.raised == 1 ? " user" : " users"));
  lines.push_back(CountRow("demoted now", glance.demoted_now, glance.raised));
  lines.push_back(CountRow("out in 1-7 days", glance.demoted_within_7, glance.raised));
  lines.push_back(CountRow("out in 8-30 days", glance.demoted_within_30 - glance.demoted_within_7,
                           glance.raised));
  if (glance.undecided > 0)
    lines.push_back("  " + GroupedNumber(glance.undecided) +
                    " records the rules cannot decide: a run stops at the first of them");
}

void Conferences(const BoardCheck& check, std::vector<std::string>& lines) {
  const ConfigCheck& config = check.config;
  if (config.conference_paths.empty()) return;
  lines.push_back("Conference files  records    named  updated  blanked  share  in line");
  for (size_t c = 0; c < config.conference_paths.size(); ++c) {
    std::string head = "  " + Padded(Number(static_cast<int64_t>(c + 1)), 6);
    std::string path = QuotedText(config.conference_paths[c]);
    int64_t records = -1;
    for (const PathCheck& p : config.paths)
      if (p.conference == static_cast<int>(c + 1) && p.facts.exists && p.facts.regular)
        records = RecordCountForLength(p.facts.size);
    int number = static_cast<int>(c + 1);
    bool stops_here = number == check.stopped_in_conference;
    if (c >= check.conferences.size() && !stops_here) {
      lines.push_back(head + "not reached: a run stops before it  " + path);
      continue;
    }
    if (c >= check.conferences.size()) {
      lines.push_back(head + "a run stops in it  " + path);
      continue;
    }
    const ConferenceTally& tally = check.conferences[c];
    const ChangeCounts& counts = tally.counts;
    std::string row = head + RightAligned(records < 0 ? "0" : GroupedNumber(records), 9) +
                      RightAligned(GroupedNumber(tally.Named()), 9) +
                      RightAligned(GroupedNumber(counts.updated), 9) +
                      RightAligned(GroupedNumber(counts.blanked), 9) +
                      RightAligned(Percent(counts.blanked, tally.Named()), 7) +
                      RightAligned(GroupedNumber(counts.unchanged), 9) + "  " + path;
    if (stops_here) row += " (a run stops in it)";
    lines.push_back(row);
  }
}

// The error and the file of the first stop.
std::pair<int, std::string> StopError(const BoardCheck& check) {
  const ConfigCheck& config = check.config;
  if (config.config_error) return {config.config_error, kConfigFileName};
  if (check.outcome.error_number != 0)
    return {check.outcome.error_number, check.outcome.error_file};
  return {config.path_read_error, kConfigFileName};
}

std::string VerdictLine(const BoardCheck& check) {
  int warnings = check.Warnings();
  std::string count = warnings == 0   ? std::string("no warnings")
                      : warnings == 1 ? std::string("1 warning")
                                      : Number(warnings) + " warnings";
  if (check.outcome.signal_number != 0)
    return "check: stopped by signal " + Number(check.outcome.signal_number) +
           " before it was done";
  if (!check.first_stop) return "check: " + count + "; a run would start cleanly";
  const Finding& stop = check.findings[*check.first_stop];
  const ConfigCheck& config = check.config;
  if (stop.id == "undo-journal")
    return "check: " + count + "; a run with this undo journal would end at its start, " +
           "changing nothing";
  if (stop.id == "config-missing")
    return "check: " + count + "; a run would end at its start, changing nothing, with the " +
           "message " + Both(kMissingConfigMessage, kMissingConfigMessageEnd);
  if (stop.id == "config-short")
    return "check: " + count + "; a run would end at its start, changing nothing, with the " +
           "message " + Both(kCorruptedConfigMessage, kCorruptedConfigMessageEnd);
  if (stop.id == "too-few-paths") {
    size_t paths = config.conference_paths.size();
    return "check: " + count + "; a run would end after the purge" +
           (paths == 0 ? std::string()
                       : " and conference files 1 to " + Number(static_cast<int64_t>(paths))) +
           " with the message " + Both(kCorruptedConfigMessage, kCorruptedConfigMessageEnd);
  }
  auto [number, file] = StopError(check);
  return "check: " + count + "; a run would stop" +
         (config.config_error ? std::string(" at its start") : std::string()) + " with " +
         ErrorText(number) + ", file " + QuotedText(file);
}

}  // namespace

std::string CheckText(const BoardCheck& check) {
  std::vector<std::string> lines;
  if (check.identity.taken_from_owner)
    lines.push_back("Run as root, usermaint takes the identity of " + check.identity.owner_of +
                    " owner, user " + EscapedText(check.identity.name) + " (" +
                    Number(check.identity.user) + "): every access below is that user's");
  for (const std::string& line : check.config.lines) lines.push_back(line);
  if (check.ran) {
    lines.push_back("");
    if (check.glance.read) {
      LastCalls(check, lines);
      WhatIfs(check, lines);
    } else {
      lines.push_back("Last calls: " + QuotedText(check.config.config.user_file) +
                      " cannot be read");
    }
    Conferences(check, lines);
    lines.push_back(std::string(check.outcome.exit_status == 0 ? "A run now: "
                                                               : "A run now, up to its stop: ") +
                    SummaryLine(check.counts));
  }
  if (check.journal) lines.push_back(JournalLine(*check.journal));
  lines.push_back("");
  for (const Finding& finding : check.findings) {
    lines.push_back(std::string(finding.status == FindingStatus::kStop ? "stop: " : "warning: ") +
                    finding.text);
    for (const std::string& detail : finding.details) lines.push_back("  " + detail);
    if (!finding.next_step.empty()) lines.push_back("  next step: " + finding.next_step);
  }
  lines.push_back(VerdictLine(check));
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- JSON ---------------------------------------------------------------------------------

namespace {

Json JournalJson(const JournalLook& look) {
  Json journal;
  PutPath(journal, "path", look.path);
  journal["exists"] = look.exists;
  journal["bytes"] = look.bytes;
  journal["runs"] = look.runs;
  journal["newest_not_given_back"] =
      look.newest_not_given_back ? Json(IsoDateTime(*look.newest_not_given_back)) : Json(nullptr);
  journal["problem"] = look.problem.empty() ? Json(nullptr) : Json(look.problem);
  return journal;
}

Json ConfigJson(const BoardCheck& check) {
  const ConfigCheck& config = check.config;
  if (config.config_error) return nullptr;
  const RunConfig& c = config.config;
  Json object;
  object["ConferenceCount"] = c.conference_count;
  object["MaxIdleDays"] = c.max_idle_days;
  object["UpperLevel"] = c.upper_level;
  object["LowerLevel"] = c.lower_level;
  object["LogSwitch"] = ShownText(c.log_switch);
  object["LevelDays"] = c.level_days;
  object["ExpiredLevel"] = c.expired_level;
  PutPath(object, "UserFile", c.user_file);
  Json paths = Json::array();
  Json paths_hex = Json::array();
  for (const std::string& path : config.conference_paths) {
    paths.push_back(PathValue(path));
    paths_hex.push_back(HexText(path));
  }
  object["ConferenceFiles"] = std::move(paths);
  object["ConferenceFiles_hex"] = std::move(paths_hex);
  return object;
}

Json PathsJson(const BoardCheck& check) {
  Json list = Json::array();
  for (const PathCheck& path : check.config.paths) {
    Json object;
    object["role"] = path.conference ? "ConferenceFile" : path.role;
    if (path.conference) object["conference"] = path.conference;
    PutPath(object, "file", path.path);
    object["exists"] = path.facts.exists;
    object["regular"] = path.facts.regular;
    object["size"] = path.facts.exists ? Json(path.facts.size) : Json(nullptr);
    object["records"] = path.facts.exists && path.facts.regular && path.role != "Log"
                            ? Json(RecordCountForLength(path.facts.size))
                            : Json(nullptr);
    object["readable"] = path.facts.readable;
    object["writable"] = path.facts.writable;
    object["error"] = path.error ? Json(path.error) : Json(nullptr);
    object["line"] = path.line;
    list.push_back(std::move(object));
  }
  return list;
}

Json GlanceJson(const BoardCheck& check) {
  const BoardGlance& glance = check.glance;
  if (!check.ran || !glance.read) return nullptr;
  Json object;
  PutPath(object, "file", check.config.config.user_file);
  object["records"] = glance.records;
  Json rows = Json::array();
  for (int row = 0; row < kLastCallRows; ++row) {
    const LastCallBucket& bucket = kLastCallBuckets[static_cast<size_t>(row)];
    Json entry;
    entry["row"] = bucket.label;
    if (row <= kDays366To729) {
      entry["from_days"] = bucket.from;
      entry["to_days"] = bucket.to;
    }
    entry["records"] = glance.last_call[static_cast<size_t>(row)];
    rows.push_back(std::move(entry));
  }
  object["last_call"] = std::move(rows);
  object["max_idle_days"] = check.config.config.max_idle_days;
  object["purged_idle"] = glance.Configured().purged_idle;
  Json what_ifs = Json::array();
  for (const IdleWhatIf& what_if : glance.idle)
    what_ifs.push_back({{"max_idle_days", what_if.max_idle_days},
                        {"purged_idle", what_if.purged_idle},
                        {"configured", what_if.configured}});
  object["purged_idle_by_max_idle_days"] = std::move(what_ifs);
  object["placeholders"] = glance.placeholders;
  object["raised"] = {{"upper_level", check.config.config.upper_level},
                      {"at_or_above", glance.raised},
                      {"demoted_now", glance.demoted_now},
                      {"within_7_days", glance.demoted_within_7},
                      {"within_30_days", glance.demoted_within_30}};
  object["undecided"] = glance.undecided;
  return object;
}

Json ConferencesJson(const BoardCheck& check) {
  Json list = Json::array();
  if (!check.ran) return list;
  const ConfigCheck& config = check.config;
  for (size_t c = 0; c < config.conference_paths.size(); ++c) {
    Json object;
    object["number"] = c + 1;
    PutPath(object, "file", config.conference_paths[c]);
    bool stops_here = static_cast<int>(c + 1) == check.stopped_in_conference;
    if (c >= check.conferences.size()) {
      object["reached"] = stops_here ? "stops" : "no";
      list.push_back(std::move(object));
      continue;
    }
    const ConferenceTally& tally = check.conferences[c];
    object["reached"] = stops_here ? "stops" : "whole";
    object["named"] = tally.Named();
    object["updated"] = tally.counts.updated;
    object["blanked"] = tally.counts.blanked;
    object["in_line"] = tally.counts.unchanged;
    object["blank_share"] = tally.Named() == 0 ? 0.0
                                               : static_cast<double>(tally.counts.blanked) /
                                                     static_cast<double>(tally.Named());
    list.push_back(std::move(object));
  }
  return list;
}

Json FindingsJson(const BoardCheck& check) {
  Json list = Json::array();
  for (const Finding& finding : check.findings) {
    Json object;
    object["id"] = finding.id;
    object["status"] = finding.status == FindingStatus::kStop ? "stop" : "warning";
    object["text"] = finding.text;
    if (!finding.details.empty()) object["details"] = finding.details;
    if (!finding.next_step.empty()) object["next_step"] = finding.next_step;
    list.push_back(std::move(object));
  }
  return list;
}

Json VerdictJson(const BoardCheck& check) {
  Json object;
  object["exit_status"] = check.exit_status;
  object["warnings"] = check.Warnings();
  if (!check.first_stop) {
    object["stop"] = nullptr;
  } else {
    auto [number, file] = StopError(check);
    Json stop;
    stop["id"] = check.findings[*check.first_stop].id;
    if (stop["id"] == "undo-journal") {
      // No run-time error: the journal's problem in its place.
      stop["number"] = nullptr;
      stop["description"] = check.journal->problem;
      PutPath(stop, "file", check.journal->path);
    } else {
      stop["number"] = number;
      stop["description"] = std::string(ErrorDescription(number));
      PutPath(stop, "file", file);
    }
    stop["next_step"] = check.findings[*check.first_stop].next_step;
    object["stop"] = std::move(stop);
  }
  object["text"] = VerdictLine(check);
  return object;
}

}  // namespace

std::string CheckJson(const BoardCheck& check) {
  Json document;
  document["usermaint"] = kProgramVersion;
  document["check"] = true;
  PutPath(document, "board", check.board);
  document["started"] = IsoDateTime(check.now);
  document["identity"] = {{"user", check.identity.user},
                          {"name", PathValue(check.identity.name)},
                          {"taken_from_owner", check.identity.taken_from_owner}};
  document["config"] = ConfigJson(check);
  document["paths"] = PathsJson(check);
  document["glance"] = GlanceJson(check);
  document["conferences"] = ConferencesJson(check);
  if (check.ran) {
    document["dry_run"] = {{"counts", CountsObject(check.counts)},
                           {"outcome", OutcomeObject(check.outcome)}};
  } else {
    document["dry_run"] = nullptr;
  }
  if (check.journal) document["journal"] = JournalJson(*check.journal);
  document["findings"] = FindingsJson(check);
  document["verdict"] = VerdictJson(check);
  return document.dump(2) + "\n";
}

}  // namespace usermaint
