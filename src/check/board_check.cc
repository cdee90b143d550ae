/*
 * Foretells what a run would do on a board by sending the run's own driver through a dry-run file
 * system, then explains the result as stops and warnings. CheckBoard reads the configuration first
 * and skips the dry run when that fails. During the dry run a CheckTally listens to the record
 * changes and splits the counts by file. The Add... functions then turn the journal, the
 * configuration and the outcome into findings, in the order a run would meet them. They share
 * first_stop, the index of the finding that halts the run first, so their order matters. The exit
 * status is worked out last, from the complete list.
 */
#include "check/board_check.h"

#include <algorithm>
#include <new>

#include "base/dry_run_files.h"
#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "files/record_file.h"
#include "files/undo_journal.h"
#include "run/exit_status.h"

namespace usermaint {

int BoardCheck::Warnings() const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
    return f.status == FindingStatus::kWarning;
  }));
}

namespace {

// Counts the dry run's changes as its --list counts them, apart for each user file the run
// goes through, each ending where the run flushes and closes it: the purge's file (number 0),
// which the run goes through first, then the conference files, each known by its number in
// config.dat: the first after the one before whose path is the file's.
class CheckTally : public ChangeWatcher {
 public:
  // Conference numbers start at 1, so 0 is free for the purge.
  static constexpr int kPurgeFile = 0;
  static constexpr int kUnlisted = -1;  // a file that is none of config.dat's paths

  // One pass through one file. Once closed is set, the next event opens a new segment, even for
  // the same path.
  struct Segment {
    int number;
    ChangeCounter counter = {};
    bool closed = false;
    std::optional<FileIdentity> changed = {};  // the file, once a change was counted in it
  };

  explicit CheckTally(std::vector<std::string> conference_paths)
      : conference_paths_(std::move(conference_paths)) {}

  void BeforeWrite(RecordFile& /*file*/, const RecordChange& /*change*/) override {}
  void AfterWrite(RecordFile& file, const RecordChange& change) override {
    Segment& segment = Current(file);
    bool made_whole = false;
    // Count's answer decides whether the file is noted as changed; made_whole is only there to
    // receive its third argument and is not used here.
    if (segment.counter.Count(file, change, made_whole)) segment.changed = file.Identity();
  }
  void Unchanged(RecordFile& file) override { Current(file).counter.CountUnchanged(); }
  void NotApplied(RecordFile& file, const RecordChange& /*change*/) override {
    Current(file).counter.CountNotApplied();
  }
  // Goes through Current as well, so a file that had no record event before its flush still gets a
  // segment, with zero counts, and is known to have been gone through.
  void BeforeFlush(RecordFile& file) override { Current(file).closed = true; }

  // The segment of the purge's file (kPurgeFile) or of conference file `number`, once the
  // run began it.
  const Segment* Of(int number) const {
    // Finds the first segment with that number. The pointer leads into segments_, so it holds only
    // until another segment is added; CheckBoard asks after the run has ended.
    auto found = std::find_if(segments_.begin(), segments_.end(),
                              [number](const Segment& s) { return s.number == number; });
    return found == segments_.end() ? nullptr : &*found;
  }

  // The counts of the whole run: each file changed counted once, by device and inode.
  ChangeCounts Total() const {
    // Record counts are added up over all segments, but files are not: if two conference paths
    // lead to the same device and inode and both passes change records, the records of both passes
    // count and the file counts once.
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
  // The path is looked at only when a segment begins. Until the flush, every event goes to the
  // open segment whatever its file, which relies on the run finishing one file before it starts
  // the next.
  Segment& Current(RecordFile& file) {
    if (segments_.empty() || segments_.back().closed)
      segments_.push_back({segments_.empty() ? kPurgeFile : NextConference(file.path())});
    return segments_.back();
  }

  int NextConference(const std::string& path) {
    // last_conference_ is a number counted from 1, which makes it also the index of the entry
    // after the last match. With paths A, B, A the first A gives 1, B gives 2, and the second A is
    // searched from index 2 and gives 3. A path that is not found leaves the position as it was.
    for (size_t c = static_cast<size_t>(last_conference_); c < conference_paths_.size(); ++c) {
      if (conference_paths_[c] != path) continue;
      last_conference_ = static_cast<int>(c + 1);
      return last_conference_;
    }
    return kUnlisted;
  }

  std::vector<std::string> conference_paths_;
  int last_conference_ = 0;
  std::vector<Segment> segments_;
};

// Who the run is, as the findings about access name it.
std::string Who(const CheckIdentity& identity) {
  std::string who = "user " + EscapedText(identity.name);
  if (identity.taken_from_owner)
    who += " (" + identity.owner_of + " owner, whose identity a run as root takes)";
  return who;
}

// Works on the text alone: "A.DAT" gives ".", "/A.DAT" gives "/", and "conf/A.DAT" gives "conf".
// The root needs its own case because the part before its slash is empty.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// When a run meets a path's error: before its first change, or after the work before it.
std::string WhenMet(const PathCheck& path) {
  // Any role other than these two is taken as a conference file. Its number counts from 1, so a
  // stop at file 3 comes after files 1 to 2.
  if (path.role == "Log") return "at its start, before any change";
  if (path.role == "UserFile") return "at the start of the purge, before any change";
  if (path.conference == 1) return "after the purge";
  return "after the purge and conference files 1 to " + Number(path.conference - 1);
}

// Whether the dry run went through the path's file without meeting its error: it reads or
// writes nothing of it that its access refuses.
bool Passed(const BoardCheck& check, const PathCheck& path) {
  // The log is met before the purge, so a finished purge shows that the run got past it.
  if (path.role == "Log") return check.purge_done;
  if (path.role == "UserFile") return check.purge_done;
  // check.conferences holds only the files the run began, so the number is checked against its
  // size before it is used as an index. The lower bound keeps c - 1 from wrapping at 0.
  size_t c = static_cast<size_t>(path.conference);
  return c >= 1 && c <= check.conferences.size() && check.conferences[c - 1].whole;
}

// A stop at a path: what the run meets there, and what to do about it.
Finding PathStop(const PathCheck& path, const CheckIdentity& identity) {
  // The tests below run from the general obstacle to the particular one, and the first that holds
  // gives the finding. Their order matters: a later test may rely on what the earlier ones ruled
  // out, and the last return has no test of its own.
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
  // A missing directory can show up in the lookup or in the attempt to create, and both get the
  // same advice. This must stay above the two catch-all tests on lookup_error and create_error,
  // which would otherwise claim it with less exact words.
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
  // What is left once the path is found, regular and readable: write access.
  return stop(
      "cannot-write", who + " may not write it, and the run has records to change in it",
      "let " + who + " write it (chmod, chown; a read-only file system mounted read-write)");
}

// A path whose error the dry run did not meet: the run reads and writes nothing there that
// its access refuses, tonight.
Finding PathWarning(const PathCheck& path, const CheckIdentity& identity) {
  // Reading is named first, as a file that cannot be read is reported so whether or not it can be
  // written.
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
  // The configured count asks for more paths than the file holds. With ConferenceCount 5 and 3
  // paths, the text says that the purge and conference files 1 to 3 are done, and the advice
  // offers 3 as the count.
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
                MessageText(kCorruptedConfigMessage, kCorruptedConfigMessageEnd),
            {},
            "add the missing paths to config.dat, or set ConferenceCount to " +
                Number(static_cast<int64_t>(paths))};
  }
  // Not found at the user file while in a conference file is told apart from other errors here.
  // The test stopped_in_conference > 0 also guards the index below, which subtracts 1 from it.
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
  // Only these two errors get a likely cause in the text; for others it stays empty and the
  // sentence ends at the file's records.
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
  const int n = config.config_error_item;
  // The item number counts from 1 and is checked against both ends of kConfigItems before it is
  // used as an index; outside them the item text is empty.
  std::string item =
      n >= 1 && n <= static_cast<int>(kConfigItems.size())
          ? "item " + Number(n) + " (" + kConfigItems[static_cast<size_t>(n - 1)].name + ")"
          : "";
  switch (config.config_error) {
    case kFileNotFound:
      return {"config-missing",
              FindingStatus::kStop,
              "config.dat is missing: a run shows the message " +
                  MessageText(kMissingConfigMessage, kMissingConfigMessageEnd) +
                  " and ends at its start, changing nothing",
              {},
              "run usermaint in the board's directory, which holds config.dat"};
    case kInputPastEnd:
      return {"config-short",
              FindingStatus::kStop,
              "config.dat ends before " + item + ": a run shows the message " +
                  MessageText(kCorruptedConfigMessage, kCorruptedConfigMessageEnd) +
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
    // Ownership is tested before the lock and before the contents are read, so a journal that
    // others may write to is reported for that reason alone, with its size but no run count.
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
    // Walks from the last run back to the first and stops at the first one not undone. With runs
    // 1, 2, 3 of which 3 is undone, this gives run 2; if all are undone the field stays unset.
    for (auto run = reading.runs.rbegin(); run != reading.runs.rend(); ++run) {
      if (run->undone) continue;
      look.newest_not_given_back = run->started;
      break;
    }
  } catch (const RunError& error) {
    // Not finding the file while opening it only means that there is no journal yet, which is no
    // problem. Once exists is set, the same number comes from a later step and is reported like
    // any other error.
    if (error.number() != kFileNotFound || look.exists) look.problem = ErrorText(error.number());
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes a problem of the journal, so the rest of the check still gives
    // its result.
    look.problem = ErrorText(kOutOfMemory);
  }
  return look;
}

// A run opens its undo journal before anything else: the journal's stop is the first.
void AddJournalFinding(BoardCheck& check) {
  if (!check.journal || check.journal->problem.empty()) return;
  // The size before push_back is the index of the finding about to be added. The same pattern is
  // used wherever first_stop is set, so it has to come before the push.
  check.first_stop = check.findings.size();
  check.findings.push_back({"undo-journal",
                            FindingStatus::kStop,
                            "Undo journal " + QuotedText(check.journal->path) + ": " +
                                check.journal->problem + ": a run with it stops before it starts",
                            {},
                            "start a new journal, or mend the one named"});
}

void AddConfigFindings(BoardCheck& check) {
  // The configuration's own findings are copied before its stop is added, since the stop's advice
  // may point to "the warning above".
  for (const Finding& finding : check.config.findings) check.findings.push_back(finding);
  if (check.config.config_error) {
    // A journal stop recorded earlier stays the first, because a run would meet it sooner.
    if (!check.first_stop) check.first_stop = check.findings.size();
    check.findings.push_back(ConfigStop(check.config));
  }
}

void AddRunFindings(BoardCheck& check) {
  const RunOutcome& outcome = check.outcome;
  for (const PathCheck& path : check.config.paths) {
    if (!path.error) continue;
    // Both number and file must match, since the same error number can belong to several paths.
    bool stopped_here = outcome.error_number == path.error && outcome.error_file == path.path;
    // An error the run got past is only a warning. One it did not get past is a stop, even when
    // the run ended earlier and never reached that path.
    if (!stopped_here && Passed(check, path)) {
      check.findings.push_back(PathWarning(path, check.identity));
      continue;
    }
    // Only the path where the run really ended may become the first stop. Stops at other paths are
    // listed but leave first_stop alone, so the branch for the run's own error below can still set
    // it.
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
    // Warns only above half: 5 blanked of 10 gives 10 <= 10 and is passed over, while 6 of 10
    // gives 12 and warns. Doubling avoids the rounding of a division, so 2 of 3 warns too. A file
    // the run did not finish is left out, as its counts are partial.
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

// A signal outranks the findings, because the check was cut short and they may be incomplete.
// Otherwise one stop is enough for 2, findings without a stop give 1, and an empty list gives 0.
int ExitStatusOf(const BoardCheck& check) {
  if (check.outcome.signal_number != 0) return kExitSignalBase + check.outcome.signal_number;
  bool stops = std::any_of(check.findings.begin(), check.findings.end(),
                           [](const Finding& f) { return f.status == FindingStatus::kStop; });
  if (stops) return 2;
  return check.findings.empty() ? 0 : 1;
}

}  // namespace

std::string JournalLine(const JournalLook& look) {
  std::string line = "Undo journal " + QuotedText(look.path) + ": ";
  // The problem is tested before exists, because a journal that could not be opened has both a
  // problem and exists unset, and must not be shown as "none yet".
  if (!look.problem.empty()) return line + look.problem;
  if (!look.exists) return line + "none yet; a run makes it";
  line += GroupedNumber(static_cast<int64_t>(look.bytes)) + " bytes, " +
          GroupedNumber(static_cast<int64_t>(look.runs)) + (look.runs == 1 ? " run" : " runs") +
          ", newest not given back: ";
  if (!look.newest_not_given_back) return line + "none";
  return line + "the run of " + RunStartText(*look.newest_not_given_back);
}

std::string MessageText(const char* first, const char* second) {
  return QuotedText(first) + " " + QuotedText(second);
}

// The dry run has to come before the findings, which read its outcome and tallies. When the
// configuration cannot be read there is no run, and the outcome keeps its initial state.
BoardCheck CheckBoard(const CheckInputs& inputs) {
  BoardCheck check;
  check.identity = inputs.identity;
  check.board = inputs.board;
  check.config = CheckConfiguration(*inputs.files);
  if (check.config.config_error == 0) {
    // The run itself, over the dry run's file system: every stop it meets is the real run's.
    // It reads the files as it goes, as a run does: the board's own changes meanwhile may
    // show in its counts.
    CheckTally tally(check.config.conference_paths);
    DryRunFileSystem dry_run(*inputs.files);
    RunContext ctx(Env{&dry_run, inputs.clock, inputs.stop});
    ctx.locked_config = inputs.locked_config;
    // The context is given only the tally's address, so the tally has to outlive the run. It must
    // be added before RunDriver starts, or the changes made until then would go uncounted.
    ctx.watchers.push_back(&tally);
    check.outcome = RunDriver(ctx);
    check.ran = true;
    check.now = check.outcome.started;
    check.counts = tally.Total();
    const CheckTally::Segment* purge = tally.Of(CheckTally::kPurgeFile);
    // A purge that began but was not flushed does not count as done; neither does one with no
    // segment at all.
    check.purge_done = purge && purge->closed;
    const std::vector<std::string>& paths = check.config.conference_paths;
    // Stopping at the first number without a segment keeps the list free of gaps, so
    // conferences[i] is conference file i + 1. Passed and the blank-share warning rely on that.
    for (size_t c = 1; c <= paths.size(); ++c) {
      const CheckTally::Segment* conference = tally.Of(static_cast<int>(c));
      if (!conference) break;  // the run stopped before it
      check.conferences.push_back({paths[c - 1], conference->counter.counts(), conference->closed});
    }
    // A stop after the purge is met in the conference file the pass began last, or at the open
    // of the next one.
    if (check.outcome.error_number != 0 && check.purge_done) {
      size_t c = check.conferences.size();
      // With 3 files begun and the third not closed, the stop is in 3. With all 3 closed and 5
      // paths, it is at the open of file 4. With all closed and no path left, the stop belongs to
      // no conference file and the field is not set.
      if (c > 0 && !check.conferences.back().whole) {
        check.stopped_in_conference = static_cast<int>(c);
      } else if (c < check.config.conference_paths.size()) {
        check.stopped_in_conference = static_cast<int>(c + 1);
      }
    }
    // Reads through the inputs' file system rather than the dry run's, and takes the run's start
    // as its moment, so it has to follow the line that sets check.now.
    check.glance = GlanceAtMainFile(*inputs.files, check.config.config, check.now);
  } else {
    // No run gave a start time, so the clock is read here.
    check.now = inputs.clock->Now();
  }
  if (!inputs.journal.empty()) check.journal = LookAtJournal(*inputs.files, inputs.journal);
  // These calls follow the order in which a run meets trouble: journal, configuration, then files
  // and records. Each leaves a first_stop already set alone, except the journal's, which sets it
  // without asking and so must come first.
  AddJournalFinding(check);
  AddConfigFindings(check);
  if (check.ran) AddRunFindings(check);
  // Needs the full list of findings, so anything that adds one belongs above this line.
  check.exit_status = ExitStatusOf(check);
  return check;
}

}  // namespace usermaint
