// usermaint: purges idle users from a bulletin board's main user file, expires raised
// security levels and brings every conference user file in line with the main one.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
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
#include "report/run_report.h"
#include "run/board_session.h"
#include "run/exit_status.h"
#include "run/run_driver.h"
#include "run/undo_log.h"
#include "screen/terminal.h"
#include "undo/undo.h"

namespace {

#ifdef _WIN32
// The real seams of Windows (platform/windows_*), under the names the run below uses.
// Writes the text, as far as the stream takes it: an empty text, or why it took no more.
std::string WriteAll(int fd, std::string_view text) {
  return usermaint::WriteToStandardStream(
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

// The user the run is, as a file's owner is told (usermaint::FileOwnership).
uint32_t RunUser() { return usermaint::CurrentUserNumber(); }

// Whose access the check tells of: the process's own user.
usermaint::CheckIdentity RunIdentity(const usermaint::BoardEntry&) {
  return {.user = 0, .name = usermaint::CurrentUserName(), .taken_from_owner = false};
}
#else
using NativeClock = usermaint::PosixClock;
using NativeStopSignal = usermaint::PosixStopSignal;
using NativeFileSystem = usermaint::PosixFileSystem;

// Writes the text, as far as the stream takes it: an empty text, or why it took no more.
std::string WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);  // a terminal or pipe that has gone away takes nothing more
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

std::string DirectoryRefusal(const std::string& directory) {
  if (::chdir(directory.c_str()) == 0) return {};
  return std::strerror(errno);
}

// The user the run is, as a file's owner is told (usermaint::FileOwnership).
uint32_t RunUser() { return geteuid(); }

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

// Writes what follows the run to standard output as it is put into words. Standard output
// that takes no more (a pipe closed early) ends the writing, told in one line on standard
// error; so does a failure to read the changes back, or to find the memory for them. The
// run's exit status is not changed by any of these: the run is done.
void WriteOutput(const std::function<void(const usermaint::TextSink&)>& write) {
  std::string refused;
  std::string failure;
  try {
    write([&refused](std::string_view text) {
      if (refused.empty()) refused = WriteAll(STDOUT_FILENO, text);
    });
  } catch (const usermaint::RunError& error) {
    failure = "error " + std::to_string(error.number()) + ": " +
              std::string(usermaint::ErrorDescription(error.number()));
  } catch (const std::bad_alloc&) {
    failure = "error 7: " + std::string(usermaint::ErrorDescription(usermaint::kOutOfMemory));
  }
  if (!refused.empty())
    WriteAll(STDERR_FILENO, "usermaint: standard output: " + refused + "; the rest is not shown\n");
  else if (!failure.empty())
    WriteAll(STDERR_FILENO, "usermaint: the changes could not be read back (" + failure +
                                "); the rest is not shown\n");
}

// How long a run or an undo waits for another run holding the undo journal: --wait=SECONDS,
// otherwise a minute.
unsigned JournalWait(const usermaint::Options& options) {
  return options.wait_seconds.value_or(60);
}

}  // namespace

int main(int argc, char** argv) {
  const usermaint::CommandLine command_line = usermaint::ParseCommandLine(argc, argv);
  if (!command_line.error.empty()) {
    WriteAll(STDERR_FILENO, command_line.error);
    return usermaint::kExitUsage;
  }
  const usermaint::Options& options = command_line.options;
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
    undo = usermaint::ChooseRun(*files, options.undo, JournalWait(options));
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
    return entry.exit_status;
  }

  NativeFileSystem disk(entry.paths);
  const std::string board_directory = usermaint::CurrentDirectory();
  if (options.check) {
    NativeClock clock;
    NativeStopSignal stop;
    const usermaint::BoardCheck check = usermaint::CheckBoard(
        {.files = &disk,
         .clock = &clock,
         .stop = &stop,
         .locked_config = usermaint::RunContext::LockedConfig{entry.config_file},
         .identity = RunIdentity(entry),
         .board = board_directory,
         .journal = options.undo_log});
    WriteAll(STDOUT_FILENO,
             options.json ? usermaint::CheckJson(check) : usermaint::CheckText(check));
    return check.exit_status;
  }

  // A dry run reads the real files and keeps every change in memory.
  std::optional<usermaint::DryRunFileSystem> dry_run;
  usermaint::FileSystem* files = &disk;
  if (options.dry_run) files = &dry_run.emplace(disk);

  NativeClock clock;
  if (undoing) {
    // The records are reached beneath the board's directory alone, as the identity taken.
    std::optional<NativeFileSystem> beneath;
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
    const uint32_t user = RunUser();
    std::optional<usermaint::DryRunFileSystem> dry_board;
    usermaint::FileSystem* board_files = &*beneath;
    if (options.dry_run) board_files = &dry_board.emplace(*beneath);
    usermaint::UndoReport report = usermaint::GiveBack(
        undo, options.undo, *board_files, clock, user,
        options.dry_run ? usermaint::LockUse::kShared : usermaint::LockUse::kAlone,
        JournalWait(options), options.list);
    WriteAll(STDOUT_FILENO,
             usermaint::UndoText(report, options.undo, options.list, options.dry_run));
    if (!report.error.empty())
      WriteAll(STDERR_FILENO, usermaint::AsUser(entry, report.error) + "\n");
    return report.exit_status;
  }

  NativeStopSignal stop;
  usermaint::RunContext ctx(usermaint::Env{files, &clock, &stop});
  ctx.locked_config = usermaint::RunContext::LockedConfig{entry.config_file};
  if (entry.holds_alone) ctx.held_board = &board;
  ctx.max_blank = options.max_blank;
  // The changes are spooled to a temporary file and put into words after the run.
  usermaint::ChangeList changes(disk);
  if (options.list || options.json) ctx.watchers.push_back(&changes);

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
          : usermaint::RunDriverWithUndoLog(
                ctx, options.undo_log, usermaint::CurrentDirectory(), JournalWait(options),
                [](std::string_view line) { WriteAll(STDERR_FILENO, std::string(line) + "\n"); });

  if (live && !outcome.error_line.empty()) usermaint::ClearRowForMessage(ctx.screen);
  if (live) display.Finish();
  WriteOutput([&](const usermaint::TextSink& sink) {
    usermaint::WriteAfterRun(ctx.screen, changes, outcome,
                             {.live = live,
                              .list = options.list,
                              .json = options.json,
                              .dry_run = options.dry_run,
                              .board = board_directory},
                             sink);
  });
  if (!outcome.error_line.empty()) {
    // A stop signal is no error of the identity's; every other stop says as whom it tried.
    const bool error = outcome.exit_status == usermaint::kExitRunError;
    WriteAll(STDERR_FILENO,
             (error ? usermaint::AsUser(entry, outcome.error_line) : outcome.error_line) + "\n");
  }
  return outcome.exit_status;
}
