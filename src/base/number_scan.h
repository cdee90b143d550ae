// Reading numbers from texts, and the conversion of a real number to a 16-bit integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace usermaint {

// Reads a number from the start of a text, byte by byte, in constant memory: blanks skipped,
// &H hexadecimal and &O octal forms, sign, digits, point, exponent (E or D), type marks.
class NumberScanner {
 public:
  // Takes the next byte; false once the number has ended (that byte is not part of it).
  // Raises RunError 13 (with no file) for a type mark that does not fit the number.
  bool Push(unsigned char byte);
  // The value read; 0 when no digit was read.
  double Value() const;

 private:
  enum class State {
    kStart,
    kAfterAmpersand,
    kRadix,
    kMantissa,
    kFraction,
    kExponentSign,
    kExponent,
    kEnded
  };
  void CheckTypeMark(unsigned char mark) const;
  bool PushDecimal(unsigned char byte);

  State state_ = State::kStart;
  // Radix form.
  bool radix_form_ = false;
  int radix_ = 8;
  double radix_value_ = 0;
  // Decimal form: value = sign * digits_ * 10^(scale_ + exponent_sign_ * exponent_).
  bool negative_ = false;
  bool signed_ = false;
  bool any_digit_ = false;
  bool point_or_exponent_ = false;
  std::string digits_;  // significant digits, at most kMaxDigits
  int64_t scale_ = 0;
  int exponent_sign_ = 1;
  int64_t exponent_ = 0;
  bool exponent_signed_ = false;
};

// The numeric value of a text (see NumberScanner).
double TextValue(std::string_view text);

// A real number as a signed 16-bit integer: nearest, halves to even; outside the range is
// RunError 6 (with no file).
int16_t ToInteger(double value);

}  // namespace usermaint
