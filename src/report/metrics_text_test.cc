/*
 * Tests of the metrics text, by reading it back line by line and by looking for exact samples.
 * NamesOf sorts the metric names into those with help, those with a type and those with samples,
 * so a metric lacking one of the three shows up as a difference between sets. The change lists are
 * built on a fake file system, and the outcomes are filled in by hand instead of coming from a
 * run. The last test checks the conversion of clock readings on its own.
 */
#include "report/metrics_text.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/record_file.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

// Every metric of the text: the names its HELP lines, its TYPE lines and its samples give.
struct Names {
  // As sets, they hold a name once however many samples it has.
  std::set<std::string> help, gauge, sampled;
};

Names NamesOf(const std::string& text) {
  Names names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# HELP ")) {
      // The prefix is 7 characters long and the name runs to the next space. For
      // usermaint_run_exit_status that space is at 32, so 32 - 7 = 25 characters are taken.
      names.help.insert(line.substr(7, line.find(' ', 7) - 7));
    } else if (line.starts_with("# TYPE ")) {
      EXPECT_TRUE(line.ends_with(" gauge")) << line;
      names.gauge.insert(line.substr(7, line.find(' ', 7) - 7));
    } else {
      EXPECT_NE(line.find("{board=\""), std::string::npos) << "every sample names the board";
      names.sampled.insert(line.substr(0, line.find('{')));
    }
  }
  return names;
}

TEST(MetricsTextTest, LabelValuesAreEscapedForPeopleThenForTheFormat) {
  // A line feed passes both steps: the first makes it a backslash and an n, the second doubles the
  // backslash, so the value ends with two backslashes before the n.
  struct Case {
    std::string bytes;
    std::string value;
  } cases[] = {
      {"/srv/bbs", "/srv/bbs"},
      {"/srv/\"bbs\"", "/srv/\\\"bbs\\\""},
      {"C:\\BBS", "C:\\\\\\\\BBS"},  // doubled for people, each of those for the format
      {"/srv/a\nb", "/srv/a\\\\nb"},
      {"/srv/caf\xc3\xa9", "/srv/caf\xc3\xa9"},  // valid UTF-8 stays
      {"/srv/\x80\xff", "/srv/\\\\x80\\\\xFF"},
      {"/srv/\xe9t\xe9", "/srv/\\\\xE9t\\\\xE9"},
      {"\"}\n# TYPE x counter", "\\\"}\\\\n# TYPE x counter"},
  };
  for (const Case& c : cases) EXPECT_EQ(LabelValue(c.bytes), c.value) << c.bytes;
}

TEST(MetricsTextTest, AHostileBoardPathStaysInsideItsLabel) {
  testing::FakeFileSystem spool;
  RunOutcome outcome{};
  outcome.exit_status = 3;
  // Unescaped, this path would close its label, supply a value of 1 and begin a TYPE line of its
  // own.
  const std::string text = MetricsText(outcome, ChangeList(spool), {},
                                       "/srv/\"x\"} 1\n# TYPE usermaint_run_exit_status");
  std::istringstream lines(text);
  int samples = 0;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("#")) {
      ++samples;
      EXPECT_TRUE(line.starts_with("usermaint_run_")) << line;
      // This search does what the count below cannot. If the line feed came through raw, the rest
      // of the sample would start with "#" and be skipped, leaving the count at 4, but the label
      // would no longer be whole on one line.
      EXPECT_NE(line.find(R"({board="/srv/\"x\"} 1\\n# TYPE usermaint_run_exit_status"} )"),
                std::string::npos)
          << line;
    }
  EXPECT_EQ(samples, 4);
}

TEST(MetricsTextTest, EveryMetricHasItsHelpAndTypeLines) {
  testing::FakeFileSystem files;
  files.Put("USERS.DAT", std::string(2 * kRecordSize, ' '));
  files.Put("CONF.DAT", std::string(kRecordSize, ' '));
  RecordFile main = RecordFile::Open(files, "USERS.DAT");
  RecordFile conference = RecordFile::Open(files, "CONF.DAT");
  // One byte makes the record differ from a blank one, so each change below has a before and an
  // after that are not the same.
  UserRecord named = BlankRecord();
  named.bytes[0] = 'A';
  ChangeList changes(files);
  changes.AfterWrite(
      main,
      {.kind = ChangeKind::kPurgedIdle, .record = 1, .before = named, .after = BlankRecord()});
  changes.AfterWrite(main, {.kind = ChangeKind::kPurgedPlaceholder,
                            .record = 2,
                            .before = named,
                            .after = BlankRecord()});
  // A change that was not applied must not be counted, so the blanked figure expected for CONF.DAT
  // is 0.
  changes.NotApplied(
      conference,
      {.kind = ChangeKind::kBlanked, .record = 1, .before = named, .after = BlankRecord()});
  RunOutcome outcome{};
  outcome.exit_status = 2;
  outcome.error_number = 61;
  // The counts match the sizes of the two files, yet the metrics take them from here and do not
  // read the files.
  outcome.records_read = {{"USERS.DAT", 2}, {"CONF.DAT", 1}};
  // 05:00 two hours east of UTC is 03:00 UTC, and 25 hundredths add .25, which gives the
  // 1780282800.25 expected below.
  ClockReading started{
      .year = 2026, .month = 6, .day = 1, .hour = 5, .hundredths = 25, .utc_offset_minutes = 120};
  const std::string text =
      MetricsText(outcome, changes, {.started = started, .duration_millis = 1234}, "/srv/bbs");

  const std::set<std::string> all = {
      "usermaint_run_start_time_seconds", "usermaint_run_duration_seconds",
      "usermaint_run_exit_status",        "usermaint_run_error_number",
      "usermaint_records_read",           "usermaint_records_changed"};
  const Names names = NamesOf(text);
  EXPECT_EQ(names.help, all);
  EXPECT_EQ(names.gauge, all);
  EXPECT_EQ(names.sampled, all);
  // Each expected line ends with its line feed, so the value has to match to its last digit: a 2
  // is not found in a 20. The zeros show that kinds without a change are still written.
  for (const char* line : {
           "usermaint_run_start_time_seconds{board=\"/srv/bbs\"} 1780282800.25\n",
           "usermaint_run_duration_seconds{board=\"/srv/bbs\"} 1.234\n",
           "usermaint_run_exit_status{board=\"/srv/bbs\"} 2\n",
           "usermaint_run_error_number{board=\"/srv/bbs\"} 61\n",
           "usermaint_records_read{board=\"/srv/bbs\",file=\"USERS.DAT\"} 2\n",
           "usermaint_records_read{board=\"/srv/bbs\",file=\"CONF.DAT\"} 1\n",
           // both kinds of purge; the blank the board's own change cancelled is none
           "usermaint_records_changed{board=\"/srv/bbs\",file=\"USERS.DAT\",change=\"purged\"} 2\n",
           "usermaint_records_changed{board=\"/srv/bbs\",file=\"USERS.DAT\",change=\"blanked\"} "
           "0\n",
           "usermaint_records_changed{board=\"/srv/bbs\",file=\"CONF.DAT\",change=\"blanked\"} 0\n",
           "usermaint_records_changed{board=\"/srv/bbs\",file=\"CONF.DAT\",change=\"updated\"} 0\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  // Each file by each of the four kinds, once.
  size_t changed_samples = 0;
  // The leading line feed ties the match to the start of a line, and the brace keeps out the HELP
  // and TYPE lines. Starting again at at + 1 steps past the match just found.
  for (size_t at = text.find("\nusermaint_records_changed{"); at != std::string::npos;
       at = text.find("\nusermaint_records_changed{", at + 1))
    ++changed_samples;
  // Two files by four names; the five kinds would give 10 if the purges were not joined.
  EXPECT_EQ(changed_samples, 8u);
}

TEST(MetricsTextTest, ARunThatNeverReachedItsPassesHasOnlyItsOutcome) {
  testing::FakeFileSystem spool;
  RunOutcome outcome{};
  outcome.exit_status = 3;
  // No records read and no changes leave the list of files empty, so the text stops after the
  // fourth metric.
  const Names names = NamesOf(MetricsText(outcome, ChangeList(spool), {}, "/srv/bbs"));
  const std::set<std::string> outcome_only = {
      "usermaint_run_start_time_seconds", "usermaint_run_duration_seconds",
      "usermaint_run_exit_status", "usermaint_run_error_number"};
  EXPECT_EQ(names.help, outcome_only);
  EXPECT_EQ(names.sampled, outcome_only);
}

TEST(MetricsTextTest, UnixSecondsCountFromUtc) {
  // The results here are whole numbers or end in .5, which a double holds exactly, so they can be
  // compared without a tolerance.
  EXPECT_EQ(UnixSeconds({.year = 1970, .month = 1, .day = 1}), 0.0);
  EXPECT_EQ(UnixSeconds({.year = 2026, .month = 6, .day = 1, .hour = 3}), 1780282800.0);
  // The same moment read in a zone two hours east, and one five hours west across midnight.
  EXPECT_EQ(UnixSeconds({.year = 2026, .month = 6, .day = 1, .hour = 5, .utc_offset_minutes = 120}),
            1780282800.0);
  // 22:00 on 31 May plus the five hours is 27:00, which is 03:00 on 1 June: taking away a negative
  // offset carries the time into the next day.
  EXPECT_EQ(
      UnixSeconds({.year = 2026, .month = 5, .day = 31, .hour = 22, .utc_offset_minutes = -300}),
      1780282800.0);
  // The leap day is day 19782 since 1970: 19782 * 86400 = 1709164800, then one second and 50
  // hundredths.
  EXPECT_EQ(UnixSeconds({.year = 2024, .month = 2, .day = 29, .second = 1, .hundredths = 50}),
            1709164801.5);
}

}  // namespace
}  // namespace usermaint
