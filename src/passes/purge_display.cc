/*
 * Shows the purge's progress and deletions, at once or when the screen settles. Each call stores
 * its value, then either defers its part or paints it, both by way of PaintPart. A showing that
 * cannot wait settles the screen first, so output deferred earlier stays ahead of it.
 */
#include "passes/purge_display.h"

#include <algorithm>
#include <string>

namespace usermaint {

namespace {

constexpr int kLabelColumn = 10;
constexpr int kNumberColumn = 25;
constexpr int kCountColumn = 34;
// Without the path the line takes 9 + 31 + 11 = 51 bytes, leaving the path 20 of the 71 cells from
// column 10.
constexpr std::string_view kDeletingLead = "Deleting ";
constexpr std::string_view kFromFile = " from file ";

}  // namespace

// The record numbers only grow, so each showing of row 10 covers every cell an earlier one
// wrote, however far its numbers reach past the label.
PurgeDisplay::PurgeDisplay(Screen& screen, const std::string& user_file, int64_t n)
    : screen_(screen),
      user_file_(user_file),
      label_("Scanning record       of       in file " + user_file),
      n_(n),
      progress_defers_(FitsInRow(label_, kLabelColumn)),
      deleting_defers_(IsPlainText(user_file) &&
                       kDeletingLead.size() + field::kName.width + kFromFile.size() +
                               user_file.size() <=
                           static_cast<size_t>(Screen::kColumns - kLabelColumn + 1)) {}

void PurgeDisplay::Progress(int64_t k) {
  if (!progress_defers_) screen_.Settle();
  k_ = k;
  if (progress_defers_) {
    deferred_.Defer(kProgress);
    screen_.Defer(*this);
  } else {
    PaintPart(kProgress);
  }
}

void PurgeDisplay::Deleting(std::string_view name) {
  bool defers = deleting_defers_ && IsPlainText(name);
  // This must come before the copy: a deferred line is painted from deleting_ and would otherwise
  // show the new name.
  if (!defers) screen_.Settle();
  // Reads the full 31 bytes of a name field, so the name must not be shorter.
  std::copy_n(name.begin(), deleting_.size(), deleting_.begin());
  if (defers) {
    deferred_.Defer(kDeleting);
    screen_.Defer(*this);
  } else {
    PaintPart(kDeleting);
  }
}

void PurgeDisplay::PaintPart(Part part) {
  switch (part) {
    case kProgress:
      ShowCounts(screen_, 10, label_, kNumberColumn, k_, kCountColumn, n_);
      break;
    case kDeleting:
      screen_.Locate(12, kLabelColumn);
      screen_.PrintLine(std::string(kDeletingLead)
                            .append(deleting_.data(), deleting_.size())
                            .append(kFromFile)
                            .append(user_file_));
      break;
    case kParts:
      break;
  }
}

// k_ and deleting_ hold just the latest values, so earlier deferred showings are skipped.
void PurgeDisplay::Paint(Screen&) noexcept {
  deferred_.PaintInOrder([this](size_t part) { PaintPart(static_cast<Part>(part)); });
}

}  // namespace usermaint
