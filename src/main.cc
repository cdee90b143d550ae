// usermaint: purges idle users from a bulletin board's main user file, expires raised
// security levels and brings every conference user file in line with the main one.
#include <memory>
#include <string>

#include "base/env.h"
#include "check/check_mode.h"
#include "check/config_check.h"
#include "cli/options.h"
#include "platform/platform.h"
#include "run/board_session.h"
#include "run/exit_status.h"
#include "run/run_mode.h"
#include "undo/undo_mode.h"

// The modes are tried in a fixed order and the first that applies returns its exit status: usage
// error, help or version, undo, check, then the ordinary run. With both undo and check given, the
// undo is made and the check is never reached.
int main(int argc, char** argv) {
  using usermaint::StandardStream;
  // Owned here until main returns; every mode below only borrows it by reference.
  const std::unique_ptr<usermaint::Platform> platform = usermaint::ThisPlatform();
  const usermaint::CommandLine command_line = usermaint::ParseCommandLine(argc, argv);
  if (!command_line.error.empty()) {
    platform->Write(StandardStream::kError, command_line.error);
    return usermaint::kExitUsage;
  }
  // Refers into command_line without copying, so command_line must stay alive as long as the
  // options are read.
  const usermaint::Options& options = command_line.options;
  // Answered before the directory is entered, so a directory that cannot be entered does not keep
  // the help from showing. With both set, the help text wins.
  if (options.help || options.version) {
    platform->Write(StandardStream::kOutput,
                    options.help ? usermaint::UsageText() : usermaint::VersionText());
    return usermaint::kExitNormal;
  }
  // Comes before all three modes, so a failure here ends with the usage status before any of them
  // has begun.
  if (options.directory) {
    const std::string error = usermaint::EnterNamedDirectory(*platform, *options.directory);
    if (!error.empty()) {
      platform->Write(StandardStream::kError, error);
      return usermaint::kExitUsage;
    }
  }
  if (!options.undo.empty())
    return usermaint::GiveBackRun(*platform, {.journal = options.undo,
                                              .dry_run = options.dry_run,
                                              .list = options.list,
                                              .wait = options.wait,
                                              .wait_seconds = options.wait_seconds});
  // The undo log goes in as the journal; dry_run, list, max_blank and metrics are not passed on,
  // so they change nothing in a check.
  if (options.check)
    return usermaint::CheckTheBoard(*platform, {.json = options.json,
                                                .wait = options.wait,
                                                .wait_seconds = options.wait_seconds,
                                                .journal = options.undo_log});
  return usermaint::MakeRun(*platform, {.dry_run = options.dry_run,
                                        .list = options.list,
                                        .json = options.json,
                                        .wait = options.wait,
                                        .wait_seconds = options.wait_seconds,
                                        .undo_log = options.undo_log,
                                        .max_blank = options.max_blank,
                                        .metrics = options.metrics,
                                        .config_warnings = usermaint::ConfigWarningLines});
}
