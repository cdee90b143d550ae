// Fuzzes the reading of "config.dat": the eight header items and the conference paths after
// them, read by the configuration reader from the input as the whole file, and the number
// reading (TextValue, NumberScanner, the integer conversion) on the input directly.
// Whatever the bytes, the reader must give a value or one of its numbered errors, in bounded
// time and memory, with no sanitizer report.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/number_scan.h"
#include "base/run_error.h"
#include "files/config.h"
#include "testing/fake_env.h"
#include "testing/number_double.h"

namespace {

using usermaint::ConfigReader;
using usermaint::RunError;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "config_fuzzer: %s\n", what);
  std::abort();
}

// A text item as the reader gives it: never longer than its limit, and never holding a zero
// byte (dropped) or byte 26 (the end of the file).
void CheckText(const std::string& text) {
  if (text.size() > ConfigReader::kMaxTextItem) Broken("text item longer than the limit");
  if (text.find('\0') != std::string::npos) Broken("zero byte in a text item");
  if (text.find('\x1a') != std::string::npos) Broken("byte 26 in a text item");
}

// The reader's failures are about config.dat, and are one of the errors its reading names.
void CheckReaderError(const RunError& error) {
  if (error.path() != usermaint::kConfigFileName) Broken("reader error without config.dat");
  int n = error.number();
  if (n != usermaint::kOverflow && n != usermaint::kTypeMismatch && n != usermaint::kInputPastEnd)
    Broken("reader error of an unexpected number");
}

void FuzzReader(const std::string& input) {
  usermaint::testing::FakeFileSystem files;
  files.Put(usermaint::kConfigFileName, input);
  std::unique_ptr<ConfigReader> reader = usermaint::OpenConfig(files);
  try {
    usermaint::RunConfig config = usermaint::LoadConfig(*reader);
    CheckText(config.log_switch);
    CheckText(config.user_file);
    // The conference paths, as the conference pass reads them; a count beyond what the input
    // can hold ends in error 62 long before the limit.
    for (int c = 1; c <= config.conference_count && c <= 4096; ++c) CheckText(reader->ReadText());
  } catch (const RunError& error) {
    CheckReaderError(error);
  }
  reader->Close();
  if (files.Get(usermaint::kConfigFileName) != input) Broken("config.dat was changed");
}

// The exact value's form: digits that begin and (unless more follow) end with one that is
// not 0, no more of them than are kept.
void CheckForm(const usermaint::NumberValue& value) {
  const std::string& digits = value.digits;
  if (digits.size() > usermaint::NumberValue::kKeptDigits) Broken("more digits than are kept");
  if (digits.find_first_not_of("0123456789") != std::string::npos) Broken("not a digit");
  if (digits.empty() && (value.more || value.negative)) Broken("zero with a sign or more");
  if (!digits.empty() && digits.front() == '0') Broken("a leading zero");
  if (!digits.empty() && !value.more && digits.back() == '0') Broken("a trailing zero");
}

void FuzzNumbers(std::string_view input) {
  usermaint::NumberValue value;
  try {
    value = usermaint::TextValue(input);
  } catch (const RunError& error) {
    // A type mark that does not fit the number; an error of no file, which its caller names.
    if (error.number() != usermaint::kTypeMismatch || !error.path().empty())
      Broken("TextValue raised an unexpected error");
    return;
  }
  CheckForm(value);
  double real = usermaint::testing::DoubleOf(value);
  if (std::isnan(real)) Broken("TextValue gave NaN");
  // Once the number has ended, further bytes change nothing.
  usermaint::NumberScanner scanner;
  bool reading = true;
  for (char c : input) {
    bool more = scanner.Push(static_cast<unsigned char>(c));
    if (more && !reading) Broken("the scanner took a byte after the number had ended");
    reading = reading && more;
  }
  if (!(scanner.Value() == value)) Broken("bytes after the end of the number changed its value");
  // The integer conversion is decided on the exact value, so it may differ from that of the
  // nearest double only where that double lies within its rounding error of a half.
  const double slack = 1e-9;
  try {
    int16_t integer = usermaint::ToInteger(value);
    if (!(std::fabs(integer - real) <= 0.5 + slack))
      Broken("integer conversion off by more than a half");
  } catch (const RunError& error) {
    if (error.number() != usermaint::kOverflow) Broken("conversion error other than 6");
    if (real < 32767.5 - slack && real > -32768.5 + slack) Broken("overflow raised in range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  FuzzReader(input);
  FuzzNumbers(input);
  return 0;
}
