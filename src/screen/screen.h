// The 25-row, 80-column text screen of a run, as a model in memory. Every output of the run
// goes through it; a terminal display or the final dump shows what it holds.
#pragma once

#include <array>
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

  // All 25 rows blank, cursor at row 1, column 1.
  void ClearScreen();
  // Moves the cursor (1-based).
  void Locate(int row, int column);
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
  void Changed() {
    if (batch_depth_ > 0) {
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
};

// A progress row: the label from column 10, then a number and a count printed into its
// gaps at the given columns. The label is printed first, so it blanks the gaps again.
void ShowCounts(Screen& screen, int row, const ScreenText& label, int number_column, int64_t number,
                int count_column, int64_t count);

}  // namespace usermaint
