// --check as lines for people.
#include <algorithm>
#include <cmath>

#include "base/escaped_text.h"
#include "base/value_text.h"
#include "check/board_check.h"
#include "files/record_file.h"

namespace usermaint {

namespace {

// The share of `n` in `total`, in whole percent: "<1%" for a share that rounds to none.
std::string Percent(int64_t n, int64_t total) {
  // Settles the empty cases first, so the division below never has a zero total and a count of
  // zero reads "0%", not "<1%".
  if (total <= 0 || n <= 0) return "0%";
  // Rounds to the nearest whole percent in integers, halves upward: 1 of 200 gives (200 + 200) /
  // 400 = 1, while 1 of 201 gives 401 / 402 = 0 and is shown as "<1%".
  int64_t percent = (n * 200 + total) / (2 * total);
  if (percent == 0) return "<1%";
  // Keeps "100%" for the whole: 399 of 400 rounds to 100 but is shown as ">99%".
  if (percent == 100 && n < total) return ">99%";
  return Number(percent) + "%";
}

// Pads but never cuts: a text longer than its column keeps all its characters and pushes the rest
// of the row to the right. RightAligned does the same.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string RightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// One row of a table of counts: a label, the count and its share, and a bar.
std::string CountRow(const std::string& label, int64_t n, int64_t total, size_t bar = 0) {
  // The widths fix where the bar starts: 2 + 16 + 9 + 1 + 4 + 2 = 34 columns as long as label and
  // count fit theirs. The longest shares, "100%" and ">99%", just fill their four.
  std::string row = "  " + Padded(label, 16) + RightAligned(GroupedNumber(n), 9) + " " +
                    RightAligned(Percent(n, total), 4);
  if (bar > 0) row += "  " + std::string(bar, '#');
  return row;
}

// A full bar ends at column 34 + 40 = 74, the column to which LastCalls draws its cut line, and so
// stays within the 80 at which Wrapped breaks lines. Change the three together.
constexpr size_t kBarWidth = 40;

// Call only when glance.read is set: Configured() dereferences the entry it finds, and a glance
// that was not read has no entries. CheckText tests this.
void LastCalls(const BoardCheck& check, std::vector<std::string>& lines) {
  const BoardGlance& glance = check.glance;
  const RunConfig& config = check.config.config;
  lines.push_back("Last calls in " + QuotedText(config.user_file) + ", " +
                  GroupedNumber(glance.records) + (glance.records == 1 ? " record" : " records") +
                  ", by idle days on " + DateText(check.now) + ":");
  // The array has a fixed, nonzero number of rows, so there is a maximum even without records; it
  // is then 0, which the bar length below has to allow for.
  int64_t largest = *std::max_element(glance.last_call.begin(), glance.last_call.end());
  const IdleWhatIf& configured = glance.Configured();
  std::string cut = "  -- MaxIdleDays " + Number(config.max_idle_days) + ": a run purges " +
                    GroupedNumber(configured.purged_idle) + " as idle (" +
                    Percent(configured.purged_idle, glance.records) + ") ";
  cut += std::string(cut.size() < 74 ? 74 - cut.size() : 2, '-');
  bool cut_shown = false;
  for (int row = 0; row < kLastCallRows; ++row) {
    const LastCallBucket& bucket = kLastCallBuckets[static_cast<size_t>(row)];
    // The rows after the day rows have 0 as their bounds only to fill the table, so those must not
    // be compared with MaxIdleDays.
    bool day_row = row <= kDays366To729;
    // The cut goes above the first row that lies wholly past the setting, or below the last day
    // row if none does. With 180 it stands above "181-365 days"; with 200 it stands above "366-729
    // days", although users idle for 201 to 365 days are counted in the row over it. The number in
    // the cut line comes from the rules, not from adding up rows.
    if (!cut_shown && ((day_row && bucket.from > config.max_idle_days) || row == kAfterToday)) {
      lines.push_back(cut);
      cut_shown = true;
    }
    int64_t n = glance.last_call[static_cast<size_t>(row)];
    // Bars are scaled to the largest row, and a row with any records gets at least one mark: with
    // a largest of 400, a count of 3 comes to 0.3, rounds to 0 and is raised to 1. Testing for
    // zero first also avoids dividing by a largest of 0.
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
  // The entries were sorted by setting when the glance was made, so the configured value appears
  // in its place among the others.
  for (const IdleWhatIf& what_if : glance.idle)
    lines.push_back(CountRow(Number(what_if.max_idle_days), what_if.purged_idle, glance.records) +
                    (what_if.configured ? "  configured" : ""));
  lines.push_back("Raised levels, at or above UpperLevel " +
                  Number(check.config.config.upper_level) + ": " + GroupedNumber(glance.raised) +
                  (glance.raised == 1 ? " user" : " users"));
  lines.push_back(CountRow("demoted now", glance.demoted_now, glance.raised));
  lines.push_back(CountRow("out in 1-7 days", glance.demoted_within_7, glance.raised));
  // The 30-day count includes the 7-day one, so it is taken off here to keep the rows apart: 5
  // within 7 days and 12 within 30 leave 7 for this row.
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
  // The index counts from 0 but conference numbers count from 1, hence the c + 1 wherever a number
  // is shown or compared.
  for (size_t c = 0; c < config.conference_paths.size(); ++c) {
    std::string head = "  " + Padded(Number(static_cast<int64_t>(c + 1)), 6);
    std::string path = QuotedText(config.conference_paths[c]);
    // Stays -1 unless a regular file is found for this conference; the row then shows 0 records.
    int64_t records = -1;
    for (const PathCheck& p : config.paths)
      if (p.conference == static_cast<int>(c + 1) && p.facts.exists && p.facts.regular)
        records = RecordCountForLength(p.facts.size);
    int number = static_cast<int>(c + 1);
    bool stops_here = number == check.stopped_in_conference;
    // Tallies are matched to paths by index, so an index past their end means the conference has
    // none. Only the one the run stopped in is told apart from those it did not get to.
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
    // A stop can also come in a conference that already has a tally; its counts are shown with
    // this note.
    if (stops_here) row += " (a run stops in it)";
    lines.push_back(row);
  }
}

// A line of the text, broken at blanks to fit 80 columns; each line it goes on in is indented
// four columns more than its first. A word longer than a line stays whole.
std::string Wrapped(std::string_view line) {
  constexpr size_t kWidth = 80;
  // For a line of blanks alone the search finds nothing and returns the largest size_t; the
  // minimum turns that into the line's length.
  const size_t indent = std::min(line.find_first_not_of(' '), line.size());
  const std::string hang(indent + 4, ' ');
  std::string text;
  // Empty for the first piece, then a view of `hang`, which must therefore outlive it.
  std::string_view lead;
  while (lead.size() + line.size() > kWidth) {
    const size_t room = kWidth - lead.size();
    // A blank at position `room` itself will do, as the piece before it then fills the 80 columns
    // exactly.
    size_t cut = line.rfind(' ', room);
    // Breaking within the indent would put out a line of blanks only, so the search then goes
    // forward to the end of the overlong word.
    if (cut == std::string_view::npos || cut <= (lead.empty() ? indent : 0))
      cut = line.find(' ', room);
    if (cut == std::string_view::npos) break;
    text += std::string(lead) + std::string(line.substr(0, cut)) + "\n";
    // Drops all the blanks at the break, so the next piece starts with a word. A line of 100
    // characters broken at position 78 leaves 21, printed after the hanging indent. If only blanks
    // were left, the text is already complete.
    line.remove_prefix(std::min(line.find_first_not_of(' ', cut), line.size()));
    lead = hang;
    if (line.empty()) return text;
  }
  return text + std::string(lead) + std::string(line) + "\n";
}

}  // namespace

// The error and the file of the first stop.
std::pair<int, std::string> StopError(const BoardCheck& check) {
  // The order matters: an error of the configuration file itself comes before what the trial run
  // met, and an error in reading the paths is used only when neither of those is set.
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
  // Tested before the findings, since a check cut short by a signal cannot say how a run would
  // end.
  if (check.outcome.signal_number != 0)
    return "check: stopped by signal " + Number(check.outcome.signal_number) +
           " before it was done";
  // first_stop is an index into the findings and is empty when none of them stops a run, so it
  // must be tested before it is used.
  if (!check.first_stop) return "check: " + count + "; a run would start cleanly";
  const Finding& stop = check.findings[*check.first_stop];
  const ConfigCheck& config = check.config;
  // The cases are chosen by the finding's id, compared as text: an id renamed where findings are
  // made would fall through to the general sentence at the end.
  if (stop.id == "undo-journal")
    return "check: " + count + "; a run with this undo journal would end at its start, " +
           "changing nothing";
  if (stop.id == "config-missing")
    return "check: " + count + "; a run would end at its start, changing nothing, with the " +
           "message " + MessageText(kMissingConfigMessage, kMissingConfigMessageEnd);
  if (stop.id == "config-short")
    return "check: " + count + "; a run would end at its start, changing nothing, with the " +
           "message " + MessageText(kCorruptedConfigMessage, kCorruptedConfigMessageEnd);
  if (stop.id == "too-few-paths") {
    // With 3 paths this reads "after the purge and conference files 1 to 3"; with none the
    // conference part is left out.
    size_t paths = config.conference_paths.size();
    return "check: " + count + "; a run would end after the purge" +
           (paths == 0 ? std::string()
                       : " and conference files 1 to " + Number(static_cast<int64_t>(paths))) +
           " with the message " + MessageText(kCorruptedConfigMessage, kCorruptedConfigMessageEnd);
  }
  // Reached by stops without a sentence of their own, which are described by error number and
  // file.
  auto [number, file] = StopError(check);
  return "check: " + count + "; a run would stop" +
         (config.config_error ? std::string(" at its start") : std::string()) + " with " +
         ErrorText(number) + ", file " + QuotedText(file);
}

std::string CheckText(const BoardCheck& check) {
  std::vector<std::string> lines;
  if (check.identity.taken_from_owner)
    lines.push_back("Run as root, usermaint takes the identity of " + check.identity.owner_of +
                    " owner, user " + EscapedText(check.identity.name) + " (" +
                    Number(check.identity.user) + "): every access below is that user's");
  for (const std::string& line : check.config.lines) lines.push_back(line);
  if (check.ran) {
    lines.push_back("");
    // Guards LastCalls, which needs the entries that only a glance that was read has.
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
  // Lines are wrapped only here, so the functions above can add lines of any length; an empty one
  // comes out as a blank line.
  for (const std::string& line : lines) text += Wrapped(line);
  return text;
}

}  // namespace usermaint
