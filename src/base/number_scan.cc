#include "base/number_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/run_error.h"

namespace usermaint {

namespace {

constexpr size_t kMaxDigits = 800;  // more than a double can tell apart
constexpr int64_t kExponentLimit = 1'000'000'000'000'000;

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

}  // namespace

void NumberScanner::CheckTypeMark(unsigned char mark) const {
  if (mark == '%') {
    double value = Value();
    if (point_or_exponent_ || !(value >= -32768 && value <= 32767))
      throw RunError(kTypeMismatch, "");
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
        radix_value_ = radix_value_ * radix_ + digit;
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
        any_digit_ = true;
        if (digits_.empty() && b == '0') return true;
        if (digits_.size() < kMaxDigits)
          digits_.push_back(static_cast<char>(b));
        else
          ++scale_;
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
        any_digit_ = true;
        if (digits_.empty() && b == '0') {
          --scale_;
        } else if (digits_.size() < kMaxDigits) {
          digits_.push_back(static_cast<char>(b));
          --scale_;
        }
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

double NumberScanner::Value() const {
  if (radix_form_) return radix_value_;
  if (digits_.empty()) return 0;
  int64_t power = scale_ + exponent_sign_ * exponent_;
  // Far past the range of a double either way: infinity or zero, as strtod gives them.
  power = std::clamp<int64_t>(power, -100'000, 100'000);
  std::string text = digits_ + "e" + std::to_string(power);
  double magnitude = std::strtod(text.c_str(), nullptr);
  return negative_ ? -magnitude : magnitude;
}

double TextValue(std::string_view text) {
  NumberScanner scanner;
  for (char c : text)
    if (!scanner.Push(static_cast<unsigned char>(c))) break;
  return scanner.Value();
}

int16_t ToInteger(double value) {
  double rounded = std::nearbyint(value);  // the default rounding: nearest, halves to even
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) throw RunError(kOverflow, "");
  return static_cast<int16_t>(rounded);
}

}  // namespace usermaint
