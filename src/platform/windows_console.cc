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

}  // namespace

void WriteToStandardStream(StandardStream stream, std::string_view text) {
  HANDLE h = HandleOf(stream);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  if (IsConsole(h)) {
    std::wstring wide = WideFromUtf8(std::string(text));
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD put = 0;
      DWORD ask = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
      if (!WriteConsoleW(h, rest.data(), ask, &put, nullptr) || put == 0) return;
      rest.remove_prefix(put);
    }
    return;
  }
  while (!text.empty()) {
    DWORD put = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    // A pipe that has gone away takes nothing more.
    if (!WriteFile(h, text.data(), ask, &put, nullptr) || put == 0) return;
    text.remove_prefix(put);
  }
}

LiveConsole::LiveConsole() {
  HANDLE h = HandleOf(StandardStream::kOutput);
  DWORD mode = 0;
  if (!IsConsole(h) || !GetConsoleMode(h, &mode)) return;
  mode_before_ = mode;
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (wanted == mode) {
    live_ = true;
    return;
  }
  live_ = mode_changed_ = SetConsoleMode(h, wanted);
}

LiveConsole::~LiveConsole() {
  if (mode_changed_) SetConsoleMode(HandleOf(StandardStream::kOutput), mode_before_);
}

}  // namespace usermaint
