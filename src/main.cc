// usermaint: purges idle users from a bulletin board's main user file, expires raised
// security levels and brings every conference user file in line with the main one.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/dry_run_files.h"
#include "base/env.h"
#include "base/escaped_text.h"
#include "base/run_error.h"
#include "cli/options.h"
#include "context/run_context.h"
#include "files/config.h"
#include "report/change_list.h"
#ifdef _WIN32
#include <filesystem>

#include "platform/windows_board_access.h"
#include "platform/windows_console.h"
#include "platform/windows_env.h"
#include "platform/windows_errors.h"
#else
#include "platform/posix_board_access.h"
#include "platform/posix_env.h"
#endif
#include "check/board_check.h"
#include "report/metrics_text.h"
#include "report/run_report.h"
#include "run/board_session.h"
#include "run/exit_status.h"
#include "run/metrics_file.h"
#include "run/run_driver.h"
#include "run/undo_log.h"
#include "screen/terminal.h"
#include "undo/undo.h"

namespace {

#ifdef _WIN32
// The real seams of Windows (platform/windows_*), under the names the run below uses.
void WriteAll(int fd, std::string_view text) {
  usermaint::WriteToStandardStream(
      fd == STDERR_FILENO ? usermaint::StandardStream::kError : usermaint::StandardStream::kOutput,
      text);
}
using NativeClock = usermaint::WindowsClock;
using NativeStopSignal = usermaint::WindowsStopSignal;
using NativeFileSystem = usermaint::WindowsFileSystem;

// The system's reason why the directory (as the board's programs name it) cannot be
// entered, or an empty text once it is the current directory.
std::string DirectoryRefusal(const std::string& directory) {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::path(usermaint::WidePath(directory)), error);
  if (!error) return {};
  std::string reason = error.message();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(error.value()) : reason;
}

// Whose access the check tells of: the process's own user.
usermaint::CheckIdentity RunIdentity(const usermaint::BoardEntry&) {
  return {.user = 0, .name = usermaint::CurrentUserName(), .taken_from_owner = false};
}
#else
using NativeClock = usermaint::PosixClock;
using NativeStopSignal = usermaint::PosixStopSignal;
using NativeFileSystem = usermaint::PosixFileSystem;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal or pipe that has gone away takes nothing more
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
}

std::string DirectoryRefusal(const std::string& directory) {
  if (::chdir(directory.c_str()) == 0) return {};
  return std::strerror(errno);
}

// Whose access the check tells of: the process's user, which is the board owner's when a
// run as root took that user's identity.
usermaint::CheckIdentity RunIdentity(const usermaint::BoardEntry& entry) {
  const uint32_t user = geteuid();
  return {.user = user,
          .name = usermaint::UserNameOf(user),
          .taken_from_owner = !entry.identity.empty(),
          .owner_of = entry.identity_owner_of};
}

bool OutputIsTerminal() {
  if (!isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::strcmp(term, "dumb") == 0);
}
#endif

// -C DIR: the board's directory, entered before anything of it is opened. Returns the
// error line, or an empty text.
std::string EnterDirectory(const std::string& directory) {
  std::string refusal = DirectoryRefusal(directory);
  if (refusal.empty()) return {};
  return "usermaint: cannot enter '" + usermaint::EscapedText(directory) + "': " + refusal + "\n";
}

// --metrics=FILE: the figures of a real run, written at its end however it ended, as the
// identity the run has then; a run that keeps root's follows only paths root alone can change.
class MetricsAtEnd {
 public:
  MetricsAtEnd(const usermaint::Options& options, NativeClock& clock)
      : path_(options.metrics), clock_(clock) {
    if (path_.empty()) return;  // without it, the clock is read as the run reads it alone
    started_ = clock.Now();
    started_millis_ = clock.MonotonicMillis();
  }

  void Write(usermaint::BoardAccess& board, const usermaint::RunOutcome& outcome,
             const usermaint::ChangeList& changes) {
    if (path_.empty()) return;
    const uint64_t now = clock_.MonotonicMillis();
    const std::string text = usermaint::MetricsText(
        outcome, changes, {.started = started_, .duration_millis = now - started_millis_},
        usermaint::CurrentDirectory());
    NativeFileSystem files(board.RunsAsRoot() ? usermaint::PathTrust::kRootAlone
                                              : usermaint::PathTrust::kAsTheSystemDoes);
    const std::string error = usermaint::WriteMetricsFile(files, path_, text, now);
    if (!error.empty()) WriteAll(STDERR_FILENO, error + "\n");
  }

 private:
  std::string path_;
  NativeClock& clock_;
  usermaint::ClockReading started_;
  uint64_t started_millis_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const usermaint::CommandLine command_line = usermaint::ParseCommandLine(argc, argv);
  if (!command_line.error.empty()) {
    WriteAll(STDERR_FILENO, command_line.error);
    return usermaint::kExitUsage;
  }
  const usermaint::Options& options = command_line.options;
  NativeClock clock;
  MetricsAtEnd metrics(options, clock);
  if (options.help) {
    WriteAll(STDOUT_FILENO, usermaint::UsageText());
    return usermaint::kExitNormal;
  }
  if (options.version) {
    WriteAll(STDOUT_FILENO, usermaint::VersionText());
    return usermaint::kExitNormal;
  }
  if (options.directory) {
    if (std::string error = EnterDirectory(*options.directory); !error.empty()) {
      WriteAll(STDERR_FILENO, error);
      return usermaint::kExitUsage;
    }
  }

  // An undo gives back a run of the board its journal names: the journal is read first, as
  // the user who started usermaint, and that board entered as a run enters it.
  NativeFileSystem journal_files;
  std::optional<usermaint::DryRunFileSystem> dry_journal;
  usermaint::UndoTarget undo;
  const bool undoing = !options.undo.empty();
  if (undoing) {
    usermaint::FileSystem* files = &journal_files;
    if (options.dry_run) files = &dry_journal.emplace(journal_files);
    undo = usermaint::ChooseRun(*files, options.undo);
    if (!undo.error.empty()) {
      WriteAll(STDERR_FILENO, undo.error + "\n");
      return usermaint::kExitRunError;
    }
    if (std::string why = usermaint::EnterDirectory(undo.run.board); !why.empty()) {
      WriteAll(STDERR_FILENO, "usermaint: --undo " + usermaint::EscapedText(options.undo) +
                                  ": cannot enter the board's directory " +
                                  usermaint::EscapedText(undo.run.board) + ": " +
                                  usermaint::EscapedText(why) + "; nothing was changed\n");
      return usermaint::kExitRunError;
    }
  }

  // As root, the owner's identity, then the lock on the board, before anything is drawn or
  // any other file opened; `board` holds the lock until the end. A dry run and a check
  // share the lock and create nothing.
#ifdef _WIN32
  usermaint::WindowsBoardAccess board(usermaint::kConfigFileName, usermaint::kBoardLockFileName);
#else
  usermaint::PosixBoardAccess board;
#endif
  const usermaint::BoardRequest request{.use = options.dry_run || options.check
                                                   ? usermaint::LockUse::kShared
                                                   : usermaint::LockUse::kAlone,
                                        .wait = options.wait,
                                        .wait_seconds = options.wait_seconds};
  const usermaint::BoardEntry entry = usermaint::EnterBoard(
      board, request,
      [](std::string_view line) { WriteAll(STDERR_FILENO, std::string(line) + "\n"); });
  if (!entry.entered) {
    WriteAll(STDERR_FILENO, entry.error_line + "\n");
    usermaint::RunOutcome refused{};
    refused.exit_status = entry.exit_status;
    refused.error_line = entry.error_line;
    metrics.Write(board, refused, {});
    return entry.exit_status;
  }

  NativeFileSystem disk(entry.paths);
  const std::string board_directory = usermaint::CurrentDirectory();
  if (options.check) {
    NativeStopSignal stop;
    const usermaint::BoardCheck check = usermaint::CheckBoard(
        {.files = &disk,
         .clock = &clock,
         .stop = &stop,
         .locked_config = usermaint::RunContext::LockedConfig{entry.config_file},
         .identity = RunIdentity(entry),
         .board = board_directory});
    WriteAll(STDOUT_FILENO,
             options.json ? usermaint::CheckJson(check) : usermaint::CheckText(check));
    return check.exit_status;
  }

  // A dry run reads the real files and keeps every change in memory.
  std::optional<usermaint::DryRunFileSystem> dry_run;
  usermaint::FileSystem* files = &disk;
  if (options.dry_run) files = &dry_run.emplace(disk);

  if (undoing) {
#ifdef _WIN32
    // Paths as the journal names them, from the board's directory.
    std::optional<usermaint::WindowsFileSystem> beneath;
    beneath.emplace();
    const uint32_t user = 0;
#else
    // The records are reached beneath the board's directory alone, as the identity taken.
    std::optional<usermaint::PosixFileSystem> beneath;
    try {
      beneath.emplace(undo.run.board);
    } catch (const usermaint::RunError& error) {
      WriteAll(STDERR_FILENO, "usermaint: --undo " + usermaint::EscapedText(options.undo) +
                                  ": error " + std::to_string(error.number()) + ": " +
                                  std::string(usermaint::ErrorDescription(error.number())) +
                                  " (file " + usermaint::EscapedText(error.path()) +
                                  "); nothing was changed\n");
      return usermaint::kExitRunError;
    }
    const uint32_t user = geteuid();
#endif
    std::optional<usermaint::DryRunFileSystem> dry_board;
    usermaint::FileSystem* board_files = &*beneath;
    if (options.dry_run) board_files = &dry_board.emplace(*beneath);
    usermaint::UndoReport report =
        usermaint::GiveBack(undo, options.undo, *board_files, clock, user);
    WriteAll(STDOUT_FILENO,
             usermaint::UndoText(report, options.undo, options.list, options.dry_run));
    if (!report.error.empty())
      WriteAll(STDERR_FILENO, usermaint::AsUser(entry, report.error) + "\n");
    return report.exit_status;
  }

  NativeStopSignal stop;
  usermaint::RunContext ctx(usermaint::Env{files, &clock, &stop});
  ctx.locked_config = usermaint::RunContext::LockedConfig{entry.config_file};
  ctx.max_blank = options.max_blank;
  usermaint::ChangeList changes;
  if (options.list || options.json || !options.metrics.empty()) ctx.watchers.push_back(&changes);

#ifdef _WIN32
  const bool live = usermaint::StandardOutputIsConsole();
#else
  const bool live = OutputIsTerminal();
#endif
  usermaint::TerminalDisplay display(ctx.screen, clock,
                                     [](std::string_view text) { WriteAll(STDOUT_FILENO, text); });
  if (live) ctx.screen.SetObserver(&display);

  // A dry run writes no undo journal.
  usermaint::RunOutcome outcome =
      options.undo_log.empty() || options.dry_run
          ? usermaint::RunDriver(ctx)
          : usermaint::RunDriverWithUndoLog(ctx, options.undo_log, usermaint::CurrentDirectory());

  if (live && !outcome.error_line.empty()) usermaint::ClearRowForMessage(ctx.screen);
  if (live) display.Finish();
  WriteAll(STDOUT_FILENO, usermaint::TextAfterRun(ctx.screen, changes, outcome,
                                                  {.live = live,
                                                   .list = options.list,
                                                   .json = options.json,
                                                   .dry_run = options.dry_run,
                                                   .board = board_directory}));
  if (!outcome.error_line.empty()) {
    // A stop signal is no error of the identity's; every other stop says as whom it tried.
    const bool error = outcome.exit_status == usermaint::kExitRunError;
    WriteAll(STDERR_FILENO,
             (error ? usermaint::AsUser(entry, outcome.error_line) : outcome.error_line) + "\n");
  }
  metrics.Write(board, outcome, changes);
  return outcome.exit_status;
}
