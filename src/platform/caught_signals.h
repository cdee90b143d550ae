// Signals caught for the lifetime of an object, each left as it was when it was ignored at
// the start of the run (nohup, trap '' TERM), and given back its earlier action at the end.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>

namespace usermaint {

template <size_t N>
class CaughtSignals {
 public:
  CaughtSignals(const std::array<int, N>& signals, void (*handler)(int)) : signals_(signals) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < N; ++i) {
      if (sigaction(signals_[i], nullptr, &before_[i]) != 0) continue;
      if (before_[i].sa_handler == SIG_IGN) continue;
      caught_[i] = sigaction(signals_[i], &action, nullptr) == 0;
    }
  }
  ~CaughtSignals() {
    for (size_t i = 0; i < N; ++i)
      if (caught_[i]) sigaction(signals_[i], &before_[i], nullptr);
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;

 private:
  std::array<int, N> signals_;
  std::array<struct sigaction, N> before_{};  // each signal's action before this object
  std::array<bool, N> caught_{};              // whether this object put its handler in
};

}  // namespace usermaint
