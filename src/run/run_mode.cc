#include "run/run_mode.h"

#include <functional>
#include <new>
#include <string_view>

#include "base/dry_run_files.h"
#include "base/run_error.h"
#include "context/run_context.h"
#include "report/change_list.h"
#include "report/metrics_text.h"
#include "report/run_report.h"
#include "run/board_session.h"
#include "run/exit_status.h"
#include "run/metrics_file.h"
#include "run/run_driver.h"
#include "run/undo_log.h"
#include "screen/terminal.h"

namespace usermaint {

namespace {

// Writes what follows the run to standard output as it is put into words. Standard output
// that takes no more (a pipe closed early) ends the writing, told in one line on standard
// error; so does a failure to read the changes back, or to find the memory for them. The
// run's exit status is not changed by any of these: the run is done.
void WriteOutput(Platform& platform, const std::function<void(const TextSink&)>& write) {
  std::string refused;
  std::string failure;
  try {
    write([&refused, &platform](std::string_view text) {
      if (refused.empty()) refused = platform.Write(StandardStream::kOutput, text);
    });
  } catch (const RunError& error) {
    failure = ErrorLine(error.number());
  } catch (const std::bad_alloc&) {
    failure = ErrorLine(kOutOfMemory);
  }
  if (!refused.empty())
    platform.Write(StandardStream::kError,
                   "usermaint: standard output: " + refused + "; the rest is not shown\n");
  else if (!failure.empty())
    platform.Write(StandardStream::kError, "usermaint: the changes could not be read back (" +
                                               failure + "); the rest is not shown\n");
}

// --metrics=FILE: the figures of a real run, written at its end however it ended, as the
// identity the run has then; a run that keeps root's follows only paths root alone can change.
class MetricsAtEnd {
 public:
  MetricsAtEnd(Platform& platform, const std::string& path, Clock& clock)
      : platform_(platform), path_(path), clock_(clock) {
    if (path_.empty()) return;  // without it, the clock is read as the run reads it alone
    started_ = clock.Now();
    started_millis_ = clock.MonotonicMillis();
  }

  void Write(BoardAccess& board, const RunOutcome& outcome, const ChangeList& changes) {
    if (path_.empty()) return;
    const uint64_t now = clock_.MonotonicMillis();
    const std::string text = MetricsText(
        outcome, changes, {.started = started_, .duration_millis = now - started_millis_},
        platform_.CurrentDirectory());
    const std::unique_ptr<FileSystem> files =
        platform_.Files(board.RunsAsRoot() ? PathTrust::kRootAlone : PathTrust::kAsTheSystemDoes);
    const std::string error = WriteMetricsFile(*files, path_, text, now);
    if (!error.empty()) SayOnError(platform_, error);
  }

 private:
  Platform& platform_;
  std::string path_;
  Clock& clock_;
  ClockReading started_;
  uint64_t started_millis_ = 0;
};

}  // namespace

unsigned JournalWait(std::optional<unsigned> wait_seconds) { return wait_seconds.value_or(60); }

int MakeRun(Platform& platform, const RunRequest& request) {
  // As root, the owner's identity, then the lock on the board, before anything is drawn or
  // any other file opened; `board` holds the lock until the end. A dry run shares the lock
  // and creates nothing.
  const std::unique_ptr<Clock> clock = platform.MakeClock();
  MetricsAtEnd metrics(platform, request.metrics, *clock);
  const EnteredBoard board =
      EnterBoard(platform, {.use = request.dry_run ? LockUse::kShared : LockUse::kAlone,
                            .wait = request.wait,
                            .wait_seconds = request.wait_seconds});
  const BoardEntry& entry = board.entry;
  if (!entry.entered) {
    RunOutcome refused{};
    refused.exit_status = entry.exit_status;
    refused.error_line = entry.error_line;
    const std::unique_ptr<FileSystem> no_spool = platform.Files(PathTrust::kAsTheSystemDoes);
    metrics.Write(*board.access, refused, ChangeList(*no_spool));
    return entry.exit_status;
  }

  const std::unique_ptr<FileSystem> disk = platform.Files(entry.paths);
  const std::string board_directory = platform.CurrentDirectory();
  // A dry run reads the real files and keeps every change in memory.
  std::optional<DryRunFileSystem> dry_run;
  FileSystem* files = disk.get();
  if (request.dry_run) files = &dry_run.emplace(*disk);

  const std::unique_ptr<StopSignal> stop = platform.CatchStopSignals();
  RunContext ctx(Env{files, clock.get(), stop.get()});
  ctx.locked_config = RunContext::LockedConfig{entry.config_file};
  if (entry.holds_alone) ctx.held_board = board.access.get();
  ctx.max_blank = request.max_blank;
  // The changes are spooled to a temporary file and put into words after the run.
  ChangeList changes(*disk);
  if (request.list || request.json || !request.metrics.empty()) ctx.watchers.push_back(&changes);

  const std::unique_ptr<Display> live_display = platform.LiveDisplay();
  const bool live = live_display != nullptr;
  std::optional<TerminalDisplay> display;
  if (live) ctx.screen.SetObserver(&display.emplace(ctx.screen, *clock, *live_display));

  // A dry run writes no undo journal.
  RunOutcome outcome =
      request.undo_log.empty() || request.dry_run
          ? RunDriver(ctx)
          : RunDriverWithUndoLog(
                ctx, request.undo_log, platform.CurrentDirectory(),
                JournalWait(request.wait_seconds),
                [&platform](std::string_view line) { SayOnError(platform, line); });

  if (live && !outcome.error_line.empty()) ClearRowForMessage(ctx.screen);
  if (live) {
    display->Finish();
    // What follows the live screen starts below everything it shows.
    if (AnythingFollowsScreen(request.list, request.json, request.dry_run)) {
      live_display->MoveCursor(RowBelowScreen(ctx.screen), 1);
      live_display->Show();
    }
  }
  WriteOutput(platform, [&](const TextSink& sink) {
    WriteAfterRun(ctx.screen, changes, outcome,
                  {.live = live,
                   .list = request.list,
                   .json = request.json,
                   .dry_run = request.dry_run,
                   .board = board_directory},
                  sink);
  });
  // What --check would warn of in config.dat's bytes, read from the bytes the run read.
  if (request.config_warnings)
    for (const std::string& warning : request.config_warnings(std::move(outcome.config_bytes)))
      SayOnError(platform, warning);
  if (!outcome.error_line.empty()) {
    // A stop signal is no error of the identity's; every other stop says as whom it tried.
    const bool error = outcome.exit_status == kExitRunError;
    SayOnError(platform, error ? AsUser(entry, outcome.error_line) : outcome.error_line);
  }
  metrics.Write(*board.access, outcome, changes);
  return outcome.exit_status;
}

}  // namespace usermaint
