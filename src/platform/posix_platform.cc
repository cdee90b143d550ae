#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/ansi_display.h"
#include "platform/platform.h"
#include "platform/posix_board_access.h"
#include "platform/posix_env.h"

namespace usermaint {

namespace {

class PosixPlatform : public Platform {
 public:
  std::unique_ptr<Clock> MakeClock() override { return std::make_unique<PosixClock>(); }
  std::unique_ptr<StopSignal> CatchStopSignals() override {
    return std::make_unique<PosixStopSignal>();
  }
  std::unique_ptr<FileSystem> Files(PathTrust trust) override {
    return std::make_unique<PosixFileSystem>(trust);
  }
  std::unique_ptr<FileSystem> FilesBeneath(const std::string& directory) override {
    return std::make_unique<PosixFileSystem>(directory);
  }
  std::unique_ptr<BoardAccess> Board() override { return std::make_unique<PosixBoardAccess>(); }

  std::string Write(StandardStream stream, std::string_view text) override {
    const int fd = stream == StandardStream::kError ? STDERR_FILENO : STDOUT_FILENO;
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

  // The ANSI form on standard output; what the terminal does not take is dropped.
  std::unique_ptr<Display> LiveDisplay() override {
    if (!isatty(STDOUT_FILENO)) return nullptr;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return nullptr;
    return std::make_unique<AnsiDisplay>(
        [this](std::string_view text) { Write(StandardStream::kOutput, text); });
  }

  std::string EnterDirectory(const std::string& directory) override {
    return usermaint::EnterDirectory(directory);
  }
  std::string CurrentDirectory() override { return usermaint::CurrentDirectory(); }

  // The effective user: the board owner's once a run as root took that identity.
  ProcessUser User() override {
    const uint32_t user = geteuid();
    return {.owner = user, .shown = user, .name = UserNameOf(user)};
  }
};

}  // namespace

std::unique_ptr<Platform> ThisPlatform() { return std::make_unique<PosixPlatform>(); }

}  // namespace usermaint
