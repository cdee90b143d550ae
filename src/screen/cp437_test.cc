/*
 * Checks the glyph lookup against a separate list of code points, then checks that a dumped screen
 * shows the same glyphs. Glyphs are decoded from UTF-8 into code points first, so that they can be
 * counted and compared as numbers. The last test sends bytes through Screen, ScreenDump and
 * DecodeUtf8 and compares the outcome with ExpectedGlyph, including the places where rows end.
 */
#include "screen/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "screen/screen_dump.h"

namespace usermaint {
namespace {

using namespace std::string_literals;

// Decodes UTF-8 strictly; a malformed sequence is a test failure.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte tell how many continuation bytes follow. A stray continuation
    // byte, 0x80 to 0xbf, fits none of the patterns and gives -1.
    int extra = lead < 0x80           ? 0
                : (lead >> 5) == 0x06 ? 1
                : (lead >> 4) == 0x0e ? 2
                : (lead >> 3) == 0x1e ? 3
                                      : -1;
    // This also catches a sequence cut short by the end of the text, which keeps text[i + k] below
    // in range.
    if (extra < 0 || i + extra >= text.size()) {
      ADD_FAILURE() << "malformed UTF-8 at " << i;
      return out;
    }
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for one, two or three
    // continuation bytes. For "☺", bytes E2 98 BA, the code goes from 0x2 to 0x98 to 0x263A.
    char32_t code = extra == 0 ? lead : lead & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) {
        ADD_FAILURE() << "malformed UTF-8 at " << i + k;
        return out;
      }
      code = (code << 6) | (next & 0x3f);
    }
    out.push_back(code);
    i += extra + 1;
  }
  return out;
}

// The code points of the PC character set, bytes 1 to 31 and 127, then 128 to 255.
constexpr char32_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Bytes 32 to 126 are ASCII, so the byte value is already the code point.
char32_t ExpectedGlyph(int byte) {
  if (byte < 32) return kLowGlyphs[byte];
  if (byte == 127) return 0x2302;
  if (byte >= 128) return kHighGlyphs[byte - 128];
  return static_cast<char32_t>(byte);
}

// Covers the codes below 0x20, 0x7f, and the second control range up to 0x9f. The no-break space
// of byte 255, 0xA0, lies just above it and passes.
bool IsControlCode(char32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

TEST(Cp437Test, EveryByteIsOneGlyphOfThePcCharacterSet) {
  for (int byte = 0; byte < 256; ++byte) {
    std::vector<char32_t> glyph = DecodeUtf8(Cp437Glyph(static_cast<unsigned char>(byte)));
    // ASSERT rather than EXPECT: after a failed decode the vector may be empty, and glyph[0] must
    // not be read then.
    ASSERT_EQ(glyph.size(), 1u) << "byte " << byte;
    EXPECT_EQ(glyph[0], ExpectedGlyph(byte)) << "byte " << byte;
  }
}

TEST(Cp437Test, NoByteMapsToAControlCode) {
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    std::vector<char32_t> glyph = DecodeUtf8(Cp437Glyph(static_cast<unsigned char>(byte)));
    for (char32_t code : glyph) EXPECT_FALSE(IsControlCode(code)) << "byte " << byte;
    if (byte != 0 && !glyph.empty()) seen.insert(glyph[0]);
  }
  // Apart from byte 0 (shown blank like byte 32), every byte has a glyph of its own.
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437Test, SomeKnownGlyphs) {
  EXPECT_EQ(Cp437Glyph(0), " ");
  EXPECT_EQ(Cp437Glyph(1), "☺");
  EXPECT_EQ(Cp437Glyph(7), "•");
  EXPECT_EQ(Cp437Glyph(27), "←");
  EXPECT_EQ(Cp437Glyph('A'), "A");
  EXPECT_EQ(Cp437Glyph(127), "⌂");
  EXPECT_EQ(Cp437Glyph(0x80), "Ç");
  EXPECT_EQ(Cp437Glyph(0xB0), "░");
  EXPECT_EQ(Cp437Glyph(0xC9), "╔");
  EXPECT_EQ(Cp437Glyph(0xDB), "█");
  EXPECT_EQ(Cp437Glyph(0xE1), "ß");
  EXPECT_EQ(Cp437Glyph(0xFE), "■");
  EXPECT_EQ(Cp437Glyph(0xFF), "\u00a0");
}

// The dump shows each cell by the glyph table.
TEST(Cp437Test, ScreenDumpShowsEveryStoredByteAsItsGlyph) {
  Screen screen;
  screen.Locate(1, 1);
  std::string shown;
  // Ten bytes are skipped, which leaves 245 to store: three full rows and five cells of a fourth.
  for (int b = 1; b < 256; ++b) {
    // The screen carries out its control bytes; all others are stored as cells.
    if (b == 7 || b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || (b >= 28 && b <= 31))
      continue;
    shown.push_back(static_cast<char>(b));
  }
  // The text is longer than a row, but the cursor is in column 1, so the fit rule does not move it
  // and it simply wraps at column 80.
  screen.PrintText(shown);
  std::string dump = ScreenDump(screen);
  std::vector<char32_t> codes = DecodeUtf8(dump);
  std::vector<char32_t> expected;
  for (size_t i = 0; i < shown.size(); ++i) {
    // Line feeds are expected before indexes 80, 160 and 240. The rows end in bytes 90, 170, 250
    // and 255, none of which the dump trims as blank, so every stored byte is expected back.
    if (i > 0 && i % 80 == 0) expected.push_back('\n');
    expected.push_back(ExpectedGlyph(static_cast<unsigned char>(shown[i])));
  }
  expected.push_back('\n');
  EXPECT_EQ(codes, expected);
}

}  // namespace
}  // namespace usermaint
