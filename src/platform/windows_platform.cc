/*
 * Ties the Platform interface to its Windows implementations. The object holds no state: its
 * factory methods build a new object for the caller to own, and the others pass straight on to
 * free functions.
 */
#include "platform/platform.h"
#include "platform/windows_board_access.h"
#include "platform/windows_console.h"
#include "platform/windows_env.h"

namespace usermaint {

namespace {

class WindowsPlatform : public Platform {
 public:
  std::unique_ptr<Clock> MakeClock() override { return std::make_unique<WindowsClock>(); }
  std::unique_ptr<StopSignal> CatchStopSignals() override {
    return std::make_unique<WindowsStopSignal>();
  }
  std::unique_ptr<FileSystem> Files(PathTrust trust) override {
    return std::make_unique<WindowsFileSystem>(trust);
  }
  std::unique_ptr<FileSystem> FilesBeneath(const std::string& directory) override {
    return std::make_unique<WindowsFileSystem>(directory);
  }
  std::unique_ptr<BoardAccess> Board() override {
    return std::make_unique<WindowsBoardAccess>("config.dat", kBoardLockFileName);
  }
  std::string Write(StandardStream stream, std::string_view text) override {
    return WriteToStandardStream(stream, text);
  }
  std::unique_ptr<Display> LiveDisplay() override {
    // With output sent to a file or a pipe there is no display, and the caller gets null.
    if (!StandardOutputIsConsole()) return nullptr;
    return std::make_unique<ConsoleDisplay>();
  }
  std::string EnterDirectory(const std::string& directory) override {
    // The namespace must be spelled out: inside the class the bare name finds this method first,
    // not the free function. The same holds for CurrentDirectory below.
    return usermaint::EnterDirectory(directory);
  }
  std::string CurrentDirectory() override { return usermaint::CurrentDirectory(); }
  ProcessUser User() override {
    return {.owner = CurrentUserNumber(), .shown = 0, .name = CurrentUserName()};
  }
};

}  // namespace

std::unique_ptr<Platform> ThisPlatform() { return std::make_unique<WindowsPlatform>(); }

}  // namespace usermaint
