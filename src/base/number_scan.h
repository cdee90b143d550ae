// Reading numbers from texts, exactly, and their conversion to 16-bit integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace usermaint {

// A number as read from a text, held exactly: the value is 0.d1d2d3... times 10^point,
// negative when `negative` is set, where d1d2d3... are `digits` followed, when `more` is
// set, by further digits of which at least one is not 0. Zero has no digits. Enough digits
// are kept to tell every value apart from the halves and the limits of the integer
// conversion, so a number of any length is held in bounded memory.
struct NumberValue {
  static constexpr size_t kKeptDigits = 800;  // more than a double can tell apart

  bool negative = false;
  std::string digits;  // the first not 0, nor the last unless `more`; at most kKeptDigits
  bool more = false;
  int64_t point = 0;

  friend bool operator==(const NumberValue&, const NumberValue&) = default;
};

// Reads a number from the start of a text, byte by byte, in constant memory: blanks skipped,
// &H hexadecimal and &O octal forms, sign, digits, point, exponent (E or D), type marks.
class NumberScanner {
 public:
  // Takes the next byte; false once the number has ended (that byte is not part of it).
  // Raises RunError 13 (with no file) for a type mark that does not fit the number.
  bool Push(unsigned char byte);
  // The value read; 0 when no digit was read.
  NumberValue Value() const;
  // Whether a digit was read (of the decimal or the radix form).
  bool AnyDigit() const { return any_digit_; }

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
  void KeepDigit(unsigned char byte);
  NumberValue RadixValue() const;

  State state_ = State::kStart;
  // Radix form: the value exactly while it fits, and its size beyond.
  bool radix_form_ = false;
  int radix_ = 8;
  uint64_t radix_value_ = 0;
  bool radix_huge_ = false;  // 2^59 or more
  double radix_approximation_ = 0;
  // Decimal form: value = sign * digits_ * 10^(scale_ + exponent_sign_ * exponent_), and
  // more_ when a digit other than 0 came after the digits kept.
  bool negative_ = false;
  bool signed_ = false;
  bool any_digit_ = false;
  bool point_or_exponent_ = false;
  std::string digits_;  // significant digits, at most NumberValue::kKeptDigits
  bool more_ = false;
  int64_t scale_ = 0;
  int exponent_sign_ = 1;
  int64_t exponent_ = 0;
  bool exponent_signed_ = false;
};

// The numeric value of a text (see NumberScanner).
NumberValue TextValue(std::string_view text);

// A number read from a text as a signed 16-bit integer: the nearest, halves to even, decided
// on its exact value; outside the range is RunError 6 (with no file).
int16_t ToInteger(const NumberValue& value);

// A real number as a signed 16-bit integer: nearest, halves to even; outside the range is
// RunError 6 (with no file).
int16_t ToInteger(double value);

}  // namespace usermaint
