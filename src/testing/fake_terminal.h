// A 25 x 80 terminal in memory that carries out what the ANSI form of the display seam sends,
// for the tests of that form and of the screen's live display.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace usermaint::testing {

// A 25 x 80 terminal that understands exactly what a display may send: cursor moves
// (ESC [ row ; column H, ESC [ H), the erase ESC [ 2 J, BEL, and UTF-8 glyphs. Anything else
// (another control code, an unknown sequence, a glyph past column 80) is recorded as a fault.
class FakeTerminal {
 public:
  static constexpr char32_t kUnknown = U'?';  // what the terminal showed before the run

  FakeTerminal() {
    for (auto& row : cells_) row.fill(kUnknown);
  }

  void Feed(std::string_view bytes) {
    ++writes_;
    glyphs_in_last_write_ = 0;
    for (size_t i = 0; i < bytes.size();) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = Sequence(bytes, i);
      } else if (b == 0x07) {
        ++bells_;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        Fault("control byte " + std::to_string(b));
        ++i;
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  char32_t At(int row, int column) const { return cells_[row - 1][column - 1]; }
  int Row() const { return row_; }
  int Column() const { return column_; }
  int Bells() const { return bells_; }
  int Writes() const { return writes_; }
  int GlyphsInLastWrite() const { return glyphs_in_last_write_; }
  int Clears() const { return clears_; }
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  void Fault(std::string what) { faults_.push_back(std::move(what)); }

  size_t Sequence(std::string_view bytes, size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      Fault("ESC not starting a control sequence");
      return i + 1;
    }
    size_t j = i + 2;
    std::vector<int> params{0};
    bool any = false;
    while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
      if (bytes[j] == ';')
        params.push_back(0);
      else
        params.back() = params.back() * 10 + (bytes[j] - '0'), any = true;
      ++j;
    }
    if (j >= bytes.size()) {
      Fault("unfinished sequence");
      return j;
    }
    char final = bytes[j];
    if (final == 'H' && (!any || params.size() == 2)) {
      row_ = any ? params[0] : 1;
      column_ = any ? params[1] : 1;
      if (row_ < 1 || row_ > 25 || column_ < 1 || column_ > 80)
        Fault("cursor moved off the screen");
    } else if (final == 'J' && params.size() == 1 && params[0] == 2) {
      for (auto& row : cells_) row.fill(U' ');
      ++clears_;
    } else {
      Fault("unexpected sequence " + std::string(bytes.substr(i + 1, j - i)));
    }
    return j + 1;
  }

  size_t Glyph(std::string_view bytes, size_t i) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    int extra = lead < 0x80 ? 0 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
    if (extra < 0 || i + extra >= bytes.size()) {
      Fault("malformed UTF-8");
      return i + 1;
    }
    char32_t code = extra == 0 ? lead : lead & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (bytes[i + k] & 0x3f);
    if (code >= 0x80 && code <= 0x9f) Fault("C1 control code");
    if (column_ > 80) {
      Fault("glyph past column 80");
    } else {
      cells_[row_ - 1][column_ - 1] = code;
      ++column_;
    }
    ++glyphs_in_last_write_;
    return i + extra + 1;
  }

  std::array<std::array<char32_t, 80>, 25> cells_;
  int row_ = 1;
  int column_ = 1;
  int bells_ = 0;
  int writes_ = 0;
  int clears_ = 0;
  int glyphs_in_last_write_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace usermaint::testing
