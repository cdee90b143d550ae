// The display seam as a terminal takes it: ANSI control sequences, over any writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace usermaint {

class AnsiDisplay : public Display {
 public:
  using Writer = std::function<void(std::string_view)>;
  explicit AnsiDisplay(Writer writer) : writer_(std::move(writer)) {}

  void Erase() override;                                            // ESC [ H ESC [ 2 J
  void Put(int row, int column, std::string_view glyphs) override;  // ESC [ row ; column H
  void Bell() override;                                             // BEL
  void MoveCursor(int row, int column) override;
  void Show() override;  // the frame, in one write

 private:
  Writer writer_;
  std::string frame_;
};

}  // namespace usermaint
