#include "passes/conference_display.h"

#include <algorithm>
#include <string>

namespace usermaint {

namespace {

constexpr int kLabelColumn = 10;
constexpr int kNumberColumn = 27;
constexpr int kCountColumn = 35;

const ScreenText kRowTenBlanks(std::string(69, ' '));

constexpr std::string_view kSearchingFor = "Searching for: ";
constexpr std::string_view kLastUserUpdated = "Last user updated: ";

// The cells a number takes: a sign position, the digits, a blank.
size_t NumberWidth(int64_t number) {
  uint64_t magnitude =
      number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  size_t digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits + 2;
}

void ShowNameLine(Screen& screen, int row, std::string_view lead, std::string_view name) {
  screen.Locate(row, kLabelColumn);
  screen.PrintLine(std::string(lead).append(name));
}

void ShowMainProgress(Screen& screen, const ScreenText& label, int64_t m, int64_t count) {
  ShowCounts(screen, 12, label, kNumberColumn, m, kCountColumn, count);
}

// Leaves row 12 as a search that examined main records 1 to `last` leaves it. Each record's
// display rewrites the same cells, the numbers only growing, so the last one alone gives the
// same screen, unless the label scrolls the screen or rings the bell: then every record is
// shown.
void ShowSearch(Screen& screen, const ScreenText& label, int64_t last, int64_t count) {
  if (last < 1) return;
  uint64_t scrolls = screen.ScrollCount();
  uint64_t bells = screen.BellCount();
  ShowMainProgress(screen, label, 1, count);
  if (last == 1) return;
  if (screen.ScrollCount() == scrolls && screen.BellCount() == bells) {
    ShowMainProgress(screen, label, last, count);
    return;
  }
  for (int64_t m = 2; m <= last; ++m) ShowMainProgress(screen, label, m, count);
}

}  // namespace

ConferenceDisplay::ConferenceDisplay(Screen& screen, const std::string& path,
                                     const std::string& user_file, int64_t n)
    : screen_(screen),
      label_("Processing record      of      in file " + path),
      main_label_("Processing record      of      in file " + user_file),
      n_(n),
      // Row 10 is blanked from column 10 to 78 first, which takes in both numbers.
      progress_defers_(FitsInRow(label_, kLabelColumn)),
      search_label_defers_(FitsInRow(main_label_, kLabelColumn)) {}

void ConferenceDisplay::ProgressAtOnce(int64_t r) {
  if (asked_pending_) screen_.Settle();  // a search without a result (the pass stops after one)
  if (!progress_defers_) screen_.Settle();
  r_ = r;
  Show(kProgress, progress_defers_);
}

void ConferenceDisplay::NotFound(int64_t count, bool name_plain) {
  ShowAsked(name_plain);
  Searched(count, count);
}

void ConferenceDisplay::Searched(int64_t last, int64_t count) {
  bool defers = last <= count && SearchDefers(count);
  if (!defers) screen_.Settle();
  last_ = last;
  count_ = count;
  Show(kSearched, defers);
}

bool ConferenceDisplay::SearchDefers(int64_t count) {
  if (count != checked_count_) {
    checked_count_ = count;
    // The row is not blanked first: deferred, a shorter number must still cover a longer one,
    // which it does when every number ends inside the label. With no main record the search
    // shows nothing, however often.
    bool numbers_inside =
        kCountColumn - 1 + NumberWidth(count) <= kLabelColumn - 1 + main_label_.bytes().size();
    search_defers_ = count < 1 || (search_label_defers_ && numbers_inside);
  }
  return search_defers_;
}

void ConferenceDisplay::FoundAtOnce(int64_t found, int64_t count, bool name_plain) {
  ShowAsked(name_plain);
  Searched(found, count);
  if (!name_plain) screen_.Settle();
  updated_ = searching_;
  Show(kUpdated, name_plain);
}

void ConferenceDisplay::PaintPart(Part part) {
  switch (part) {
    case kProgress:
      screen_.Locate(10, kLabelColumn);
      screen_.PrintLine(kRowTenBlanks);
      ShowCounts(screen_, 10, label_, kNumberColumn, r_, kCountColumn, n_);
      break;
    case kSearching:
      ShowNameLine(screen_, 14, kSearchingFor,
                   std::string_view(searching_.data(), searching_.size()));
      break;
    case kSearched:
      ShowSearch(screen_, main_label_, last_, count_);
      break;
    case kUpdated:
      ShowNameLine(screen_, 16, kLastUserUpdated,
                   std::string_view(updated_.data(), updated_.size()));
      break;
    case kParts:
      break;
  }
}

void ConferenceDisplay::Paint(Screen&) noexcept {
  deferred_.PaintInOrder([this](size_t part) { PaintPart(static_cast<Part>(part)); });
  if (asked_pending_) {
    asked_pending_ = false;
    searching_ = asked_;
    PaintPart(kSearching);
  }
}

}  // namespace usermaint
