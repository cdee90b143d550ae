#include "passes/purge_display.h"

#include <cstring>

namespace usermaint {

namespace {

constexpr int kLabelColumn = 10;
constexpr int kNumberColumn = 25;
constexpr int kCountColumn = 34;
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
      progress_holds_(FitsInRow(label_, kLabelColumn)),
      deleting_holds_(IsPlainText(user_file) &&
                      kDeletingLead.size() + field::kName.width + kFromFile.size() +
                              user_file.size() <=
                          static_cast<size_t>(Screen::kColumns - kLabelColumn + 1)) {}

void PurgeDisplay::Progress(int64_t k) {
  if (!progress_holds_) screen_.Settle();
  k_ = k;
  if (progress_holds_) {
    held_.Hold(kProgress);
    screen_.Hold(*this);
  } else {
    PaintPart(kProgress);
  }
}

void PurgeDisplay::Deleting(std::string_view name) {
  bool holds = deleting_holds_ && IsPlainText(name);
  if (!holds) screen_.Settle();
  std::memcpy(deleting_.data(), name.data(), deleting_.size());
  if (holds) {
    held_.Hold(kDeleting);
    screen_.Hold(*this);
  } else {
    PaintPart(kDeleting);
  }
}

void PurgeDisplay::PaintPart(Part part) {
  switch (part) {
    case kProgress:
      ShowCounts(screen_, 10, label_, kNumberColumn, k_, kCountColumn, n_);
      break;
    case kDeleting: {
      // A held line fits its row and so the buffer; only one shown at once may be longer.
      char buffer[Screen::kColumns];
      std::string longer;
      std::string_view line;
      size_t length =
          kDeletingLead.size() + deleting_.size() + kFromFile.size() + user_file_.size();
      if (length <= sizeof buffer) {
        char* out = buffer;
        for (std::string_view piece :
             {kDeletingLead, std::string_view(deleting_.data(), deleting_.size()), kFromFile,
              std::string_view(user_file_)}) {
          std::memcpy(out, piece.data(), piece.size());
          out += piece.size();
        }
        line = std::string_view(buffer, length);
      } else {
        longer.append(kDeletingLead).append(deleting_.data(), deleting_.size());
        line = longer.append(kFromFile).append(user_file_);
      }
      screen_.Locate(12, kLabelColumn);
      screen_.PrintLine(line);
      break;
    }
    case kParts:
      break;
  }
}

void PurgeDisplay::Paint(Screen&) noexcept {
  held_.PaintInOrder([this](size_t part) { PaintPart(static_cast<Part>(part)); });
}

}  // namespace usermaint
