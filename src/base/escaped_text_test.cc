#include "base/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace usermaint {
namespace {

using namespace std::string_literals;

TEST(EscapedTextTest, ShowsPrintableUtf8AsItIsAndEscapesEverythingElse) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"USERS.DAT", "USERS.DAT"},
      {"", ""},
      {"a b/c.d~", "a b/c.d~"},
      {"line\nfeed\rreturn\ttab", "line\\nfeed\\rreturn\\ttab"},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"nul\0end"s, "nul\\x00end"},
      {"\x01\x07\x08\x0b\x0c\x1f\x7f", "\\x01\\x07\\x08\\x0B\\x0C\\x1F\\x7F"},
      // Valid UTF-8, of two, three and four bytes, stays.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\xa0", "\xc2\xa0"},  // no-break space, the first printable code point past C1
      // C1 controls, valid UTF-8 that a terminal may obey (U+009B is a CSI): escaped.
      {"\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m"},
      {"\xc2\x80", "\\xC2\\x80"},
      // Bytes that are not part of valid UTF-8, each escaped on its own.
      {"\x80\xff", "\\x80\\xFF"},
      {"\xe9t\xe9", "\\xE9t\\xE9"},                  // Latin-1
      {"\xc3", "\\xC3"},                             // cut short at the end
      {"\xe2\x82", "\\xE2\\x82"},                    // cut short
      {"\xe2\x82x", "\\xE2\\x82x"},                  // cut short by another byte
      {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong '/'
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},           // overlong, three bytes
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapedText(c.bytes), c.shown) << c.shown;
}

TEST(EscapedTextTest, NoByteOfTheResultIsAControlCode) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  std::string shown = EscapedText(every + every);
  for (char c : shown) {
    unsigned char byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 32 && byte != 127 && byte < 128) << static_cast<int>(byte);
  }
}

}  // namespace
}  // namespace usermaint
