// The 25-row, 80-column text screen of a run, as a model in memory. Every output of the run
// goes through it; a terminal display or the final dump shows what it holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace usermaint {

// Told after every change of the screen, so a live display can follow it.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void OnClear() = 0;   // a ClearScreen
  virtual void OnChange() = 0;  // any other output
  // A cursor move alone; a display that draws at its own pace may just note it.
  virtual void OnCursorMove() { OnChange(); }
};

// A text printed over and over (a progress label), scanned once for the bytes that the
// screen carries out instead of showing, so that printing a plain one is a straight copy.
class ScreenText {
 public:
  explicit ScreenText(std::string text);
  std::string_view bytes() const { return text_; }
  bool plain() const { return plain_; }

 private:
  std::string text_;
  bool plain_;
};

class Screen;

// Output that its owner has shown but not yet put into the cells: the screen paints it before
// any other output and whenever a display is about to look at the cells (Settle). An owner
// defers only output that paints the same whatever it is painted over, and paints nothing
// that scrolls the screen or rings the bell.
class DeferredOutput {
 public:
  virtual void Paint(Screen& screen) noexcept = 0;

 protected:
  ~DeferredOutput() = default;
};

// Whether a text is shown byte for byte: it carries none of the bytes the screen carries out
// instead of showing.
bool IsPlainText(std::string_view text);

// Which parts of a display defer their output, and the order of their last showings. A part
// that writes the same cells at every showing, by plain text alone, leaves the screen as all
// its showings would when only its last showing is painted, the parts in that order.
template <size_t kParts>
class DeferredParts {
 public:
  void Defer(size_t part) { deferred_at_[part] = ++showings_; }
  // Calls paint(part) for every deferred part, in the order of their last showings, and lets go.
  template <typename PaintPart>
  void PaintInOrder(PaintPart paint) {
    std::array<size_t, kParts> order;
    for (size_t part = 0; part < kParts; ++part) order[part] = part;
    std::sort(order.begin(), order.end(),
              [this](size_t a, size_t b) { return deferred_at_[a] < deferred_at_[b]; });
    for (size_t part : order) {
      if (deferred_at_[part] == 0) continue;
      deferred_at_[part] = 0;
      paint(part);
    }
  }

 private:
  std::array<uint64_t, kParts> deferred_at_{};  // 0: not deferred
  uint64_t showings_ = 0;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kScrollRows = 24;  // rows 1 to 24 scroll; row 25 never does

  Screen();

  void SetObserver(ScreenObserver* observer) { observer_ = observer; }

  // Within a batch the observer hears of the outputs once, when the batch ends: a pass
  // batches the several outputs that show one record, so a live display looks at its
  // clock once per record instead of once per output.
  class Batch {
   public:
    explicit Batch(Screen& screen) : screen_(screen) { ++screen_.batch_depth_; }
    ~Batch() {
      if (--screen_.batch_depth_ == 0 && screen_.batch_changed_) {
        screen_.batch_changed_ = false;
        if (screen_.observer_) screen_.observer_->OnChange();
      }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Screen& screen_;
  };

  // Notes that `output` has shown output it has not painted yet: to the observer this is a
  // change like any other. Output deferred by another owner is painted first.
  void Defer(DeferredOutput& output) {
    if (deferred_ != &output) DeferFirst(output);
    Changed();
  }
  // Paints the deferred output, if any, without telling the observer (who has heard of it).
  // Everything that reads the cells while output may be deferred calls this first.
  void Settle();

  // All 25 rows blank, cursor at row 1, column 1.
  void ClearScreen();
  // Moves the cursor (1-based).
  void Locate(int row, int column);
  // Blanks one row (1-based), leaving the cursor where it is.
  void ClearRow(int row);
  // Writes the text at the cursor by the writing rules: the fit rule, the control bytes,
  // wrapping past column 80 and scrolling of rows 1 to 24.
  void PrintText(std::string_view text);
  // PrintText, then a line end.
  void PrintLine(std::string_view text);
  void PrintLine(const ScreenText& text);
  // The number in its display form followed by one blank, then a line end.
  void PrintNumberLine(int64_t number);

  // The 80 bytes of a row.
  std::string_view Row(int row) const;
  int CursorRow() const { return row_; }
  // 81 when a character has just been written in column 80.
  int CursorColumn() const { return column_; }

  // Counters that let a caller tell whether some output scrolled the screen or rang the bell.
  uint64_t ScrollCount() const { return scrolls_; }
  uint64_t BellCount() const { return bells_; }

 private:
  void Write(std::string_view text, size_t fit_length, bool plain);
  void CopyPlain(std::string_view text);
  void LineEnd();
  void ScrollUp();
  void Put(unsigned char byte);
  void Tab();
  void ClearScrollArea();
  void SettleFirst() {
    if (deferred_) Settle();
  }
  // Paints the output deferred by another owner, then defers `output`.
  void DeferFirst(DeferredOutput& output);
  // Tells the observer of a change, or notes it for the end of the batch.
  void Changed() {
    if (painting_) {
      return;
    } else if (batch_depth_ > 0) {
      batch_changed_ = true;
    } else if (observer_) {
      observer_->OnChange();
    }
  }

  std::array<std::array<unsigned char, kColumns>, kRows> cells_;
  int row_ = 1;
  int column_ = 1;
  uint64_t scrolls_ = 0;
  uint64_t bells_ = 0;
  ScreenObserver* observer_ = nullptr;
  int batch_depth_ = 0;
  bool batch_changed_ = false;
  DeferredOutput* deferred_ = nullptr;
  bool painting_ = false;  // deferred output being painted: the observer has heard of it
};

// Whether the text, printed from `column`, stays on its row as it stands: plain, and no longer
// than the room left, so that the fit rule does not move it and it does not wrap.
bool FitsInRow(const ScreenText& text, int column);

// A progress row: the label from column 10, then a number and a count printed into its
// gaps at the given columns. The label is printed first, so it blanks the gaps again.
void ShowCounts(Screen& screen, int row, const ScreenText& label, int number_column, int64_t number,
                int count_column, int64_t count);

}  // namespace usermaint
