/*
 * Reads "config.dat" item by item and builds a text report with a verdict on how a run with these
 * settings would begin or stop. Checker::Run shows the header items and conference paths first,
 * then inspects the log and the user files, and ends in Message, Stop or Finish, which append the
 * collected warnings and the closing line. Report text, warnings and the first failure gather in
 * the Checker's members, so the order of the checks decides which failure is told. A failure in
 * the header ends the check before the settings are weighed or a path is inspected.
 */
#include "files/config_check.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "files/config.h"
#include "files/maint_log.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

std::string QuotedText(std::string_view text) { return "\"" + EscapedText(text) + "\""; }

namespace {

// Gives the number with its description in brackets, so that report lines and the closing line
// tell an error in the same words.
std::string ErrorText(int number) {
  return "error " + std::to_string(number) + " (" + std::string(ErrorDescription(number)) + ")";
}

std::string ItemLine(std::string_view name, const std::string& value, const std::string& meaning) {
  std::string line(name);
  // Pads the name to 17 columns but always leaves at least one blank: "ConferenceCount" (15
  // characters) gets two, "ConferenceFile 10" (17 already) grows to 18.
  line.resize(std::max<size_t>(line.size() + 1, 17), ' ');
  return line + value + ": " + meaning;
}

std::string Number(int64_t n) { return std::to_string(n); }

std::string Records(int64_t n) { return GroupedNumber(n) + (n == 1 ? " record" : " records"); }

// The eight header items, read one by one in their order as the run's LoadConfig reads them,
// so that a failure can be told by its item.
struct HeaderItem {
  const char* name;
  // Reads one item into its member. When the reader throws, the assignment does not happen and the
  // member keeps its default.
  std::function<void(ConfigReader&, RunConfig&)> read;
};

// The order is that of the items in the file, and Checker::Run relies on it twice more: the index
// plus one is the item number it reports, and the index is how many entries of ItemLines it shows.
// A change here must be made in ItemLines too.
const std::vector<HeaderItem>& HeaderItems() {
  static const std::vector<HeaderItem> items = {
      {"ConferenceCount",
       [](ConfigReader& r, RunConfig& c) { c.conference_count = r.ReadInteger(); }},
      {"MaxIdleDays", [](ConfigReader& r, RunConfig& c) { c.max_idle_days = r.ReadInteger(); }},
      {"UpperLevel", [](ConfigReader& r, RunConfig& c) { c.upper_level = r.ReadInteger(); }},
      {"LowerLevel", [](ConfigReader& r, RunConfig& c) { c.lower_level = r.ReadInteger(); }},
      {"LogSwitch", [](ConfigReader& r, RunConfig& c) { c.log_switch = r.ReadText(); }},
      {"LevelDays", [](ConfigReader& r, RunConfig& c) { c.level_days = r.ReadInteger(); }},
      {"ExpiredLevel", [](ConfigReader& r, RunConfig& c) { c.expired_level = r.ReadInteger(); }},
      {"UserFile", [](ConfigReader& r, RunConfig& c) { c.user_file = r.ReadText(); }},
  };
  return items;
}

// One line for each header item, in the order of HeaderItems. It may be called with a
// configuration read only in part, so a line may use its own item and earlier ones, as LowerLevel
// does with UpperLevel, but no later one.
std::vector<std::string> ItemLines(const RunConfig& c) {
  std::string count_meaning =
      c.conference_count <= 0 ? std::string("no conference file is read")
      : c.conference_count == 1
          ? std::string("conference file 1 is brought in line with the main user file")
          : "conference files 1 to " + Number(c.conference_count) +
                " are brought in line with the main user file";
  bool logging = c.log_switch == "T";
  return {
      ItemLine("ConferenceCount", Number(c.conference_count), count_meaning),
      ItemLine("MaxIdleDays", Number(c.max_idle_days),
               "a user idle for more than " + GroupedNumber(c.max_idle_days) + " days is purged"),
      ItemLine("UpperLevel", Number(c.upper_level),
               "from level " + Number(c.upper_level) +
                   " up the level expiry runs, and a user stays unless demoted"),
      ItemLine("LowerLevel", Number(c.lower_level),
               "below level " + Number(c.lower_level) + " (and below " + Number(c.upper_level) +
                   ") a user always stays"),
      ItemLine("LogSwitch", QuotedText(c.log_switch),
               logging ? "each purge is logged to maint.log"
                       : "not exactly \"T\": nothing is logged and maint.log is not opened"),
      ItemLine("LevelDays", Number(c.level_days),
               "a raised level lasts " + GroupedNumber(c.level_days) +
                   " days from the level date in the record"),
      ItemLine("ExpiredLevel", Number(c.expired_level),
               "a raised level that has run out becomes " + Number(c.expired_level)),
      ItemLine("UserFile", QuotedText(c.user_file), "the main user file"),
  };
}

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  // A text of nothing but blanks and tabs ends here, so the search for the last character below
  // always finds one.
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  std::string word(text.substr(first, last - first + 1));
  std::transform(word.begin(), word.end(), word.begin(), [](char ch) {
    // Only the ASCII letters a to z are raised, whatever the locale; other bytes stay as they are.
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  });
  return word;
}

// A switch that is not "T" but reads as meant to turn the log on.
bool LooksMeantToLog(const std::string& log_switch) {
  // The exact "T" does turn the log on, so it must leave before the trimmed comparison, which
  // would match it as well. What remains are near misses such as " T", "t" or "yes".
  if (log_switch == "T") return false;
  std::string word = Trimmed(log_switch);
  return word == "T" || word == "TRUE" || word == "Y" || word == "YES" || word == "ON";
}

// Warns of values that are read without error but have an effect the operator may not expect.
// These never change the verdict; they are only listed and counted.
std::vector<std::string> SettingWarnings(const RunConfig& c) {
  std::vector<std::string> warnings;
  // A user is purged when idle for more than this many days: with 0, one day idle is enough, and
  // with -1 even 0 days is more.
  if (c.max_idle_days < 1)
    warnings.push_back("MaxIdleDays " + Number(c.max_idle_days) + " is below 1: " +
                       (c.max_idle_days < 0 ? "even a user who called today is purged"
                                            : "every user whose last call was before today "
                                              "is purged"));
  // Users below both levels always stay, and those from UpperLevel up stay unless demoted. With
  // LowerLevel 50 and UpperLevel 20, level 19 falls under the first rule and level 20 under the
  // second, so no ordinary level is left to purge.
  if (c.lower_level > c.upper_level)
    warnings.push_back("LowerLevel " + Number(c.lower_level) + " is above UpperLevel " +
                       Number(c.upper_level) +
                       ": only NEWUSER placeholders and users just demoted can be purged");
  // The expiry runs from UpperLevel up, so with both at 30 a demoted user still stands at a level
  // it runs for.
  if (c.expired_level >= c.upper_level)
    warnings.push_back("ExpiredLevel " + Number(c.expired_level) + " is not below UpperLevel " +
                       Number(c.upper_level) +
                       ": a demoted user goes through the level expiry again on every run");
  if (LooksMeantToLog(c.log_switch))
    warnings.push_back("LogSwitch " + QuotedText(c.log_switch) +
                       " is not exactly \"T\": nothing is logged");
  if (c.conference_count < 0)
    warnings.push_back("ConferenceCount " + Number(c.conference_count) +
                       " is negative: no conference file is read");
  return warnings;
}

// Which file a path names, or would name once made, for telling two paths to one file.
std::optional<std::string> FileKey(const PathFacts& facts) {
  // Without a sound lookup there is nothing to compare, so such a path takes no part in the alias
  // warnings.
  if (facts.lookup_error) return std::nullopt;
  // Device and inode together tell a file, so two spellings or hard links of one file get the same
  // key. The prefixes "file " and "new " keep the keys of existing files apart from those of files
  // still to be made.
  if (facts.exists)
    return "file " + std::to_string(facts.identity.device) + ":" +
           std::to_string(facts.identity.inode);
  if (facts.created_at.empty()) return std::nullopt;
  return "new " + facts.created_at;
}

// Serves one check: the report, warnings and verdict gather in its members and are never reset, so
// each check needs a new Checker.
class Checker {
 public:
  explicit Checker(FileSystem& files) : files_(files) {}

  ConfigCheck Run() {
    std::unique_ptr<ConfigReader> reader;
    try {
      reader = OpenConfig(files_);
    } catch (const RunError& e) {
      // A missing file is told by a message of its own and gives the verdict kConfigMessage; any
      // other failure to open is a run error with its number.
      if (e.number() == kFileNotFound) {
        Line("config.dat: missing");
        return Message(kMissingConfigMessage, "at its start, changing nothing,");
      }
      Line("config.dat: " + ErrorText(e.number()));
      return Stop(e.number(), kConfigFileName, "at its start");
    }
    RunConfig config;
    const std::vector<HeaderItem>& items = HeaderItems();
    for (size_t i = 0; i < items.size(); ++i) {
      try {
        items[i].read(*reader, config);
      } catch (const RunError& e) {
        // Only the items before the failed one hold values from the file. If LevelDays fails, i is
        // 5: five lines are shown and the failure is told of item 6.
        std::vector<std::string> shown = ItemLines(config);
        for (size_t j = 0; j < i; ++j) Line(shown[j]);
        std::string item =
            "item " + Number(static_cast<int64_t>(i + 1)) + " (" + items[i].name + ")";
        if (e.number() == kInputPastEnd) {
          Line("config.dat ends before " + item);
          return Message(kCorruptedConfigMessage, "at its start, changing nothing,");
        }
        Line("config.dat " + item + ": " + ErrorText(e.number()));
        return Stop(e.number(), kConfigFileName, "at its start");
      }
    }
    for (const std::string& line : ItemLines(config)) Line(line);
    // The conference paths, as the conference pass reads them.
    std::vector<std::string> paths;
    // Kept rather than reported at once, because the log, the main user file and the conference
    // files already named are checked first, and a failure there comes earlier in a run.
    std::optional<RunError> path_error;
    // A count of zero or less reads no path. The reader goes on from where the eighth header item
    // ended, so the header must have been read in full.
    for (int c = 1; c <= config.conference_count; ++c) {
      try {
        paths.push_back(reader->ReadText());
      } catch (const RunError& e) {
        path_error = e;
        break;
      }
      Line(ItemLine("ConferenceFile " + Number(c), QuotedText(paths.back()),
                    "conference user file " + Number(c)));
    }
    reader->Close();
    for (const std::string& warning : SettingWarnings(config)) Warn(warning);

    // The switch and the two keys must be set before the first CheckPath, since AliasWarnings
    // compares every user file with them.
    logging_ = config.log_switch == "T";
    config_key_ = FileKey(files_.Inspect(kConfigFileName));
    log_key_ = FileKey(files_.Inspect(kLogFileName));
    // Log, main user file, then conference files in their order: Fail keeps the first failure, so
    // moving a check changes the error reported.
    if (logging_) CheckPath("Log", kLogFileName, /*user_file=*/false);
    CheckPath("UserFile", config.user_file, true);
    for (size_t i = 0; i < paths.size(); ++i)
      CheckPath("ConferenceFile " + Number(static_cast<int64_t>(i + 1)), paths[i], true);
    if (path_error) {
      if (path_error->number() != kInputPastEnd) {
        Line("config.dat ConferenceFile " + Number(static_cast<int64_t>(paths.size() + 1)) + ": " +
             ErrorText(path_error->number()));
        return Stop(path_error->number(), kConfigFileName, "after the purge");
      }
      // With a count of 5 and two paths in the file, the warning names 5 and 2, and the message is
      // placed after the purge and conference files 1 to 2.
      Warn("ConferenceCount " + Number(config.conference_count) + " is more than the " +
           Number(static_cast<int64_t>(paths.size())) + " paths config.dat holds");
      // If a path has failed already, the run would not get as far as the missing one, so that
      // failure is told by Finish instead.
      if (verdict_ == CheckVerdict::kClean)
        return Message(kCorruptedConfigMessage,
                       paths.empty() ? "after the purge"
                                     : "after the purge and conference files 1 to " +
                                           Number(static_cast<int64_t>(paths.size())));
    }
    return Finish();
  }

 private:
  void Line(std::string line) { text_ += line + "\n"; }
  void Warn(const std::string& warning) { warnings_.push_back("warning: " + warning); }

  // The first failure in the order the run meets them decides.
  void Fail(int number, const std::string& path) {
    // Later failures still have their own lines in the report but leave the number and file of the
    // first one untouched.
    if (verdict_ != CheckVerdict::kClean) return;
    verdict_ = CheckVerdict::kRunError;
    error_number_ = number;
    error_file_ = path;
  }

  void CheckPath(const std::string& role, const std::string& path, bool user_file) {
    PathFacts facts = files_.Inspect(path);
    std::string head = role + " " + QuotedText(path) + ": ";
    // A path that cannot be looked up, or a missing file that cannot be made, ends its check here,
    // before the facts on size and access are used and without being noted for the alias warnings.
    if (facts.lookup_error || (!facts.exists && facts.create_error)) {
      int number = facts.lookup_error ? facts.lookup_error : facts.create_error;
      Line(head + ErrorText(number) + (facts.lookup_error ? "" : ", it cannot be created"));
      Fail(number, path);
      return;
    }
    if (!facts.exists) {
      Line(head + "missing; the run creates it empty");
    } else if (!facts.regular) {
      Line(head + "not a regular file: " + ErrorText(kPathFileAccessError));
      Fail(kPathFileAccessError, path);
    } else {
      std::string size = GroupedNumber(static_cast<int64_t>(facts.size)) + " bytes";
      std::string what =
          user_file ? Records(RecordCountForLength(facts.size)) + " (" + size + ")" : size;
      if (facts.readable && facts.writable) {
        Line(head + what + ", can be read and written");
      } else {
        // A file that cannot be read is told as such even when it cannot be written either; one
        // that can be read but not written fails only at the first change.
        Line(head + what + ", " + (facts.readable ? "cannot be written" : "cannot be read") + ": " +
             ErrorText(kPathFileAccessError) + (facts.readable ? " at the first change" : ""));
        Fail(kPathFileAccessError, path);
      }
      if (user_file) PartialRecordWarning(role, path, facts.size);
    }
    AliasWarnings(role, path, facts, user_file);
  }

  void PartialRecordWarning(const std::string& role, const std::string& path, uint64_t size) {
    uint64_t rest = size % kRecordSize;
    if (rest == 0) return;
    int64_t whole = static_cast<int64_t>(size / kRecordSize);
    std::string start = role + " " + QuotedText(path) +
                        " is not a whole number of records: the last " +
                        Number(static_cast<int64_t>(rest)) + " bytes ";
    // RecordCountForLength decides whether the bytes left over count. For ten whole records and 5
    // bytes more, a result of 11 makes them record 11; a result of 10 leaves them out.
    if (RecordCountForLength(size) > whole)
      Warn(start + "count as record " + Number(whole + 1) +
           ", read with zero bytes after them; a change to it makes the file whole");
    else
      Warn(start + "are not counted as a record and never read or written");
  }

  void AliasWarnings(const std::string& role, const std::string& path, const PathFacts& facts,
                     bool user_file) {
    std::optional<std::string> key = FileKey(facts);
    // The log is not entered in the map; a user file that is the log is found through log_key_
    // instead. Past this line the key has a value, so an empty config_key_ or log_key_ cannot
    // match it.
    if (!key || !user_file) return;
    std::string head = role + " " + QuotedText(path);
    if (key == config_key_)
      Warn(head + " is config.dat: the run changes its configuration as a user file");
    if (logging_ && key == log_key_)
      Warn(head + " is maint.log: the log's lines are written into the user file");
    // The map keeps the first path that gave the key, so a third path to the same file is compared
    // with the first, not the second.
    auto seen = seen_.find(*key);
    if (seen != seen_.end()) {
      Warn(head + " is the same file as " + seen->second);
      return;
    }
    seen_.emplace(*key, head);
  }

  // Ends the check with a configuration message in place of a numbered error. The verdict goes
  // straight to Result and verdict_ is left alone, so the error number returned is 0.
  ConfigCheck Message(const char* message, const std::string& when) {
    for (const std::string& warning : warnings_) Line(warning);
    Line("check: " + WarningCount() + "; a run would end " + when + " with the message \"" +
         message + "\"");
    return Result(CheckVerdict::kConfigMessage);
  }

  std::string WarningCount() const {
    if (warnings_.empty()) return "no warnings";
    if (warnings_.size() == 1) return "1 warning";
    return Number(static_cast<int64_t>(warnings_.size())) + " warnings";
  }

  ConfigCheck Stop(int number, const std::string& path, const std::string& when) {
    Fail(number, path);
    return Finish(when);
  }

  // Writes the warnings before the closing line, which tells either a clean start or the failure
  // Fail recorded; an empty `when` leaves out the words on the time of the stop.
  ConfigCheck Finish(const std::string& when = "") {
    for (const std::string& warning : warnings_) Line(warning);
    std::string count = WarningCount();
    if (verdict_ == CheckVerdict::kClean) {
      Line("check: " + count + "; a run would start cleanly");
    } else {
      Line("check: " + count + "; a run would stop" + (when.empty() ? "" : " " + when) + " with " +
           ErrorText(error_number_) + ", file " + QuotedText(error_file_));
    }
    return Result(verdict_);
  }

  ConfigCheck Result(CheckVerdict verdict) {
    return {text_, verdict, verdict == CheckVerdict::kRunError ? error_number_ : 0,
            static_cast<int>(warnings_.size())};
  }

  FileSystem& files_;
  std::string text_;
  std::vector<std::string> warnings_;
  CheckVerdict verdict_ = CheckVerdict::kClean;
  int error_number_ = 0;
  std::string error_file_;
  bool logging_ = false;
  // Empty when the path could not be looked up or has no key; no user file is then told to be that
  // file.
  std::optional<std::string> config_key_;
  std::optional<std::string> log_key_;
  std::map<std::string, std::string> seen_;  // file key -> the first path that named it
};

}  // namespace

ConfigCheck CheckConfiguration(FileSystem& files) { return Checker(files).Run(); }

}  // namespace usermaint
