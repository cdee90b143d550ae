/*
 * Checks the user record byte by byte: where its fields lie, how texts and the level are stored,
 * and what a blank record holds. The tests of storing fill a record with one byte, change it, and
 * compare all 128 bytes with the expected ones, so that a write straying outside its field fails
 * like a wrong value inside it. The layout table counts bytes from 1, while the spans it is
 * checked against count from 0.
 */
#include "files/user_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/board_bytes.h"
#include "testing/record_bytes.h"

namespace usermaint {
namespace {

using testing::BlankBytes;
using testing::Bytes;

UserRecord Filled(unsigned char byte) {
  UserRecord record;
  record.bytes.fill(byte);
  return record;
}

// Both positions are inclusive: Field02 at bytes 32 to 46 has offset 31 and width 46 - 32 + 1 =
// 15.
struct FieldCase {
  const char* name;
  FieldSpan span;
  size_t first_byte;  // 1-based position in the record
  size_t last_byte;
};

// The record layout as the board program writes it.
const std::vector<FieldCase> kLayout = {
    {"Name", field::kName, 1, 31},          {"Field02", field::kField02, 32, 46},
    {"SecLevel", field::kSecLevel, 47, 48}, {"Field04", field::kField04, 49, 62},
    {"Field05", field::kField05, 63, 86},   {"Field06", field::kField06, 87, 89},
    {"Field07", field::kField07, 90, 93},   {"Field08", field::kField08, 94, 97},
    {"Field09", field::kField09, 98, 101},  {"Field10", field::kField10, 102, 105},
    {"LastOn", field::kLastOn, 106, 119},   {"Field12", field::kField12, 120, 122},
    {"Field13", field::kField13, 123, 124}, {"Field14", field::kField14, 125, 126},
    {"Field15", field::kField15, 127, 128},
};

TEST(UserRecordLayout, FieldsLieAtTheirBytesAndTileTheRecord) {
  // The offset at which the next field must begin. This needs the table in record order; the last
  // field ends at 126 + 2 = 128, the record's size.
  size_t next = 0;
  for (const FieldCase& c : kLayout) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.span.offset, c.first_byte - 1);
    EXPECT_EQ(c.span.width, c.last_byte - c.first_byte + 1);
    EXPECT_EQ(c.span.offset, next) << "gap or overlap before the field";
    next = c.span.offset + c.span.width;
  }
  EXPECT_EQ(next, kRecordSize);
}

TEST(UserRecordLayout, LevelDateIsPositionsElevenAndTwelveOfField04) {
  // Position 11 counted from 1 is 10 past the field's start: 48 + 10 = 58.
  EXPECT_EQ(field::kLevelDate.offset, field::kField04.offset + 10);
  EXPECT_EQ(field::kLevelDate.width, 2u);
  EXPECT_EQ(field::kLevelDate.offset, 58u);  // record bytes 59-60
}

TEST(UserRecordLayout, NameAndLastOnViewTheirBytes) {
  UserRecord record;
  // Each byte holds its own offset, so a view shifted by even one byte differs.
  for (size_t i = 0; i < kRecordSize; ++i) record.bytes[i] = static_cast<unsigned char>(i);
  std::string all = Bytes(record);
  EXPECT_EQ(record.Name(), all.substr(0, 31));
  EXPECT_EQ(record.LastOn(), all.substr(105, 14));
  EXPECT_EQ(record.Field(field::kField05), all.substr(62, 24));
}

struct SetFieldCase {
  const char* what;
  FieldSpan span;
  std::string text;
  std::string stored;
};

TEST(SetField, CutsAtTheWidthAndFillsWithBlanksWithinTheFieldOnly) {
  const std::vector<SetFieldCase> cases = {
      {"short text is filled", field::kField02, "abc", "abc" + std::string(12, ' ')},
      {"32 characters into Name keep 31", field::kName, std::string(31, 'N') + "Z",
       std::string(31, 'N')},
      {"exact width", field::kLastOn, "12-31-99 23:59", "12-31-99 23:59"},
      {"empty text gives blanks", field::kField05, "", std::string(24, ' ')},
      {"zero bytes are stored as they are", field::kField12, std::string(1, '\0'),
       std::string(1, '\0') + std::string(2, ' ')},
      {"13 blanks into Field04 give 14", field::kField04, std::string(13, ' '),
       std::string(14, ' ')},
  };
  for (const SetFieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    // 0xAB occurs in none of the stored texts, so a byte of the field left unwritten shows, and so
    // does one written outside it.
    UserRecord record = Filled(0xAB);
    SetField(record, c.span, c.text);
    std::string expected = Bytes(Filled(0xAB));
    // The stored text must be exactly as long as the field, or the expected bytes would no longer
    // number 128.
    expected.replace(c.span.offset, c.span.width, c.stored);
    EXPECT_EQ(Bytes(record), expected);
  }
}

struct LevelCase {
  unsigned char low;
  unsigned char high;
  int16_t level;
};

// Bytes 0x00 0x83 make 0x8300, which is 33536 unsigned and 33536 - 65536 = -32000 signed; 300 is
// 0x012C and is stored as 0x2C 0x01. The limits 32767 and -32768 and the value -1 show a sign lost
// or bytes swapped.
TEST(SecLevel, IsSignedSixteenBitsLowByteFirst) {
  const std::vector<LevelCase> cases = {
      {0x00, 0x83, -32000}, {0x0A, 0x00, 10},     {0xFF, 0xFF, -1},
      {0xFF, 0x7F, 32767},  {0x00, 0x80, -32768}, {0x2C, 0x01, 300},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    UserRecord read = Filled(0x55);
    read.bytes[46] = c.low;
    read.bytes[47] = c.high;
    EXPECT_EQ(read.SecLevel(), c.level);

    UserRecord written = Filled(0x55);
    written.SetSecLevel(c.level);
    std::string expected = Bytes(Filled(0x55));
    expected[46] = static_cast<char>(c.low);
    expected[47] = static_cast<char>(c.high);
    EXPECT_EQ(Bytes(written), expected) << "only bytes 47-48 change";
  }
}

TEST(BlankRecord, HoldsExactlyTheBlankBytes) {
  EXPECT_EQ(Bytes(BlankRecord()), BlankBytes());
  EXPECT_EQ(BlankRecord().SecLevel(), -32000);
  // A blanked name is not the empty name of 31 blanks.
  EXPECT_NE(BlankRecord().Name(), std::string(31, ' '));
}

TEST(BlankRecord, StoringItOverwritesEveryByteOfAnyRecord) {
  // NUL, blank and 0x83, the high byte of level -32000, also occur in a blank record, so a byte
  // left unwritten could hide under one of these fills, but not under all of them.
  for (unsigned char fill : {0x00, 0x20, 0x83, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(fill));
    UserRecord record = Filled(fill);
    StoreBlankRecord(record);
    EXPECT_EQ(Bytes(record), BlankBytes());
  }
}

}  // namespace
}  // namespace usermaint
