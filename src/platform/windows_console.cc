/*
 * Sends text to the process's standard streams and draws on the console's visible window. Each
 * write to a stream first asks what the handle is: a console gets UTF-16 through WriteText,
 * anything else gets the raw bytes in a loop. The display calls turn window positions into buffer
 * cells by reading the window's place afresh every time, so they still land right after the buffer
 * has scrolled.
 */
#include "platform/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/windows_errors.h"

namespace usermaint {

namespace {

HANDLE HandleOf(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  // GetConsoleMode fails on a file or a pipe, which is the whole test; the mode itself is not
  // used.
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

void WriteText(HANDLE console, std::string_view text) {
  std::wstring wide = WideFromUtf8(std::string(text));
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD put = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
    // A failure ends the output silently, so callers never learn of text lost on a console.
    if (!WriteConsoleW(console, rest.data(), ask, &put, nullptr) || put == 0) return;
    rest.remove_prefix(put);
  }
}

// The visible window's top left cell: the terminal's row 1, column 1.
COORD WindowOrigin(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO& info) {
  if (!GetConsoleScreenBufferInfo(console, &info)) return {0, 0};
  return {info.srWindow.Left, info.srWindow.Top};
}

void MoveTo(HANDLE console, int row, int column) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  COORD origin = WindowOrigin(console, info);
  // Rows and columns count from 1: with the window's top at buffer row 200, row 3 is buffer row
  // 202.
  COORD at{static_cast<SHORT>(origin.X + column - 1), static_cast<SHORT>(origin.Y + row - 1)};
  SetConsoleCursorPosition(console, at);
}

void EraseWindow(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  COORD origin = WindowOrigin(console, info);
  // Both edges are inclusive: 0 to 79 is 80 cells.
  const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  DWORD done = 0;
  // Row by row, since a fill runs on along the buffer's full width, which may exceed the window's.
  for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
    COORD start{origin.X, row};
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(width), start, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, static_cast<DWORD>(width), start, &done);
  }
}

}  // namespace

std::string WriteToStandardStream(StandardStream stream, std::string_view text) {
  HANDLE h = HandleOf(stream);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return {};
  if (IsConsole(h)) {
    WriteText(h, text);
    return {};
  }
  while (!text.empty()) {
    DWORD put = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    // A pipe that has gone away takes nothing more.
    if (!WriteFile(h, text.data(), ask, &put, nullptr))
      return "error " + std::to_string(GetLastError());
    // Without this, a write that succeeds but takes nothing would loop forever.
    if (put == 0) return "nothing written";
    text.remove_prefix(put);
  }
  return {};
}

bool StandardOutputIsConsole() { return IsConsole(HandleOf(StandardStream::kOutput)); }

ConsoleDisplay::ConsoleDisplay() : console_(HandleOf(StandardStream::kOutput)) {}

void ConsoleDisplay::Erase() {
  MoveTo(console_, 1, 1);
  EraseWindow(console_);
}

void ConsoleDisplay::Put(int row, int column, std::string_view glyphs) {
  MoveTo(console_, row, column);
  WriteText(console_, glyphs);
}

void ConsoleDisplay::Bell() { WriteText(console_, "\a"); }

void ConsoleDisplay::MoveCursor(int row, int column) { MoveTo(console_, row, column); }

}  // namespace usermaint
