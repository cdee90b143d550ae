/*
 * Tests of the helpers that turn bytes into JSON: the UTF-8 check, the hex form, quoted strings
 * appended to a text, paths, names and the time. Hand-written tables pin single cases, while runs
 * over byte values compare the appended strings with what the Json type dumps or snprintf prints.
 * Small helpers build those inputs and take the appended text back out, so one comparison also
 * shows that the text in front was kept.
 */
#include "report/json_forms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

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
    // The trace gives the bytes in hex, as many of them cannot be printed.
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
    // Bytes that are not UTF-8 became a null above, so the dump has no such string to write; an
    // exception here would fail the test.
    object.dump();  // never refused
  }
}

TEST(JsonFormsTest, HexIsLowerCaseTwoDigitsEach) {
  // The length is given because the first byte is a zero, where a plain literal would end. The
  // space keeps the escape before it from taking the A as a further hex digit, and is itself the
  // 20.
  EXPECT_EQ(HexText(std::string("\x00\x0a\xff A", 5)), "000aff2041");
}

std::string JsonStringOf(std::string_view bytes) {
  std::string out = "[";  // something before, which the append keeps
  AppendJsonString(out, bytes);
  // Had the append replaced the text, this would cut off the opening quote and the comparison
  // would fail.
  return out.substr(1);
}

std::string ShownJsonStringOf(std::string_view bytes) {
  std::string out = "[";
  AppendShownJsonString(out, bytes);
  return out.substr(1);
}

std::string AllBytes() {
  std::string bytes;
  // The counter is an int because one of a byte's width would never reach 256 and the loop would
  // not end.
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

TEST(JsonFormsTest, AStringEscapesQuotesBackslashesAndControlBytesOnly) {
  struct {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"USERS.DAT", R"("USERS.DAT")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
      {" ~\x7f", "\" ~\x7f\""},                      // the last of ASCII as it is
      {"\x80\xff\xC3\x28", "\"\x80\xff\xC3\x28\""},  // bytes past ASCII as they are
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\"a\\b\nc\"", R"("\"a\\b\nc\"")"},  // escapes first, between and last
      {"ab\"\"\ncd", R"("ab\"\"\ncd")"},    // escapes side by side
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HexText(c.bytes));
    EXPECT_EQ(JsonStringOf(c.bytes), c.json);
  }
}

TEST(JsonFormsTest, AStringIsWhatTheJsonLibraryDumps) {
  const std::string all = AllBytes();
  const std::string ascii = all.substr(0, 128);
  EXPECT_EQ(JsonStringOf(ascii), Json(ascii).dump());
  for (char byte : ascii) {
    SCOPED_TRACE(static_cast<int>(byte));
    // The view carries its length, so the zero byte counts as a character too.
    EXPECT_EQ(JsonStringOf({&byte, 1}), Json(std::string(1, byte)).dump());
  }
  // Past ASCII every byte stands for itself, valid UTF-8 or not.
  EXPECT_EQ(JsonStringOf(all.substr(128)), "\"" + all.substr(128) + "\"");
}

TEST(JsonFormsTest, AShownStringIsTheJsonOfTheGlyphs) {
  const std::string all = AllBytes();
  EXPECT_EQ(ShownJsonStringOf(all), Json(ShownText(all)).dump());
  for (char byte : all) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(byte)));
    const std::string alone(1, byte);
    EXPECT_EQ(ShownJsonStringOf(alone), Json(ShownText(alone)).dump());
    // The byte stands twice between a quote and a backslash, so its glyph or escape meets both its
    // own kind and another escape.
    const std::string amid = "A\"" + alone + alone + "\\z";
    EXPECT_EQ(ShownJsonStringOf(amid), Json(ShownText(amid)).dump());
  }
  EXPECT_EQ(ShownJsonStringOf(""), R"("")");
}

TEST(JsonFormsTest, AHexStringIsTheHexForm) {
  const std::string all = AllBytes();
  std::string expected;
  // Unsigned, as a negative char would be widened by the call and print as ffffff80 instead of 80.
  for (unsigned char byte : all) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    expected += digits;
  }
  EXPECT_EQ(HexText(all), expected);
  std::string out = "x";
  AppendHexJsonString(out, all);
  EXPECT_EQ(out, "x\"" + expected + "\"");
  EXPECT_EQ(HexText(""), "");
}

TEST(JsonFormsTest, ANameIsItsGlyphsAndItsBytes) {
  Json object;
  // The zero byte shows as a space and stays, being in front; the two spaces at the end leave the
  // shown name but remain in the hex as 2020.
  PutName(object, "name", std::string("\x00ZED\x1b  ", 7));
  EXPECT_EQ(object["name"], " ZED←");
  EXPECT_EQ(object["name_hex"], "005a45441b2020");
}

TEST(JsonFormsTest, TheTimeCarriesItsOffset) {
  // The 99 hundredths are dropped, not rounded up to second 06. The offsets set below change the
  // suffix and leave the clock time as it is.
  ClockReading now{2026, 6, 1, 3, 4, 5, 99};
  EXPECT_EQ(IsoDateTime(now), "2026-06-01T03:04:05+00:00");
  now.utc_offset_minutes = 330;
  EXPECT_EQ(IsoDateTime(now), "2026-06-01T03:04:05+05:30");
  // Division gives -2 hours and -30 minutes, so the sign has to be written once, in front, and the
  // minutes without theirs.
  now.utc_offset_minutes = -150;
  EXPECT_EQ(IsoDateTime(now), "2026-06-01T03:04:05-02:30");
}

}  // namespace
}  // namespace usermaint
