// Shows the screen model live on a display (a terminal, a console): erased at the run's first
// ClearScreen, then redrawn at most about 30 times a second, sending only the cells that
// changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/env.h"
#include "screen/screen.h"

namespace usermaint {

class TerminalDisplay : public ScreenObserver {
 public:
  static constexpr uint64_t kFrameMillis = 33;

  TerminalDisplay(Screen& screen, Clock& clock, Display& display);

  void OnClear() override;
  void OnChange() override;
  // Drawn with the next frame: checking the clock for every move costs more than it gives.
  void OnCursorMove() override { dirty_ = true; }
  // Draws whatever has not been drawn yet and leaves the terminal's cursor at the model's.
  void Finish();

 private:
  void MaybeDraw();
  void Draw();

  Screen& screen_;  // settled before every frame
  Clock& clock_;
  Display& display_;
  bool started_ = false;
  bool dirty_ = false;
  uint64_t last_frame_ = 0;
  uint64_t bells_drawn_ = 0;
  std::array<std::array<unsigned char, Screen::kColumns>, Screen::kRows> shown_{};
  std::string glyphs_;  // of the run of cells being sent
};

}  // namespace usermaint
