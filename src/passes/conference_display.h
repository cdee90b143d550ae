// What the conference pass shows of each record: its progress on row 10, the name searched
// for on row 14, the search through the main user file on row 12 and the user updated on
// row 16.
//
// Each record's display writes the same cells as the one before it, so whatever the next
// record overwrites before anyone can see it need never be built. The display defers each
// row (the screen paints the last showing of each, in their order, when it is looked
// at: at every terminal frame, before any other output and at the end of the file) as long
// as that is exact: every text plain and within its row, every number within the text it is
// printed into. Anything else (a path too long for its row, a name carrying a control byte,
// the bell) is shown at once, record by record. A name is taken in as its 31 bytes alone:
// whether it is plain is told with the search's result (for a name found, as the index
// learnt it once for the whole main user file), and a name that is not is painted then, its
// showing still the last.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "files/user_record.h"
#include "screen/screen.h"

namespace usermaint {

class ConferenceDisplay : private DeferredOutput {
 public:
  // For conference file `path` of `n` records, searched in the main user file `user_file`.
  ConferenceDisplay(Screen& screen, const std::string& path, const std::string& user_file,
                    int64_t n);
  // Paints whatever is deferred: nothing deferred outlives the file.
  ~ConferenceDisplay() { screen_.Settle(); }
  ConferenceDisplay(const ConferenceDisplay&) = delete;
  ConferenceDisplay& operator=(const ConferenceDisplay&) = delete;

  // Each record shows some of these, in this order.

  // "Processing record r of n in file path" on row 10, over a blanked row.
  void Progress(int64_t r) {
    if (asked_pending_ || !progress_defers_) return ProgressAtOnce(r);
    r_ = r;
    Show(kProgress, true);
  }
  // "Searching for: name" on row 14 (the name field's 31 bytes); one of the two below follows.
  void Searching(std::string_view name) {
    std::memcpy(asked_.data(), name.data(), asked_.size());
    asked_pending_ = true;
    screen_.Defer(*this);
  }
  // Row 12 as a search through all `count` main records that did not find the name last
  // searched for, plain text or not (`name_plain`), leaves it.
  void NotFound(int64_t count, bool name_plain);
  // Rows 12 and 16 after a search that found the name last searched for, plain text or not
  // (`name_plain`), in main record `found` of `count`: row 12 as the search through main
  // records 1 to `found` leaves it, then "Last user updated: name" on row 16.
  void Found(int64_t found, int64_t count, bool name_plain) {
    if (!name_plain || !asked_pending_ || found > count || count != checked_count_ ||
        !search_defers_)
      return FoundAtOnce(found, count, name_plain);
    // Nothing has been painted since Searching deferred: the screen defers this display still,
    // and has been told of this record's change.
    asked_pending_ = false;
    searching_ = asked_;
    last_ = found;
    count_ = count;
    updated_ = asked_;
    deferred_.Defer(kSearching);
    deferred_.Defer(kSearched);
    deferred_.Defer(kUpdated);
  }

 private:
  using Name = std::array<char, field::kName.width>;
  enum Part { kProgress, kSearching, kSearched, kUpdated, kParts };

  // The forms of Progress and Found that may paint at once.
  void ProgressAtOnce(int64_t r);
  void FoundAtOnce(int64_t found, int64_t count, bool name_plain);
  void Paint(Screen& screen) noexcept override;
  void PaintPart(Part part);
  // Whether a search through `count` main records may be deferred.
  bool SearchDefers(int64_t count);
  // Defers the part, or paints it at once when deferring it would not be exact.
  void Show(Part part, bool defers) {
    if (defers) {
      deferred_.Defer(part);
      screen_.Defer(*this);
    } else {
      PaintPart(part);
    }
  }
  // Shows the name taken in by Searching, plain text or not, unless it was painted already:
  // one that is not plain is painted at once, after what is deferred.
  void ShowAsked(bool plain) {
    if (!asked_pending_) return;
    asked_pending_ = false;
    if (!plain) screen_.Settle();
    searching_ = asked_;
    Show(kSearching, plain);
  }
  void Searched(int64_t last, int64_t count);

  Screen& screen_;
  const ScreenText label_;
  const ScreenText main_label_;
  const int64_t n_;
  const bool progress_defers_;
  const bool search_label_defers_;
  int64_t checked_count_ = -1;  // the count SearchDefers last decided for, and its answer
  bool search_defers_ = false;
  // The arguments of each part's last showing, and which parts await paint.
  int64_t r_ = 0;
  // The name taken in by Searching, shown with the result of its search or painted, after
  // what is deferred, when the screen is looked at before.
  Name asked_{};
  bool asked_pending_ = false;
  Name searching_{};
  int64_t last_ = 0;
  int64_t count_ = 0;
  Name updated_{};
  DeferredParts<kParts> deferred_;
};

}  // namespace usermaint
