#include "platform/windows_console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testing/display_contract.h"

namespace usermaint::testing {
namespace {

// The console form on a screen buffer of the test's own, 80 x 25, read back cell by cell. A
// bell leaves nothing in the buffer, so it is not read back here.
class ConsoleForm {
 public:
  ConsoleForm() {
    // A process with a console already (one without a window, as under Wine) is refused
    // another, and takes the buffer on the one it has.
    AllocConsole();
    buffer_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer_ == INVALID_HANDLE_VALUE) {
      why_ = "no console screen buffer (no console to make it on): error " +
             std::to_string(GetLastError());
      return;
    }
    SetConsoleScreenBufferSize(buffer_, {80, 25});
    SMALL_RECT window{0, 0, 79, 24};
    SetConsoleWindowInfo(buffer_, TRUE, &window);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(buffer_, &info) ||
        info.srWindow.Right - info.srWindow.Left < 79 ||
        info.srWindow.Bottom - info.srWindow.Top < 24)
      why_ = "the console's window cannot be made 80 x 25";
    display_ = std::make_unique<ConsoleDisplay>(buffer_);
  }
  ~ConsoleForm() {
    if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
  }
  std::string Unavailable() const { return why_; }
  Display& display() { return *display_; }
  char32_t At(int row, int column) const {
    const COORD origin = Origin();
    wchar_t cell = 0;
    DWORD read = 0;
    ReadConsoleOutputCharacterW(
        buffer_, &cell, 1,
        {static_cast<SHORT>(origin.X + column - 1), static_cast<SHORT>(origin.Y + row - 1)}, &read);
    return read == 1 ? static_cast<char32_t>(cell) : U'?';
  }
  int Row() const { return Cursor().Y - Origin().Y + 1; }
  int Column() const { return Cursor().X - Origin().X + 1; }

 private:
  COORD Origin() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_, &info);
    return {info.srWindow.Left, info.srWindow.Top};
  }
  COORD Cursor() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_, &info);
    return info.dwCursorPosition;
  }

  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<ConsoleDisplay> display_;
  std::string why_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Console, DisplayContract, ConsoleForm);

}  // namespace
}  // namespace usermaint::testing
