// Fuzzes a whole run on a board made from the input, in memory through the file seam.
//
// Input layout: 11 header bytes, then the parts separated by the four bytes "|||\n":
//   config.dat, the main user file, up to three conference files, maint.log.
// The main and conference parts are stored under the paths config.dat names (read first with
// the configuration reader); a part that is absent leaves its file missing.
// Header: bytes 0-6 the clock (year from 1980, month, day, hour, minute, second,
// hundredths); bytes 7-8 an optional file fault (byte 7 from 200 on picks the error number,
// byte 8 the operation that fails); bytes 9-10 an optional stop signal (byte 9 from 250 on,
// raised at the stop check number byte 10).
//
// Whatever the board, the run must end in one of its outcomes, with no sanitizer report, in
// bounded time and memory, and must only ever change records in the ways a run can: a record
// stays, becomes BlankRecord, or changes only in the level and the fields a conference match
// carries; no file shrinks; the log keeps its old text before its write position.
// Without a fault, the same board is also run dry (through the dry run's file system over a
// copy): the outcome, the screen and the JSON document must be the real run's, the copy must
// keep every byte, and the files in the dry run's memory must be the real run's files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/dry_run_files.h"
#include "base/run_error.h"
#include "context/run_context.h"
#include "files/config.h"
#include "files/maint_log.h"
#include "report/change_list.h"
#include "report/run_report.h"
#include "run/exit_status.h"
#include "run/run_driver.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"

namespace {

using usermaint::testing::FakeFileSystem;
using usermaint::testing::FakeOp;
using usermaint::testing::kRecordBytes;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "run_fuzzer: %s\n", what.c_str());
  std::abort();
}

constexpr size_t kHeader = 11;
constexpr std::string_view kSeparator = "|||\n";
constexpr int kFaultNumbers[] = {
    usermaint::kDeviceIoError, usermaint::kDiskFull,        usermaint::kPathFileAccessError,
    usermaint::kTooManyFiles,  usermaint::kPathNotFound,    usermaint::kBadFileNameOrNumber,
    usermaint::kBadFileName,   usermaint::kBadRecordNumber, usermaint::kPermissionDenied};

// Raises a stop signal at the n-th check between records.
class CountdownStop : public usermaint::StopSignal {
 public:
  explicit CountdownStop(int at) : at_(at) {}
  int Pending() override { return at_ > 0 && ++checks_ >= at_ ? 15 : 0; }

 private:
  int at_;
  int checks_ = 0;
};

std::vector<std::string> Split(std::string_view rest) {
  std::vector<std::string> parts;
  while (parts.size() < 6) {
    size_t at = rest.find(kSeparator);
    if (at == std::string_view::npos) {
      parts.emplace_back(rest);
      break;
    }
    parts.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  return parts;
}

// The paths config.dat names: the main user file, then the conference files.
std::vector<std::string> NamedPaths(const std::string& config, std::string* log_switch) {
  FakeFileSystem scratch;
  scratch.Put(usermaint::kConfigFileName, config);
  std::vector<std::string> paths;
  auto reader = usermaint::OpenConfig(scratch);
  try {
    usermaint::RunConfig loaded = usermaint::LoadConfig(*reader);
    *log_switch = loaded.log_switch;
    paths.push_back(loaded.user_file);
    for (int c = 1; c <= loaded.conference_count; ++c) paths.push_back(reader->ReadText());
  } catch (const usermaint::RunError&) {
  }
  return paths;
}

bool Carried(size_t byte) {
  for (usermaint::testing::Span field : usermaint::testing::kCopiedToConference)
    if (byte >= field.offset && byte < field.offset + field.width) return true;
  return false;
}

// Whether a record after the run is one a run can leave: outside SecLevel and the bytes a
// conference match carries (the two copied texts and LevelDate), every byte is as it was, or every
// byte is BlankRecord's (a record blanked, and perhaps matched again later in the run).
bool PossibleRecord(std::string_view before, std::string_view after) {
  static const std::string blank = usermaint::testing::BlankBytes();
  bool as_before = true, as_blank = true;
  for (size_t i = 0; i < kRecordBytes; ++i) {
    if (Carried(i)) continue;
    as_before = as_before && before[i] == after[i];
    as_blank = as_blank && blank[i] == after[i];
  }
  return as_before || as_blank;
}

std::string PaddedRecord(const std::string& file, size_t r) {
  std::string record(kRecordBytes, '\0');
  if (r * kRecordBytes < file.size()) {
    std::string part = file.substr(r * kRecordBytes, kRecordBytes);
    record.replace(0, part.size(), part);
  }
  return record;
}

void CheckUserFile(const std::string& before, const std::string& after) {
  if (after.size() < before.size()) Broken("a user file shrank");
  if (after.size() > before.size() && after.size() % kRecordBytes != 0)
    Broken("a user file grew to a partial record");
  if (after.size() > before.size() + kRecordBytes) Broken("a user file grew by more than a record");
  size_t whole = after.size() / kRecordBytes;
  for (size_t r = 0; r < whole; ++r) {
    if (!PossibleRecord(PaddedRecord(before, r), PaddedRecord(after, r))) {
      std::fprintf(stderr, "record %zu of %zu\n", r + 1, whole);
      Broken("a record changed in a way no run changes a record");
    }
  }
  if (after.substr(whole * kRecordBytes) !=
      before.substr(std::min(before.size(), whole * kRecordBytes)))
    Broken("the bytes after the last counted record changed");
}

bool PlainShort(const std::string& text) {
  return text.size() <= 100 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c != 127; });
}

// The board run again over `files`, which must end, show and tell of its changes as the real
// run did (`what` names the second run in a report).
void RunAgainAsTheRealRun(usermaint::FileSystem& files, const usermaint::ClockReading& now,
                          int stop_at, const usermaint::RunOutcome& real,
                          const usermaint::RunContext& real_ctx, const std::string& real_document,
                          const std::string& what) {
  usermaint::testing::FixedClock clock(now);
  CountdownStop stop(stop_at);
  usermaint::RunContext ctx(usermaint::Env{&files, &clock, &stop});
  usermaint::testing::FakeFileSystem spool_files;  // the list's spool, apart from the board's
  usermaint::ChangeList changes(spool_files);
  ctx.watchers.push_back(&changes);
  usermaint::RunOutcome outcome = usermaint::RunDriver(ctx);
  if (outcome.exit_status != real.exit_status || outcome.error_line != real.error_line)
    Broken(what + " ended otherwise than the real run");
  for (int row = 1; row <= usermaint::Screen::kRows; ++row)
    if (ctx.screen.Row(row) != real_ctx.screen.Row(row)) Broken(what + "'s screen differs");
  if (usermaint::JsonDocument(changes, outcome, {}) != real_document)
    Broken(what + "'s changes differ");
}

// The same board run dry over `twin`: everything the real run showed and left, nothing
// changed underneath.
void CheckDryRun(FakeFileSystem& twin, const usermaint::ClockReading& now, int stop_at,
                 const usermaint::RunOutcome& real, const usermaint::RunContext& real_ctx,
                 const std::string& real_document, const std::map<std::string, std::string>& before,
                 const std::vector<std::string>& paths, FakeFileSystem& real_files) {
  usermaint::DryRunFileSystem dry(twin);
  RunAgainAsTheRealRun(dry, now, stop_at, real, real_ctx, real_document, "the dry run");
  for (const auto& [path, old_bytes] : before)
    if (twin.Get(path) != old_bytes) Broken("the dry run changed a file");
  std::vector<std::string> made = paths;
  made.push_back(usermaint::kLogFileName);
  for (const std::string& path : made) {
    if (path.empty()) continue;
    if (!before.count(path) && twin.Exists(path)) Broken("the dry run made a file");
    usermaint::PathFacts facts = dry.Inspect(path);
    if (facts.exists != real_files.Exists(path)) Broken("the dry run's files differ");
    if (!facts.exists || !facts.regular) continue;
    auto file = dry.Open(path, usermaint::OpenMode::kReadOnly);
    std::string bytes(file->Size(), '\0');
    bytes.resize(file->ReadAt(0, bytes.data(), bytes.size()));
    if (bytes != real_files.Get(path)) Broken("the dry run's files differ");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint8_t* h = data;
  usermaint::ClockReading now;
  now.year = 1980 + h[0] % 120;
  now.month = 1 + h[1] % 12;
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  now.day = 1 + h[2] % kMonthDays[now.month - 1];
  if (now.month == 2 && now.day == 29 && now.year % 4 != 0) now.day = 28;
  now.hour = h[3] % 24;
  now.minute = h[4] % 60;
  now.second = h[5] % 60;
  now.hundredths = h[6] % 100;
  const int fault_number = h[7] >= 200 ? kFaultNumbers[h[7] % std::size(kFaultNumbers)] : 0;
  const uint64_t fault_at = h[8];
  CountdownStop stop(h[9] >= 250 ? h[10] + 1 : 0);

  std::vector<std::string> parts =
      Split(std::string_view(reinterpret_cast<const char*>(data) + kHeader, size - kHeader));
  FakeFileSystem files;
  FakeFileSystem twin;                        // the same board, for the dry run
  std::map<std::string, std::string> before;  // every file the board holds, as it was
  auto store = [&](const std::string& path, const std::string& bytes) {
    if (path.empty() || before.count(path)) return;  // the first part for a path wins
    files.Put(path, bytes);
    twin.Put(path, bytes);
    before[path] = bytes;
  };
  store(usermaint::kConfigFileName, parts[0]);
  std::string log_switch;
  std::vector<std::string> paths = NamedPaths(parts[0], &log_switch);
  for (size_t i = 0; i < paths.size() && i + 1 < parts.size() && i < 4; ++i)
    store(paths[i], parts[i + 1]);
  if (parts.size() == 6) store(usermaint::kLogFileName, parts[5]);

  uint64_t operations = 0;
  if (fault_number)
    files.fault = [&](FakeOp, const std::string&) {
      return ++operations == fault_at ? fault_number : 0;
    };

  usermaint::testing::FixedClock clock(now);
  usermaint::RunContext ctx(usermaint::Env{&files, &clock, &stop});
  usermaint::testing::FakeFileSystem spool_files;  // the list's spool, apart from the board's
  usermaint::ChangeList changes(spool_files);
  ctx.watchers.push_back(&changes);
  usermaint::RunOutcome outcome = usermaint::RunDriver(ctx);

  const std::string row5(ctx.screen.Row(5));
  auto show = [&] {  // for the report of a broken rule
    for (int row = 1; row <= usermaint::Screen::kRows; ++row)
      std::fprintf(stderr, "%2d|%.80s|\n", row, std::string(ctx.screen.Row(row)).c_str());
    std::fprintf(stderr, "exit status %d, %s\n", outcome.exit_status, outcome.error_line.c_str());
  };
  switch (outcome.exit_status) {
    case usermaint::kExitNormal:
      if (std::string(ctx.screen.Row(22)).rfind("Thank you for using this program", 0) != 0) {
        show();
        Broken("a normal run without its farewell line");
      }
      break;
    case usermaint::kExitConfigMessage:
      break;
    case usermaint::kExitRunError:
      // The report stays on row 5 unless a long path, or one with control bytes, written on
      // row 6 scrolls the screen. The line for standard error shows such bytes escaped, so
      // the path itself is what tells.
      if (PlainShort(outcome.error_file) && row5.rfind("    Run stopped by error ", 0) != 0) {
        show();
        Broken("a stopped run without its report");
      }
      if (outcome.error_line.rfind("usermaint: run stopped by error ", 0) != 0)
        Broken("a stopped run without its line for standard error");
      break;
    case usermaint::kExitSignalBase + 15:
      break;
    default:
      Broken("an exit status a run never has");
  }

  // The files of the board: user files changed only as a run changes records, the log
  // only from its write position on, config.dat only when it is also a user file.
  bool config_is_user_file =
      std::find(paths.begin(), paths.end(), std::string(usermaint::kConfigFileName)) != paths.end();
  for (const auto& [path, old_bytes] : before) {
    const std::string& bytes = files.Get(path);
    if (path == usermaint::kLogFileName) {
      if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;  // a user file
      if (log_switch != "T" && bytes != old_bytes) Broken("the log changed with logging off");
      size_t tail = old_bytes.size() > 128 ? old_bytes.size() - 128 : 0;
      size_t mark = old_bytes.find('\x1a', tail);
      size_t keep = mark == std::string::npos ? old_bytes.size() : mark;
      if (bytes.size() < old_bytes.size() || bytes.compare(0, keep, old_bytes, 0, keep) != 0)
        Broken("the log's old text changed");
    } else if (path == usermaint::kConfigFileName) {
      if (!config_is_user_file && bytes != old_bytes) Broken("config.dat changed");
    } else if (std::find(paths.begin(), paths.end(), usermaint::kLogFileName) == paths.end()) {
      CheckUserFile(old_bytes, bytes);
    }
  }
  if (log_switch != "T" && !before.count(usermaint::kLogFileName) &&
      files.Exists(usermaint::kLogFileName) &&
      std::find(paths.begin(), paths.end(), usermaint::kLogFileName) == paths.end())
    Broken("the log was created with logging off");
  const std::string document = usermaint::JsonDocument(changes, outcome, {});
  if (fault_number == 0)
    CheckDryRun(twin, now, h[9] >= 250 ? h[10] + 1 : 0, outcome, ctx, document, before, paths,
                files);
  return 0;
}
