// usermaint: purges idle users from a bulletin board's main user file, expires raised
// security levels and brings every conference user file in line with the main one.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/env.h"
#include "context/run_context.h"
#include "platform/posix_env.h"
#include "run/run_maintenance.h"
#include "screen/screen_dump.h"
#include "screen/terminal.h"

namespace {

constexpr const char* kUsage =
    "usage: usermaint [--help | --version]\n"
    "\n"
    "Run in the board's directory, usermaint reads \"config.dat\" there, purges idle users\n"
    "and NEWUSER placeholders from the main user file, demotes users whose raised level has\n"
    "run out, and brings every conference user file in line with the main one. With the log\n"
    "switch on, each purge is appended to \"maint.log\". It asks nothing and changes the\n"
    "user files in place.\n"
    "\n"
    "Exit status: 0 after a normal run, 1 when config.dat is missing or too short,\n"
    "2 after any other error, 128+N after signal N.\n";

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

bool OutputIsTerminal() {
  if (!isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::strcmp(term, "dumb") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      WriteAll(STDOUT_FILENO, kUsage);
      return 0;
    }
    if (arg == "--version") {
      WriteAll(STDOUT_FILENO, "usermaint 1.1\n");
      return 0;
    }
  }

  usermaint::PosixClock clock;
  usermaint::PosixFileSystem files;
  usermaint::PosixStopSignal stop;
  usermaint::RunContext ctx(usermaint::Env{&files, &clock, &stop});

  const bool live = OutputIsTerminal();
  usermaint::TerminalDisplay display(ctx.screen, clock,
                                     [](std::string_view text) { WriteAll(STDOUT_FILENO, text); });
  if (live) ctx.screen.SetObserver(&display);

  usermaint::RunOutcome outcome = usermaint::RunMaintenance(ctx);

  if (live) {
    display.Finish();
  } else {
    WriteAll(STDOUT_FILENO, usermaint::ScreenDump(ctx.screen));
  }
  if (!outcome.error_line.empty()) WriteAll(STDERR_FILENO, outcome.error_line + "\n");
  return outcome.exit_status;
}
