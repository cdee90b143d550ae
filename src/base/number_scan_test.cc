#include "base/number_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/run_error.h"

namespace usermaint {
namespace {

using namespace std::string_literals;

// Runs `f` and returns the number of the RunError it raises (0 when none), checking that
// the error names no file: these operations have none of their own.
template <typename F>
int ErrorOf(F f) {
  try {
    f();
  } catch (const RunError& e) {
    EXPECT_EQ(e.path(), "");
    return e.number();
  }
  return 0;
}

struct ValueCase {
  std::string text;
  double value;
};

TEST(TextValueTest, ExamplesOfTheDateTexts) {
  const ValueCase cases[] = {
      {"07", 7},   {" 7", 7},    {"7 ", 7},      {"  ", 0},   {"\0\0"s, 0},
      {"1\0"s, 1}, {"", 0},      {"-1", -1},     {".5", 0.5}, {"1E", 1},
      {"1.", 1},   {"2.5", 2.5}, {"1991", 1991}, {"19", 19},  {"12", 12},
  };
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << c.text;
}

TEST(TextValueTest, DecimalForm) {
  const ValueCase cases[] = {
      // Sign, digits, point.
      {"+5", 5},
      {"-0", 0},
      {"00012", 12},
      {"123456789", 123456789},
      {"0.000123", 0.000123},
      {"-.25", -0.25},
      {"3.", 3},
      {".", 0},
      {"-", 0},
      // Only one sign, before the digits; a second point or sign ends the number.
      {"--1", 0},
      {"+-1", 0},
      {"1-2", 1},
      {"1+2", 1},
      {"1.2.3", 1.2},
      // Exponents: E or D in either case, optional sign; no digits count as 0.
      {"1e2", 100},
      {"1D2", 100},
      {"1d-2", 0.01},
      {"1E+3", 1000},
      {"2.5E1", 25},
      {"25E-1", 2.5},
      {"1e", 1},
      {"1E+", 1},
      {"1D-", 1},
      {"1E2E3", 100},
      {"1E2.5", 100},
      {"1E+-2", 1},
      {"1.5e", 1.5},
      // Whatever fits no rule ends the number; byte 0 too.
      {"12abc", 12},
      {"1,000", 1},
      {"1,5", 1},
      {"$5", 0},
      {"\0"s + "5", 0},
      {"5\0"s + "5", 5},
      {"1F", 1},
  };
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << c.text;
}

TEST(TextValueTest, SkipsBlanksTabsLineFeedsAndCarriageReturns) {
  const ValueCase cases[] = {
      {"\t\n 42", 42},
      // Inside the number blanks, tabs, line feeds and carriage returns are passed over.
      {"1 2", 12},
      {"1\t2\n3\r4", 1234},
      {"- 5", -5},
      {"1 . 5", 1.5},
      {"1 E 2", 100},
      {"1E - 2", 0.01},
      // A carriage return at the start is passed over by the decimal form as well.
      {"\r5", 5},
      {"\r\n\t 5", 5},
      {"5\r", 5},
      // Other control bytes are not skipped.
      {"\f5", 0},
      {"1\f5", 1},
  };
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << c.text;
}

TEST(TextValueTest, HexadecimalAndOctalForms) {
  const ValueCase cases[] = {
      {"&H1F", 31},
      {"&hff", 255},
      {"&HfF", 255},
      {"&H7FFF", 32767},
      {"&HFFFF", 65535},
      {"&O17", 15},
      {"&o17", 15},
      {"&O777", 511},
      {"&17", 15},  // octal from the byte after the ampersand
      {"&8", 0},
      {"&19", 1},
      {"&O8", 0},
      {"&O18", 1},
      {"&H", 0},
      {"&", 0},
      {"&HG", 0},
      {"&H1G2", 1},
      {"&H10.5", 16},
      {"&H1E2", 482},  // E is a hexadecimal digit here, not an exponent
      // Leading blanks, tabs and line feeds are skipped before the ampersand...
      {"  &H10", 16},
      {"\t\n&H10", 16},
      // ... but none after it or inside the digits.
      {"& H10", 0},
      {"&H 10", 0},
      {"&H1 0", 1},
      {"&H1\n0", 1},
      {"&H1\0"s + "F", 1},
      // An ampersand after a carriage return or a sign is no radix form.
      {"\r&H10", 0},
      {"-&H10", 0},
      {"&H-1", 0},
  };
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << c.text;
}

TEST(TextValueTest, AcceptedTypeMarksEndTheNumber) {
  const ValueCase cases[] = {
      {"5!", 5},          {"5#", 5},         {"5%", 5},         {"5&", 5},
      {"2.5!", 2.5},      {"2.5#", 2.5},     {"1E2!", 100},     {"1E2#", 100},
      {"1E!", 1},         {"40000&", 40000}, {"32767%", 32767}, {"-32768%", -32768},
      {"5%3", 5},         {"5!3", 5},        {"5#.5", 5},       {"5!%", 5},
      {"&H10%", 16},      {"&H10&", 16},     {"&H10!", 16},     {"&O7#", 7},
      {"&H7FFF%", 32767}, {"%", 0},          {"!", 0},
  };
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << c.text;
}

TEST(TextValueTest, TypeMarksThatDoNotFitAreTypeMismatch) {
  const char* cases[] = {
      "2.5%", "2.5&",   "1E2%",    "1E2&",    "1.%",  ".%",   ".&",   "1E%",
      "1D&",  "32768%", "-32769%", "100000%", "1e0%", "0.0&", "5.%3",
  };
  for (const char* text : cases)
    EXPECT_EQ(ErrorOf([&] { TextValue(text); }), kTypeMismatch) << text;
}

TEST(TextValueTest, ReadsLongDigitRunsInBoundedForm) {
  // More digits than a double holds: the value is still the right magnitude.
  std::string digits = "1" + std::string(2000, '0');
  EXPECT_EQ(ErrorOf([&] { ToInteger(TextValue(digits)); }), kOverflow);
  EXPECT_DOUBLE_EQ(TextValue("1" + std::string(300, '0')), 1e300);
  EXPECT_DOUBLE_EQ(TextValue(std::string(5000, '0') + "42"), 42);
  EXPECT_DOUBLE_EQ(TextValue("0." + std::string(100, '0') + "1E101"), 1);
  std::string long_mantissa = "3" + std::string(1000, '3') + "E-1000";
  EXPECT_NEAR(TextValue(long_mantissa), 3.333333333333333, 1e-12);
}

TEST(ToIntegerTest, NearestWithHalvesToEven) {
  struct Case {
    double value;
    int16_t integer;
  };
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-2.5, -2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {0.49999, 0},
      {0.50001, 1},
      {-0.50001, -1},
      {2.4, 2},
      {2.6, 3},
      {7, 7},
      {0, 0},
      {32767, 32767},
      {32767.4, 32767},
      {32766.5, 32766},
      {-32768, -32768},
      {-32768.5, -32768},
      {-32767.5, -32768},
      {-32768.4, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(ToInteger(c.value), c.integer) << c.value;
}

TEST(ToIntegerTest, OutsideSixteenBitsIsOverflow) {
  const double cases[] = {32767.5,
                          32768,
                          -32768.51,
                          -32769,
                          1e10,
                          -1e10,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (double value : cases) EXPECT_EQ(ErrorOf([&] { ToInteger(value); }), kOverflow) << value;
}

TEST(ToIntegerTest, TextValueThenConversion) {
  EXPECT_EQ(ToInteger(TextValue(".5")), 0);
  EXPECT_EQ(ToInteger(TextValue("2.5")), 2);
  EXPECT_EQ(ToInteger(TextValue("3.5")), 4);
  EXPECT_EQ(ToInteger(TextValue("&H7FFF")), 32767);
  EXPECT_EQ(ErrorOf([] { ToInteger(TextValue("&H8000")); }), kOverflow);
  EXPECT_EQ(ErrorOf([] { ToInteger(TextValue("99999")); }), kOverflow);
}

// Digits enough to push the scale past any small cap on the exponent: the sign of the power
// of ten must still come from both together.
TEST(TextValueTest, HugeDigitRunsAndExponentsKeepTheirBalance) {
  const std::string zeros(12'000'000, '0');
  EXPECT_EQ(TextValue("1" + zeros + "E-99999999"), 0.0);
  EXPECT_EQ(ToInteger(TextValue("1" + zeros + "E-99999999")), 0);
  EXPECT_TRUE(std::isinf(TextValue("." + zeros + "1E+99999999")));
  EXPECT_EQ(TextValue("1" + zeros + "E-12000000"), 1.0);
  EXPECT_EQ(TextValue("." + zeros + "25E12000001"), 2.5);
}

}  // namespace
}  // namespace usermaint
