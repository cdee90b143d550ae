// The contract of the display seam, as a typed test suite that every form runs. A form's
// fixture gives its display and reads back what it shows: `Display& display()`,
// `char32_t At(int row, int column)`, `int Row()`, `int Column()` (the cursor), and
// `std::string Unavailable()`: why the form cannot be tried here, or empty.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/env.h"

namespace usermaint::testing {

template <typename Form>
class DisplayContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = form_.Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  Form form_;
};

TYPED_TEST_SUITE_P(DisplayContract);

// Erasing blanks every cell, whatever was drawn before, and homes the cursor.
TYPED_TEST_P(DisplayContract, EraseBlanksEveryCellAndHomesTheCursor) {
  Display& display = this->form_.display();
  display.Put(3, 7, "drawn");
  display.Put(25, 80, "x");
  display.Show();
  display.Erase();
  display.Show();
  for (int row : {1, 3, 25})
    for (int column : {1, 7, 11, 80}) EXPECT_EQ(this->form_.At(row, column), U' ') << row;
  EXPECT_EQ(this->form_.Row(), 1);
  EXPECT_EQ(this->form_.Column(), 1);
}

// Glyphs go to the cells named, CP437's line drawing and accents as themselves, up to the
// last cell of the last row without scrolling anything; the cursor stays where it was put.
TYPED_TEST_P(DisplayContract, GlyphsShowInTheCellsNamedAndTheCursorWhereItWasPut) {
  Display& display = this->form_.display();
  display.Erase();
  display.Put(1, 1, "top");
  display.Put(12, 40, "\xe2\x94\x82\xc3\xa9|");  // U+2502, U+00E9
  display.Put(25, 78, "end");
  display.MoveCursor(10, 20);
  display.Show();
  EXPECT_EQ(this->form_.At(1, 1), U't');
  EXPECT_EQ(this->form_.At(1, 3), U'p');
  EXPECT_EQ(this->form_.At(12, 40), U'\u2502');
  EXPECT_EQ(this->form_.At(12, 41), U'\u00e9');
  EXPECT_EQ(this->form_.At(12, 42), U'|');
  EXPECT_EQ(this->form_.At(25, 78), U'e');
  EXPECT_EQ(this->form_.At(25, 80), U'd');
  EXPECT_EQ(this->form_.At(2, 1), U' ');
  EXPECT_EQ(this->form_.Row(), 10);
  EXPECT_EQ(this->form_.Column(), 20);
}

// A later Put over cells drawn before replaces only the cells it names.
TYPED_TEST_P(DisplayContract, APutReplacesOnlyTheCellsItNames) {
  Display& display = this->form_.display();
  display.Erase();
  display.Put(5, 10, "abcdef");
  display.Show();
  display.Put(5, 12, "XY");
  display.MoveCursor(25, 80);
  display.Show();
  const std::u32string shown = {this->form_.At(5, 10), this->form_.At(5, 11),
                                this->form_.At(5, 12), this->form_.At(5, 13),
                                this->form_.At(5, 14), this->form_.At(5, 15)};
  EXPECT_EQ(shown, U"abXYef");
  EXPECT_EQ(this->form_.Row(), 25);
  EXPECT_EQ(this->form_.Column(), 80);
}

REGISTER_TYPED_TEST_SUITE_P(DisplayContract, EraseBlanksEveryCellAndHomesTheCursor,
                            GlyphsShowInTheCellsNamedAndTheCursorWhereItWasPut,
                            APutReplacesOnlyTheCellsItNames);

}  // namespace usermaint::testing
