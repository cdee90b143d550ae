// What the purge shows of each record of the main user file: its progress on row 10 and, for
// a purged user, "Deleting name from file path" on row 12.
//
// As the conference display does, it defers each row while that is exact (the label and
// the line plain and within their rows) and the screen paints the last showing of each when
// it is looked at; anything else is shown at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/user_record.h"
#include "screen/screen.h"

namespace usermaint {

class PurgeDisplay : private DeferredOutput {
 public:
  PurgeDisplay(Screen& screen, const std::string& user_file, int64_t n);
  // Paints whatever is deferred: nothing deferred outlives the pass.
  ~PurgeDisplay() { screen_.Settle(); }
  PurgeDisplay(const PurgeDisplay&) = delete;
  PurgeDisplay& operator=(const PurgeDisplay&) = delete;

  // "Scanning record k of n in file path" on row 10.
  void Progress(int64_t k);
  // "Deleting name from file path" on row 12.
  void Deleting(std::string_view name);

 private:
  enum Part { kProgress, kDeleting, kParts };

  void Paint(Screen& screen) noexcept override;
  void PaintPart(Part part);

  Screen& screen_;
  const std::string& user_file_;
  const ScreenText label_;
  const int64_t n_;
  const bool progress_defers_;
  const bool deleting_defers_;  // for a plain name
  int64_t k_ = 0;
  std::array<char, field::kName.width> deleting_{};
  DeferredParts<kParts> deferred_;
};

}  // namespace usermaint
