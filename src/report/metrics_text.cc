/*
 * Writes a run's figures as Prometheus text, appended to one string from top to bottom. A Metric
 * puts down its header lines when it is constructed and its samples when asked, so the order of
 * construction is the order of the text, and one metric's samples must be finished before the next
 * is constructed. The run's own four figures come first; the counts for each file follow, summed
 * in maps beforehand and left out when there are no files.
 */
#include "report/metrics_text.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "base/escaped_text.h"

namespace usermaint {

namespace {

// A change's kind as the metrics name it: both kinds of purge are "purged".
const char* ChangeName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kPurgedPlaceholder:
    case ChangeKind::kPurgedIdle:
      return "purged";
    case ChangeKind::kDemoted:
      return "demoted";
    case ChangeKind::kUpdated:
      return "updated";
    case ChangeKind::kBlanked:
      return "blanked";
  }
  return "";
}

// These must be the very texts ChangeName returns, since the counts are stored under its result
// and looked up by these. A name missing here would be counted but not written; one unknown to
// ChangeName would show 0.
constexpr std::array<const char*, 4> kChangeNames = {"purged", "demoted", "updated", "blanked"};

// One metric: its HELP and TYPE lines, then its samples.
class Metric {
 public:
  // The help text goes in unescaped, so it must hold no line feed or backslash. The string is kept
  // by reference and has to outlive the metric.
  Metric(std::string& text, std::string_view name, std::string_view help)
      : text_(text), name_(name) {
    text_ += "# HELP " + name_ + " " + std::string(help) + "\n";
    text_ += "# TYPE " + name_ + " gauge\n";
  }
  // A sample: `labels` are pairs of a name and a value's bytes, which are escaped here.
  void Sample(const std::vector<std::pair<const char*, std::string_view>>& labels,
              std::string_view value) {
    text_ += name_ + "{";
    // Label names and the sample's value are written as given; just the label values are escaped.
    for (size_t i = 0; i < labels.size(); ++i)
      text_ += (i ? "," : "") + std::string(labels[i].first) + "=\"" +
               LabelValue(labels[i].second) + "\"";
    text_ += "} " + std::string(value) + "\n";
  }

 private:
  std::string& text_;
  std::string name_;
};

std::string Fixed(double value, int decimals) {
  char text[64];
  // The star takes the number of decimals from the argument. The buffer is ample: a 64-bit count
  // of milliseconds has at most 17 digits before the point once it is in seconds.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The user files the figures are given for: those the passes went through, in order, each
// once; then any other a change was made in.
std::vector<std::string> FilesOf(const RunOutcome& outcome, const ChangeList& changes) {
  // A path must appear once: MetricsText adds up changes for each entry, so a repeated file would
  // double its counts and repeat its samples.
  std::vector<std::string> files;
  auto add = [&files](const std::string& path) {
    for (const std::string& known : files)
      if (known == path) return;
    files.push_back(path);
  };
  for (const RecordsRead& read : outcome.records_read) add(read.path);
  // A file known just from its changes has no entry among the records read, and its count of them
  // is written as 0.
  for (const std::string& path : changes.files()) add(path);
  return files;
}

}  // namespace

double UnixSeconds(const ClockReading& reading) {
  using namespace std::chrono;
  const year_month_day date{year(reading.year), month(static_cast<unsigned>(reading.month)),
                            day(static_cast<unsigned>(reading.day))};
  const int64_t days_since = sys_days(date).time_since_epoch().count();
  // Local time is UTC plus the offset, so the offset is taken away. 05:00 on 2026-06-01 at +120
  // minutes is 20605 * 86400 + 18000 - 7200 = 1780282800, which is 03:00 UTC. The 64-bit day count
  // keeps the product from overflowing for dates after January 2038.
  const int64_t seconds = days_since * 86400 + reading.hour * 3600 + reading.minute * 60 +
                          reading.second - reading.utc_offset_minutes * 60;
  return static_cast<double>(seconds) + reading.hundredths / 100.0;
}

std::string LabelValue(std::string_view bytes) {
  std::string value;
  for (char c : EscapedText(bytes)) {
    // The escape goes in front and the character itself follows below. A single backslash in a
    // path ends as four: EscapedText doubles it and this doubles each of the two.
    if (c == '\\' || c == '"') value += '\\';
    // A raw line feed would end the sample in the middle of its label, so two characters stand for
    // it and the feed itself is skipped.
    if (c == '\n') {
      value += "\\n";
      continue;
    }
    value += c;
  }
  return value;
}

std::string MetricsText(const RunOutcome& outcome, const ChangeList& changes, const RunTimes& times,
                        std::string_view board) {
  std::string text;
  const std::vector<std::pair<const char*, std::string_view>> at_board = {{"board", board}};
  Metric(text, "usermaint_run_start_time_seconds",
         "When the last run of usermaint on the board started, in seconds since 1970.")
      .Sample(at_board, Fixed(UnixSeconds(times.started), 2));
  Metric(text, "usermaint_run_duration_seconds",
         "How long the last run took, a wait for the board's lock included.")
      .Sample(at_board, Fixed(static_cast<double>(times.duration_millis) / 1000.0, 3));
  Metric(text, "usermaint_run_exit_status",
         "The last run's exit status: 0 normal, 1 config.dat missing or corrupted, 2 a "
         "run-time error, 3 another run held the board, 128+N stopped by signal N.")
      .Sample(at_board, std::to_string(outcome.exit_status));
  Metric(text, "usermaint_run_error_number",
         "The run-time error that stopped the last run, 0 for none.")
      .Sample(at_board, std::to_string(outcome.error_number));

  const std::vector<std::string> files = FilesOf(outcome, changes);
  // Without files the last two metrics are left out whole, headers included.
  if (files.empty()) return text;
  std::map<std::string, int64_t> read;
  // Added up, not assigned, as a path may be listed more than once.
  for (const RecordsRead& each : outcome.records_read) read[each.path] += each.records;
  std::map<std::pair<std::string, std::string>, int64_t> changed;
  // Both kinds of purge land on the key "purged", so one idle and one placeholder purge in a file
  // give 2.
  for (const std::string& file : files)
    for (ChangeKind kind : {ChangeKind::kPurgedPlaceholder, ChangeKind::kPurgedIdle,
                            ChangeKind::kDemoted, ChangeKind::kUpdated, ChangeKind::kBlanked})
      changed[{file, ChangeName(kind)}] += changes.Made(file, kind);

  Metric records_read(text, "usermaint_records_read",
                      "The records the last run's passes read of each user file.");
  for (const std::string& file : files)
    records_read.Sample({{"board", board}, {"file", file}}, std::to_string(read[file]));
  // Constructing this writes its header at once, which is why the samples of the records read are
  // all written before it.
  Metric records_changed(text, "usermaint_records_changed",
                         "The records the last run changed in each user file, by kind of change.");
  // Zero counts are written too, so each file has a sample for each of the four names.
  for (const std::string& file : files)
    for (const char* change : kChangeNames)
      records_changed.Sample({{"board", board}, {"file", file}, {"change", change}},
                             std::to_string(changed[{file, change}]));
  return text;
}

}  // namespace usermaint
