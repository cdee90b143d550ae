#include "report/json_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace usermaint {
namespace {

TEST(JsonFormsTest, OnlyValidUtf8IsGivenAsText) {
  struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"USERS.DAT", true},
      {"line\nfeed\rand\x1b[31m escape", true},
      {"caf\xC3\xA9", true},           // two bytes
      {"\xE2\x82\xAC", true},          // three
      {"\xF0\x9F\x98\x80", true},      // four
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xE9", false},                 // a Latin-1 byte alone
      {"\xC3", false},                 // cut short
      {"\xE2\x82", false},             // cut short
      {"\x80", false},                 // a continuation byte first
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xF0\x80\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xF5\x80\x80\x80", false},     // a lead byte no code point has
      {"\xC3\x28", false},             // no continuation
      {std::string("a\0b", 3), true},  // a zero byte is a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HexText(c.bytes));
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    Json object;
    PutPath(object, "file", c.bytes);
    EXPECT_EQ(object["file_hex"], HexText(c.bytes));
    if (c.valid) {
      EXPECT_EQ(object["file"], c.bytes);
    } else {
      EXPECT_TRUE(object["file"].is_null());
    }
    object.dump();  // never refused
  }
}

TEST(JsonFormsTest, HexIsLowerCaseTwoDigitsEach) {
  EXPECT_EQ(HexText(std::string("\x00\x0a\xff A", 5)), "000aff2041");
}

TEST(JsonFormsTest, ANameIsItsGlyphsAndItsBytes) {
  Json object;
  PutName(object, "name", std::string("\x00ZED\x1b  ", 7));
  EXPECT_EQ(object["name"], " ZED←");
  EXPECT_EQ(object["name_hex"], "005a45441b2020");
}

TEST(JsonFormsTest, TheTimeCarriesItsOffset) {
  ClockReading now{2026, 6, 1, 3, 4, 5, 99};
  EXPECT_EQ(IsoDateTime(now), "2026-06-01T03:04:05+00:00");
  now.utc_offset_minutes = 330;
  EXPECT_EQ(IsoDateTime(now), "2026-06-01T03:04:05+05:30");
  now.utc_offset_minutes = -150;
  EXPECT_EQ(IsoDateTime(now), "2026-06-01T03:04:05-02:30");
}

}  // namespace
}  // namespace usermaint
