#include "base/escaped_text.h"

#include <cstddef>
#include <cstdint>

namespace usermaint {

namespace {

// The length of the valid UTF-8 sequence of a printable character at the start of `bytes`,
// or 0 when the first byte does not start one: a sequence cut short, an overlong form, a
// surrogate, a code point past U+10FFFF or a C1 control.
size_t PrintableSequence(std::string_view bytes) {
  auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  size_t length;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code <= 0x9F) return 0;  // a C1 control
  return length;
}

void AppendHex(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace

std::string EscapedText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    unsigned char byte = static_cast<unsigned char>(bytes[0]);
    size_t taken = 1;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 32 && byte < 127) {
      out += static_cast<char>(byte);
    } else if (size_t length = byte >= 0x80 ? PrintableSequence(bytes) : 0; length > 0) {
      out.append(bytes.substr(0, length));
      taken = length;
    } else {
      AppendHex(out, byte);
    }
    bytes.remove_prefix(taken);
  }
  return out;
}

}  // namespace usermaint
