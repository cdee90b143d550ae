#include "base/number_scan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/run_error.h"

namespace usermaint {

namespace {

constexpr int64_t kExponentLimit = 100'000'000'000'000'000;  // times 10 plus 9 still fits
constexpr uint64_t kRadixExactLimit = uint64_t{1} << 59;     // times 16 plus 15 still fits
// The point of a number beyond every double: 10^1000.
constexpr int64_t kBeyondEveryDouble = 1000;

bool IsSkipped(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
bool IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }

int DigitValue(unsigned char b, int radix) {
  int value = -1;
  if (IsDigit(b))
    value = b - '0';
  else if (b >= 'A' && b <= 'F')
    value = b - 'A' + 10;
  else if (b >= 'a' && b <= 'f')
    value = b - 'a' + 10;
  return value >= 0 && value < radix ? value : -1;
}

// The digits of a fraction 0.f1f2... (followed by more digits, one of them not 0, when
// `more`) against one half: negative, zero or positive.
int AgainstHalf(std::string_view fraction, bool more) {
  if (fraction.empty()) return -1;
  if (fraction[0] != '5') return fraction[0] < '5' ? -1 : 1;
  bool beyond = more || fraction.find_first_not_of('0', 1) != std::string_view::npos;
  return beyond ? 1 : 0;
}

static_assert(NumberValue::kKeptDigits > 5, "`more` never leaves a whole digit unknown");

// The integer nearest to the value, halves to even; nullopt when the value is 10^5 or more
// away from 0, beyond every 16-bit integer.
std::optional<int64_t> Nearest(const NumberValue& value) {
  if (value.digits.empty() || value.point < 0) return 0;  // less than 0.1 away from 0
  if (value.point > 5) return std::nullopt;
  const std::string_view digits = value.digits;
  const size_t whole_digits = static_cast<size_t>(value.point);
  int64_t whole = 0;
  for (size_t i = 0; i < whole_digits; ++i)
    whole = whole * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  std::string_view fraction =
      digits.size() > whole_digits ? digits.substr(whole_digits) : std::string_view();
  int half = AgainstHalf(fraction, value.more);
  if (half > 0 || (half == 0 && whole % 2 != 0)) ++whole;
  return value.negative ? -whole : whole;
}

bool InSixteenBits(std::optional<int64_t> integer) {
  return integer && *integer >= -32768 && *integer <= 32767;
}

// The significant digits of a whole number, without its trailing zeros, and their count.
NumberValue WholeNumber(uint64_t number) {
  NumberValue value;
  if (number == 0) return value;
  value.digits = std::to_string(number);
  value.point = static_cast<int64_t>(value.digits.size());
  value.digits.erase(value.digits.find_last_not_of('0') + 1);
  return value;
}

}  // namespace

void NumberScanner::CheckTypeMark(unsigned char mark) const {
  if (mark == '%') {
    if (point_or_exponent_ || !InSixteenBits(Nearest(Value()))) throw RunError(kTypeMismatch, "");
  } else if (mark == '&') {
    if (point_or_exponent_) throw RunError(kTypeMismatch, "");
  }
}

bool NumberScanner::Push(unsigned char b) {
  switch (state_) {
    case State::kEnded:
      return false;
    case State::kStart:
      if (b == ' ' || b == '\t' || b == '\n') return true;
      if (b == '&') {
        radix_form_ = true;
        state_ = State::kAfterAmpersand;
        return true;
      }
      state_ = State::kMantissa;
      return PushDecimal(b);
    case State::kAfterAmpersand:
      if (b == 'H' || b == 'h' || b == 'O' || b == 'o') {
        radix_ = (b == 'H' || b == 'h') ? 16 : 8;
        state_ = State::kRadix;
        return true;
      }
      radix_ = 8;
      state_ = State::kRadix;
      [[fallthrough]];
    case State::kRadix: {
      int digit = DigitValue(b, radix_);
      if (digit >= 0) {
        any_digit_ = true;
        if (!radix_huge_) {
          radix_value_ =
              radix_value_ * static_cast<uint64_t>(radix_) + static_cast<uint64_t>(digit);
          radix_huge_ = radix_value_ >= kRadixExactLimit;
        }
        radix_approximation_ = radix_approximation_ * radix_ + digit;
        return true;
      }
      if (b == '!' || b == '#' || b == '%' || b == '&') CheckTypeMark(b);
      state_ = State::kEnded;
      return false;
    }
    default:
      return PushDecimal(b);
  }
}

// One digit of the mantissa (before the point) or of the fraction (after it). Leading zeros
// only move the point; beyond the digits kept, only whether one is not 0 counts (and, before
// the point, how many there are).
void NumberScanner::KeepDigit(unsigned char b) {
  any_digit_ = true;
  const bool fraction = state_ == State::kFraction;
  if (digits_.empty() && b == '0') {
    if (fraction) --scale_;
    return;
  }
  if (digits_.size() < NumberValue::kKeptDigits) {
    digits_.push_back(static_cast<char>(b));
    if (fraction) --scale_;
    return;
  }
  if (!fraction) ++scale_;
  if (b != '0') more_ = true;
}

bool NumberScanner::PushDecimal(unsigned char b) {
  if (IsSkipped(b)) return true;
  switch (state_) {
    case State::kMantissa:
      if ((b == '+' || b == '-') && !signed_ && !any_digit_) {
        signed_ = true;
        negative_ = b == '-';
        return true;
      }
      if (IsDigit(b)) {
        KeepDigit(b);
        return true;
      }
      if (b == '.') {
        state_ = State::kFraction;
        point_or_exponent_ = true;
        return true;
      }
      break;
    case State::kFraction:
      if (IsDigit(b)) {
        KeepDigit(b);
        return true;
      }
      break;
    case State::kExponentSign:
      if ((b == '+' || b == '-') && !exponent_signed_) {
        exponent_signed_ = true;
        exponent_sign_ = b == '-' ? -1 : 1;
        return true;
      }
      [[fallthrough]];
    case State::kExponent:
      if (IsDigit(b)) {
        state_ = State::kExponent;
        // Saturates far beyond any scale the digits of a file can reach, so the sign of the
        // final power of ten is always right.
        if (exponent_ < kExponentLimit) exponent_ = exponent_ * 10 + (b - '0');
        return true;
      }
      break;
    default:
      break;
  }
  if ((state_ == State::kMantissa || state_ == State::kFraction) &&
      (b == 'E' || b == 'e' || b == 'D' || b == 'd')) {
    state_ = State::kExponentSign;
    point_or_exponent_ = true;
    return true;
  }
  if (b == '!' || b == '#' || b == '%' || b == '&') CheckTypeMark(b);
  state_ = State::kEnded;
  return false;
}

// A radix number of 2^59 or more lies far outside every range the system uses; it is held
// to the 17 digits of its nearest double.
NumberValue NumberScanner::RadixValue() const {
  if (!radix_huge_) return WholeNumber(radix_value_);
  NumberValue value;
  if (std::isinf(radix_approximation_)) {
    value.digits = "1";
    value.point = kBeyondEveryDouble;
    return value;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.16e", radix_approximation_);  // d.dddddddddddddddde+XX
  value.digits = std::string(1, text[0]) + std::string(text + 2, 16);
  value.digits.erase(value.digits.find_last_not_of('0') + 1);
  value.point = std::strtoll(text + 19, nullptr, 10) + 1;
  return value;
}

NumberValue NumberScanner::Value() const {
  if (radix_form_) return RadixValue();
  NumberValue value;
  if (digits_.empty()) return value;
  value.negative = negative_;
  value.digits = digits_;
  value.more = more_;
  // Trailing zeros say nothing once no digit follows them.
  if (!more_) value.digits.erase(value.digits.find_last_not_of('0') + 1);
  value.point = static_cast<int64_t>(digits_.size()) + scale_ + exponent_sign_ * exponent_;
  return value;
}

NumberValue TextValue(std::string_view text) {
  NumberScanner scanner;
  for (char c : text)
    if (!scanner.Push(static_cast<unsigned char>(c))) break;
  return scanner.Value();
}

int16_t ToInteger(const NumberValue& value) {
  std::optional<int64_t> nearest = Nearest(value);
  if (!InSixteenBits(nearest)) throw RunError(kOverflow, "");
  return static_cast<int16_t>(*nearest);
}

int16_t ToInteger(double value) {
  double rounded = std::nearbyint(value);  // the default rounding: nearest, halves to even
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) throw RunError(kOverflow, "");
  return static_cast<int16_t>(rounded);
}

}  // namespace usermaint
