// Every file operation of a whole run made to fail in turn, one at a time. Each time the run
// must stop at once with the error trap's report, keep every record written before the
// failing operation, change nothing after it, and end the log with the two stop lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "context/run_context.h"
#include "run/exit_status.h"
#include "run/run_driver.h"
#include "run/undo_log.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"
#include "undo/undo.h"

namespace usermaint {
namespace {

using testing::BlankBytes;
using testing::FakeFileSystem;
using testing::FakeOp;
using testing::FixedClock;
using testing::kRecordBytes;
using testing::LevelDate;
using testing::NoStopSignal;
using testing::Record;
using testing::WithLevel;

constexpr int16_t kExpiredLevel = 20;  // item 7 of every board's config.dat below
constexpr int16_t kUpperLevel = 50;

// A user record with the given fields; Field05 tells whose it is.
std::string User(const std::string& name, int16_t level, const std::string& last_on,
                 const std::string& level_date, const std::string& field02 = "") {
  return Record(name, level, last_on, level_date,
                {.field02 = field02, .field05 = "copied " + name.substr(0, 3)});
}

const std::string kConfig =
    "2\r\n60\r\n50\r\n5\r\nT\r\n30\r\n20\r\nUSERS.DAT\r\nCONF_A.DAT\r\nCONF_B.DAT\r\n";

// Run on 14 March 1991: more than 60 days idle purges; levels from 50 up expire after 30 days.
std::string MainUsers() {
  std::string ld_recent = LevelDate(1991, 3, 1);
  std::string ld_old = LevelDate(1990, 1, 1);
  std::string users = User("SYSOP", 100, "01-01-90 10:00", ld_recent, "Sysop") +  // kept
                      User("NEWUSER", 0, "03-13-91 22:10", ld_old) +              // purged
                      User("SAMPLE CALLER", 10, "11-02-90 19:45", ld_old) +       // purged
                      User("ACTIVE USER", 10, "03-10-91 08:00", ld_old, "Act") +  // kept
                      User("EXPIRED ACTIVE", 60, "03-01-91 12:00", ld_old) +      // demoted
                      User("EXPIRED IDLE", 70, "10-01-90 09:00", LevelDate(1989, 6, 1)) +  // both
                      User("LOW LEVEL", 2, "01-01-89 00:00", ld_old) +                     // kept
                      User(std::string(31, ' '), 10, "01-01-89 00:00", ld_old) +           // kept
                      User("GONE AWAY", 30, "12-01-90 18:30", ld_old) +                    // purged
                      User("BAD MONTH", 10, "13-01-90 10:00", ld_old) +                    // kept
                      User("NEWUSER 2", 40, "03-14-91 01:00", ld_old) +                    // purged
                      User("MARY JONES", 20, "02-20-91 20:15", ld_old, "Mary");            // kept
  // A partial last record of 100 bytes: counted, purged, and the file grows to 13 records.
  users += User("NEWUSER 3", 0, "01-01-91 00:00", ld_old).substr(0, 100);
  return users;
}

std::string ConferenceA() {
  std::string ld = LevelDate(1980, 1, 1);
  return User("ACTIVE USER", 99, "01-01-91 00:00", ld) +        // matched
         User("SAMPLE CALLER", 99, "01-01-91 00:00", ld) +      // gone: blanked
         User("EXPIRED ACTIVE", 99, "01-01-91 00:00", ld) +     // takes the new level
         User(" deleted user", 0, "01-01-80 00:00", ld) +       // left alone
         User(std::string(31, ' '), 0, "01-01-80 00:00", ld) +  // left alone
         User("STRANGER", 30, "01-01-91 00:00", ld) +           // never there: blanked
         User("MARY JONES", 99, "01-01-91 00:00", ld);          // matched
}

std::string ConferenceB() {
  std::string ld = LevelDate(1980, 1, 1);
  return User("SYSOP", 255, "01-01-91 00:00", ld) + User("EXPIRED IDLE", 99, "x", ld) +
         User("LOW LEVEL", 99, "01-01-91 00:00", ld) + User("mary jones", 99, "", ld) +
         // A partial last record: matched, and the file grows by the rest of its 128 bytes.
         User("MARY JONES", 99, "01-01-91 00:00", ld).substr(0, 90);
}

struct Board {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::pair<std::string, std::string>> links;  // alias, target
  uint64_t log_start;                                      // where this run's log lines begin
};

const std::string kOldLog = "Maintainance run of an earlier night\r\n \r\n";

std::vector<Board> Boards() {
  return {
      {"log_with_end_mark",
       {{"config.dat", kConfig},
        {"USERS.DAT", MainUsers()},
        {"CONF_A.DAT", ConferenceA()},
        {"CONF_B.DAT", ConferenceB()},
        {"maint.log", kOldLog + "\x1a\x1a"}},
       {},
       kOldLog.size()},
      {"new_log_and_missing_conference",
       {{"config.dat", kConfig}, {"USERS.DAT", MainUsers()}, {"CONF_A.DAT", ConferenceA()}},
       {},
       0},
      {"conference_is_the_main_file",
       {{"config.dat", kConfig},
        {"USERS.DAT", MainUsers()},
        {"CONF_A.DAT", ConferenceA()},
        {"maint.log", kOldLog}},
       {{"CONF_B.DAT", "USERS.DAT"}},
       kOldLog.size()},
  };
}

const std::vector<std::string> kPaths = {"config.dat", "USERS.DAT", "CONF_A.DAT", "CONF_B.DAT",
                                         "maint.log"};
// The user files in the order the run works on them.
const std::vector<std::string> kUserFiles = {"USERS.DAT", "CONF_A.DAT", "CONF_B.DAT"};

using Snapshot = std::map<std::string, std::optional<std::string>>;

Snapshot Take(const FakeFileSystem& fs) {
  Snapshot s;
  for (const std::string& path : kPaths)
    s[path] = fs.Exists(path) ? std::optional<std::string>(fs.Get(path)) : std::nullopt;
  return s;
}

struct Op {
  FakeOp op;
  std::string path;
};

const char* OpName(FakeOp op) {
  switch (op) {
    case FakeOp::kOpen:
      return "open";
    case FakeOp::kSize:
      return "size";
    case FakeOp::kRead:
      return "read";
    case FakeOp::kWrite:
      return "write";
    case FakeOp::kTruncate:
      return "truncate";
    case FakeOp::kSync:
      return "sync";
    case FakeOp::kClose:
      return "close";
    case FakeOp::kRemove:
      return "remove";
    case FakeOp::kRename:
      return "rename";
  }
  return "?";
}

struct RunResult {
  RunOutcome outcome;
  std::vector<std::string> rows;  // the 25 screen rows, trailing blanks removed
  Snapshot files;
  std::vector<Op> ops;           // every operation, in order
  std::vector<Snapshot> before;  // before[i]: the files just before operation i + 1
};

std::string TrimRight(std::string_view row) {
  size_t end = row.find_last_not_of(std::string_view("\0 ", 2));
  return std::string(row.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Runs the board once; when fail_at is not 0, operation number fail_at fails with `number`.
RunResult RunBoard(const Board& board, uint64_t fail_at, int number, bool keep_snapshots) {
  FakeFileSystem fs;
  for (const auto& [alias, target] : board.links) fs.Link(alias, target);
  for (const auto& [path, bytes] : board.files) fs.Put(path, bytes);
  FixedClock clock({1991, 3, 14, 23, 5, 10, 0});
  NoStopSignal stop;
  RunResult result;
  fs.fault = [&](FakeOp op, const std::string& path) -> int {
    if (keep_snapshots) result.before.push_back(Take(fs));
    result.ops.push_back({op, path});
    return result.ops.size() == fail_at ? number : 0;
  };
  RunContext ctx(Env{&fs, &clock, &stop});
  result.outcome = RunDriver(ctx);
  for (int row = 1; row <= Screen::kRows; ++row)
    result.rows.push_back(TrimRight(ctx.screen.Row(row)));
  result.files = Take(fs);
  return result;
}

std::string RecordAt(const std::optional<std::string>& file, size_t r) {
  if (!file || r * kRecordBytes >= file->size()) return {};
  return file->substr(r * kRecordBytes, kRecordBytes);
}

size_t RecordSlots(const std::optional<std::string>& file) {
  return file ? (file->size() + kRecordBytes - 1) / kRecordBytes : 0;
}

// Whether the file is, record by record, the finished result up to some record and the
// original after it, with at most the record in hand in a state the run passes through on its
// way (a demotion written before the purge of the same record). Explains the first fault.
std::string CheckPrefixOfResult(const std::optional<std::string>& now,
                                const std::optional<std::string>& original,
                                const std::optional<std::string>& finished, bool main_file) {
  size_t slots = std::max({RecordSlots(now), RecordSlots(original), RecordSlots(finished)});
  size_t cut = 0;
  while (cut < slots && RecordAt(now, cut) == RecordAt(finished, cut)) ++cut;
  for (size_t r = cut + 1; r < slots; ++r)
    if (RecordAt(now, r) != RecordAt(original, r))
      return "record " + std::to_string(r + 1) + " changed after record " +
             std::to_string(cut + 1) + ", which is not finished";
  if (cut == slots) return {};
  std::string in_hand = RecordAt(now, cut);
  if (in_hand == RecordAt(original, cut)) return {};
  std::string demoted = RecordAt(original, cut);
  if (main_file && demoted.size() == kRecordBytes) {
    int16_t level = static_cast<int16_t>(static_cast<unsigned char>(demoted[46]) |
                                         static_cast<unsigned char>(demoted[47]) << 8);
    if (level >= kUpperLevel && in_hand == WithLevel(demoted, kExpiredLevel)) return {};
  }
  return "record " + std::to_string(cut + 1) + " is neither original, finished nor demoted";
}

bool Changed(const std::optional<std::string>& now, const std::optional<std::string>& original) {
  return now.value_or("") != original.value_or("");
}

std::string WithLines(std::string log, uint64_t position, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::string text = line + "\r\n";
    if (log.size() < position + text.size()) log.resize(position + text.size(), '\0');
    log.replace(position, text.size(), text);
    position += text.size();
  }
  return log;
}

// The byte length of the first `count` lines (CR LF included) of a text.
uint64_t LengthOfLines(const std::string& text, uint64_t count) {
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) at = text.find("\r\n", at) + 2;
  return at;
}

bool IsBlankRecord(const std::string& record) { return record == BlankBytes(); }

void PrintTo(const Board& board, std::ostream* out) { *out << board.name; }

class FaultInjection : public ::testing::TestWithParam<Board> {};

TEST_P(FaultInjection, EveryOperationFailedInTurnStopsCleanly) {
  const Board& board = GetParam();
  const RunResult clean = RunBoard(board, 0, 0, true);
  ASSERT_EQ(clean.outcome.exit_status, kExitNormal) << clean.outcome.error_line;
  Snapshot original;
  {
    FakeFileSystem fs;
    for (const auto& [alias, target] : board.links) fs.Link(alias, target);
    for (const auto& [path, bytes] : board.files) fs.Put(path, bytes);
    original = Take(fs);
  }
  // The run changes the main user file and a conference file and uses every kind of
  // operation, so the sweep below fails each kind somewhere.
  ASSERT_NE(clean.files.at("USERS.DAT"), original.at("USERS.DAT"));
  ASSERT_NE(clean.files.at("CONF_A.DAT"), original.at("CONF_A.DAT"));
  std::set<FakeOp> kinds;
  for (const Op& op : clean.ops) kinds.insert(op.op);
  ASSERT_EQ(kinds.size(), 6u) << "the clean run does not use every kind of operation";

  const std::string clean_log = clean.files.at("maint.log").value();
  const std::string new_log_text = clean_log.substr(board.log_start);
  // Where the log is open: from just after the read of its tail until its close.
  uint64_t log_opened = 0, log_closed = 0;
  for (uint64_t i = 0; i < clean.ops.size(); ++i) {
    if (clean.ops[i].path != "maint.log") continue;
    if (clean.ops[i].op == FakeOp::kRead && !log_opened) log_opened = i + 1;
    if (clean.ops[i].op == FakeOp::kClose) log_closed = i + 1;
  }
  ASSERT_NE(log_opened, 0u);
  // Write ahead: during the purge, no record is written while a line written to the log is
  // not flushed.
  bool log_unflushed = false;
  for (const Op& op : clean.ops) {
    if (op.op == FakeOp::kClose && op.path == "USERS.DAT") break;  // the end of the purge
    if (op.path == "maint.log" && (op.op == FakeOp::kWrite || op.op == FakeOp::kSync))
      log_unflushed = op.op == FakeOp::kWrite;
    if (op.op == FakeOp::kWrite && op.path == "USERS.DAT") {
      EXPECT_FALSE(log_unflushed) << "a record of USERS.DAT written before its log line is flushed";
    }
  }
  // Files reached by two names change in two passes; only the exact check applies to them.
  std::set<std::string> aliases;
  for (const auto& [alias, target] : board.links) aliases.insert({alias, target});

  for (uint64_t i = 1; i <= clean.ops.size(); ++i) {
    const Op& failing = clean.ops[i - 1];
    const int number = failing.op == FakeOp::kWrite ? kDiskFull : kDeviceIoError;
    SCOPED_TRACE("operation " + std::to_string(i) + " of " + std::to_string(clean.ops.size()) +
                 ": " + OpName(failing.op) + " " + failing.path);
    const RunResult run = RunBoard(board, i, number, false);
    const std::string stopped = "Run stopped by error " + std::to_string(number) + ": " +
                                std::string(ErrorDescription(number));
    const std::string file_line = "File: " + failing.path;

    EXPECT_EQ(run.outcome.exit_status, kExitRunError);
    EXPECT_EQ(run.outcome.error_line, "usermaint: run stopped by error " + std::to_string(number) +
                                          ": " + std::string(ErrorDescription(number)) + " (file " +
                                          failing.path + ")");
    EXPECT_EQ(run.rows[4], "    " + stopped);
    EXPECT_EQ(run.rows[5], "    " + file_line);
    for (int row = 0; row < Screen::kRows; ++row) {
      if (row != 4 && row != 5) {
        EXPECT_EQ(run.rows[row], "") << "row " << row + 1;
      }
    }

    // The run goes exactly as the clean one up to the failing operation, and after it only
    // writes the stop lines to the log and closes what is open.
    ASSERT_GE(run.ops.size(), i);
    for (uint64_t k = 0; k < i; ++k) {
      ASSERT_EQ(run.ops[k].op, clean.ops[k].op) << "operation " << k + 1;
      ASSERT_EQ(run.ops[k].path, clean.ops[k].path) << "operation " << k + 1;
    }
    for (uint64_t k = i; k < run.ops.size(); ++k) {
      const Op& after = run.ops[k];
      // A stop line written over an end mark first looks at the log's length, to see that
      // nothing else has been appended meanwhile.
      bool log_op =
          after.path == "maint.log" && after.op != FakeOp::kOpen && after.op != FakeOp::kRead;
      bool config_close = after.path == "config.dat" && after.op == FakeOp::kClose;
      EXPECT_TRUE(log_op || config_close)
          << OpName(after.op) << " " << after.path << " after the failure";
    }

    // Every user file and config.dat as the clean run had them just before the failing
    // operation: every earlier write kept, nothing later made.
    const Snapshot& expected = clean.before[i - 1];
    for (const std::string& path : kPaths) {
      if (path != "maint.log") {
        EXPECT_EQ(run.files.at(path), expected.at(path)) << path;
      }
    }

    // The same, record by record against the finished result, without knowing the trace.
    bool later_changed = false;
    for (auto it = kUserFiles.rbegin(); it != kUserFiles.rend(); ++it) {
      if (aliases.count(*it)) continue;
      const auto& now = run.files.at(*it);
      EXPECT_EQ(CheckPrefixOfResult(now, original.at(*it), clean.files.at(*it), *it == "USERS.DAT"),
                "")
          << *it;
      if (later_changed) {
        EXPECT_EQ(now, clean.files.at(*it)) << *it << " not finished";
      }
      if (Changed(now, original.at(*it))) later_changed = true;
    }

    // The log: this run's lines so far, each whole, then the two stop lines.
    const std::optional<std::string>& log = run.files.at("maint.log");
    const std::optional<std::string>& log_before = expected.at("maint.log");
    uint64_t lines_written = 0;
    for (uint64_t k = 0; k + 1 < i; ++k)
      if (clean.ops[k].path == "maint.log" && clean.ops[k].op == FakeOp::kWrite) ++lines_written;
    const uint64_t position = board.log_start + LengthOfLines(new_log_text, lines_written);
    const bool log_open = i > log_opened && i <= log_closed;
    const bool log_own_write_or_close =
        failing.path == "maint.log" &&
        (failing.op == FakeOp::kWrite || failing.op == FakeOp::kClose);
    if (!log_open) {
      EXPECT_EQ(log, log_before);
    } else {
      ASSERT_TRUE(log.has_value());
      std::string with_stop = WithLines(log_before.value(), position, {stopped, file_line});
      if (log_own_write_or_close) {
        EXPECT_TRUE(*log == with_stop || *log == *log_before) << *log;
      } else {
        EXPECT_EQ(*log, with_stop);
      }
      // Every record blanked so far has its line in the log.
      std::string entries = log_before->substr(board.log_start);
      uint64_t entry_lines = 0;
      for (size_t at = entries.find(":  "); at != std::string::npos;
           at = entries.find(":  ", at + 1))
        ++entry_lines;
      uint64_t blanked = 0;
      const auto& main_now = run.files.at("USERS.DAT");
      for (size_t r = 0; r < RecordSlots(main_now); ++r)
        if (IsBlankRecord(RecordAt(main_now, r)) &&
            !IsBlankRecord(RecordAt(original.at("USERS.DAT"), r)))
          ++blanked;
      if (aliases.empty()) {
        // The lines of a block's purges are written before any of its records is blanked.
        EXPECT_GE(entry_lines, blanked)
            << entry_lines << " log entries, " << blanked << " records blanked";
      }
    }
  }
  std::cout << "[ figures  ] " << board.name << ": " << clean.ops.size()
            << " operations, each failed once\n";
  RecordProperty("operations_failed", static_cast<int>(clean.ops.size()));
}

// The same with an undo journal: whichever operation fails, the journal and the undo after it
// give back every user file exactly as it was.
TEST_P(FaultInjection, WithAnUndoJournalEveryStoppedRunIsGivenBackExactly) {
  const Board& board = GetParam();
  auto journalled_run = [&board](uint64_t fail_at, std::vector<Op>* ops) {
    auto fs = std::make_unique<FakeFileSystem>();
    for (const auto& [alias, target] : board.links) fs->Link(alias, target);
    for (const auto& [path, bytes] : board.files) fs->Put(path, bytes);
    uint64_t count = 0;
    fs->fault = [&count, fail_at, ops](FakeOp op, const std::string& path) -> int {
      if (ops) ops->push_back({op, path});
      return ++count == fail_at ? (op == FakeOp::kWrite ? kDiskFull : kDeviceIoError) : 0;
    };
    FixedClock clock({1991, 3, 14, 23, 5, 10, 0});
    NoStopSignal stop;
    RunContext ctx(Env{fs.get(), &clock, &stop});
    RunOutcome outcome = RunDriverWithUndoLog(ctx, "undo.jnl", "/bbs", 0, [](std::string_view) {});
    fs->fault = nullptr;
    return std::make_pair(std::move(fs), outcome);
  };
  std::vector<Op> ops;
  auto [clean_fs, clean] = journalled_run(0, &ops);
  ASSERT_EQ(clean.exit_status, kExitNormal) << clean.error_line;
  std::set<FakeOp> journal_ops;
  for (const Op& op : ops)
    if (op.path == "undo.jnl") journal_ops.insert(op.op);
  EXPECT_EQ(journal_ops, (std::set<FakeOp>{FakeOp::kOpen, FakeOp::kSize, FakeOp::kRead,
                                           FakeOp::kWrite, FakeOp::kSync, FakeOp::kClose}));

  for (uint64_t i = 1; i <= ops.size(); ++i) {
    SCOPED_TRACE("operation " + std::to_string(i) + ": " + OpName(ops[i - 1].op) + " " +
                 ops[i - 1].path);
    auto [fs, outcome] = journalled_run(i, nullptr);
    // Only the look at which files config.dat and maint.log are may fail unnoticed.
    if (outcome.exit_status == kExitNormal) {
      EXPECT_EQ(ops[i - 1].op, FakeOp::kOpen);
      EXPECT_TRUE(ops[i - 1].path == "config.dat" || ops[i - 1].path == "maint.log");
    }
    if (fs->Exists("undo.jnl")) {
      // A journal that did not take the run's header: the run did not start.
      UndoTarget target = ChooseRun(*fs, "undo.jnl", 0);
      if (target.error.empty()) {
        FixedClock clock({1991, 3, 15, 8, 0, 0, 0});
        UndoReport report = GiveBack(target, "undo.jnl", *fs, clock, 0, LockUse::kAlone, 0, false);
        ASSERT_EQ(report.exit_status, kExitNormal) << report.error;
      } else {
        EXPECT_NE(target.error.find("no run in it"), std::string::npos) << target.error;
      }
    }
    for (const std::string& path : kUserFiles) {
      std::string original;
      for (const auto& [name, bytes] : board.files)
        if (name == path) original = bytes;
      for (const auto& [alias, target] : board.links)
        if (alias == path)
          for (const auto& [name, bytes] : board.files)
            if (name == target) original = bytes;
      if (fs->Exists(path)) {
        EXPECT_EQ(fs->Get(path), original) << path;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultInjection, ::testing::ValuesIn(Boards()),
                         [](const ::testing::TestParamInfo<Board>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace usermaint
