#include "base/number_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/run_error.h"
#include "testing/error_of.h"
#include "testing/number_double.h"

namespace usermaint {
namespace {

using namespace std::string_literals;

using testing::DoubleOf;
using testing::ErrorOf;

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
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(DoubleOf(TextValue(c.text)), c.value) << c.text;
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
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(DoubleOf(TextValue(c.text)), c.value) << c.text;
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
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(DoubleOf(TextValue(c.text)), c.value) << c.text;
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
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(DoubleOf(TextValue(c.text)), c.value) << c.text;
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
  for (const ValueCase& c : cases) EXPECT_DOUBLE_EQ(DoubleOf(TextValue(c.text)), c.value) << c.text;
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
  EXPECT_DOUBLE_EQ(DoubleOf(TextValue("1" + std::string(300, '0'))), 1e300);
  EXPECT_DOUBLE_EQ(DoubleOf(TextValue(std::string(5000, '0') + "42")), 42);
  EXPECT_DOUBLE_EQ(DoubleOf(TextValue("0." + std::string(100, '0') + "1E101")), 1);
  std::string long_mantissa = "3" + std::string(1000, '3') + "E-1000";
  EXPECT_NEAR(DoubleOf(TextValue(long_mantissa)), 3.333333333333333, 1e-12);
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

// The integer conversion rounds the value as written, however many digits it has: the
// half and the range limits are compared with the exact decimal value.
TEST(ToIntegerTest, RoundsTheExactValueOfTheText) {
  struct Case {
    std::string text;
    int16_t integer;
  };
  const std::string zeros(3000, '0');
  const Case cases[] = {
      {"2.50000000000000000001", 3},
      {"0.50000000000000001", 1},
      {"1.4999999999999999999", 1},
      {"32767.49999999999999999", 32767},
      {"-32768.49999999999999999", -32768},
      {"-2.50000000000000000001", -3},
      {"-0.50000000000000001", -1},
      {"-0.49999999999999999999", 0},
      {"3.4999999999999999999999E0", 3},
      {"349999999999999999999E-20", 3},
      {"25000000000000000000001E-22", 3},
      {"0.0000000000000000000000035E24", 4},
      // Exact halves still go to the even neighbour, written with any number of zeros.
      {"2.5" + zeros, 2},
      {"3.5" + zeros, 4},
      {"-32768.5" + zeros, -32768},
      {"0.5" + zeros + "1", 1},
      {"2.5" + zeros + "1", 3},
      // More digits than are kept: the ones dropped still count against the half.
      {"25" + zeros + "1E-3002", 3},
      {"25" + zeros + "E-3001", 2},
      {"0.4" + std::string(3000, '9'), 0},
      {"1." + std::string(3000, '9'), 2},
      {"0." + zeros + "1E3005", 10000},
      {std::string(3000, '0') + "32767", 32767},
      {"1E-99999999999999999999", 0},
      {"-1E-5", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToInteger(TextValue(c.text)), c.integer) << c.text.substr(0, 40);
}

TEST(ToIntegerTest, TheRangeIsDecidedOnTheExactValue) {
  const std::string zeros(3000, '0');
  const std::string cases[] = {
      "32767.50000000000000000",
      "32767.5000000000000000001",
      "32767.5" + zeros,
      "-32768.50000000000000001",
      "-32768.5" + zeros + "1",
      "32768",
      "1E5",
      "99999.4",
      "1" + zeros,
      "1E99999999999999999999",
      "327675" + zeros + "1E-3002",
  };
  for (const std::string& text : cases)
    EXPECT_EQ(ErrorOf([&] { ToInteger(TextValue(text)); }), kOverflow) << text.substr(0, 40);
}

TEST(TextValueTest, LongRadixFormsAndTypeMarksOnLongDigitRuns) {
  const std::string zeros(3000, '0');
  EXPECT_DOUBLE_EQ(DoubleOf(TextValue("&H" + std::string(30, 'F'))), std::pow(16.0, 30));
  EXPECT_TRUE(std::isinf(DoubleOf(TextValue("&H" + std::string(300, 'F')))));
  EXPECT_EQ(ErrorOf([] { ToInteger(TextValue("&H" + std::string(30, 'F'))); }), kOverflow);
  EXPECT_EQ(ErrorOf([] { ToInteger(TextValue("&O" + std::string(300, '7'))); }), kOverflow);
  EXPECT_EQ(ToInteger(TextValue("&H" + zeros + "7FFF")), 32767);
  EXPECT_EQ(ToInteger(TextValue(zeros + "32767%")), 32767);
  EXPECT_EQ(ToInteger(TextValue("-" + zeros + "32768%")), -32768);
  const std::string mismatches[] = {zeros + "32768%", "1" + zeros + "%",
                                    "&H" + std::string(30, 'F') + "%", "2.5" + zeros + "1&"};
  for (const std::string& text : mismatches)
    EXPECT_EQ(ErrorOf([&] { TextValue(text); }), kTypeMismatch) << text.substr(0, 40);
}

TEST(ToIntegerTest, ATenMebibyteDigitRunIsReadExactly) {
  const std::string zeros(10 << 20, '0');
  EXPECT_EQ(ToInteger(TextValue("2.5" + zeros + "1")), 3);
  EXPECT_EQ(ToInteger(TextValue("2.5" + zeros)), 2);
  EXPECT_EQ(ToInteger(TextValue("7" + zeros + "E-10485760")), 7);
  EXPECT_EQ(ErrorOf([&] { ToInteger(TextValue("1" + zeros)); }), kOverflow);
}

// Digits enough to push the scale past any small cap on the exponent: the sign of the power
// of ten must still come from both together.
TEST(TextValueTest, HugeDigitRunsAndExponentsKeepTheirBalance) {
  const std::string zeros(12'000'000, '0');
  EXPECT_EQ(DoubleOf(TextValue("1" + zeros + "E-99999999")), 0.0);
  EXPECT_EQ(ToInteger(TextValue("1" + zeros + "E-99999999")), 0);
  EXPECT_TRUE(std::isinf(DoubleOf(TextValue("." + zeros + "1E+99999999"))));
  EXPECT_EQ(DoubleOf(TextValue("1" + zeros + "E-12000000")), 1.0);
  EXPECT_EQ(DoubleOf(TextValue("." + zeros + "25E12000001")), 2.5);
}

}  // namespace
}  // namespace usermaint
