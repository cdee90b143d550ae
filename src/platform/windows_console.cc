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
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

void WriteText(HANDLE console, std::string_view text) {
  std::wstring wide = WideFromUtf8(std::string(text));
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD put = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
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
  COORD at{static_cast<SHORT>(origin.X + column - 1), static_cast<SHORT>(origin.Y + row - 1)};
  SetConsoleCursorPosition(console, at);
}

void EraseWindow(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  COORD origin = WindowOrigin(console, info);
  const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  DWORD done = 0;
  for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
    COORD start{origin.X, row};
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(width), start, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, static_cast<DWORD>(width), start, &done);
  }
}

// Carries out a control sequence "ESC [ parameters final" that begins `text`; returns its
// length (0 when `text` begins no sequence this writer knows, whose bytes are then text).
size_t CarryOut(HANDLE console, std::string_view text) {
  if (text.size() < 3 || text[1] != '[') return 0;
  size_t end = 2;
  int parameters[2] = {0, 0};
  int count = 0;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) {
    if (text[end] == ';') {
      count = std::min(count + 1, 1);
    } else {
      parameters[count] = parameters[count] * 10 + (text[end] - '0');
    }
    ++end;
  }
  if (end == text.size()) return 0;
  switch (text[end]) {
    case 'H':
      MoveTo(console, std::max(parameters[0], 1), std::max(parameters[1], 1));
      return end + 1;
    case 'J':
      if (parameters[0] != 2) return 0;
      EraseWindow(console);
      return end + 1;
    default:
      return 0;
  }
}

void WriteToConsole(HANDLE console, std::string_view text) {
  while (!text.empty()) {
    size_t control = text.find('\x1b');
    if (control != 0) {
      WriteText(console, text.substr(0, control));
      if (control == std::string_view::npos) return;
      text.remove_prefix(control);
      continue;
    }
    size_t length = CarryOut(console, text);
    if (length == 0) length = 1;  // a lone escape byte is shown as text
    if (length == 1) WriteText(console, text.substr(0, 1));
    text.remove_prefix(length);
  }
}

}  // namespace

std::string WriteToStandardStream(StandardStream stream, std::string_view text) {
  HANDLE h = HandleOf(stream);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return {};
  if (IsConsole(h)) {
    WriteToConsole(h, text);
    return {};
  }
  while (!text.empty()) {
    DWORD put = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    // A pipe that has gone away takes nothing more.
    if (!WriteFile(h, text.data(), ask, &put, nullptr))
      return "error " + std::to_string(GetLastError());
    if (put == 0) return "nothing written";
    text.remove_prefix(put);
  }
  return {};
}

bool StandardOutputIsConsole() { return IsConsole(HandleOf(StandardStream::kOutput)); }

}  // namespace usermaint
