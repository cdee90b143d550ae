#include "files/user_record.h"

#include <algorithm>
#include <cstring>

namespace usermaint {

LevelDate LevelDateOf(const UserRecord& record) {
  return DecodeLevelDate(record.bytes[field::kLevelDate.offset],
                         record.bytes[field::kLevelDate.offset + 1]);
}

int16_t UserRecord::SecLevel() const {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[field::kSecLevel.offset]) |
                              static_cast<uint16_t>(bytes[field::kSecLevel.offset + 1]) << 8);
}

void UserRecord::SetSecLevel(int16_t level) {
  uint16_t bits = static_cast<uint16_t>(level);
  const char two[2] = {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  SetField(*this, field::kSecLevel, std::string_view(two, 2));
}

void SetField(UserRecord& record, FieldSpan span, std::string_view text) {
  size_t copied = std::min(text.size(), span.width);
  std::memcpy(record.bytes.data() + span.offset, text.data(), copied);
  std::memset(record.bytes.data() + span.offset + copied, ' ', span.width - copied);
}

namespace {
constexpr char kBlanks[] = "                                ";  // 32 blanks

std::string_view Blanks(size_t n) { return std::string_view(kBlanks, n); }

// Each field's blank value stored with SetField.
void StoreBlankFields(UserRecord& record) {
  // A NUL and 31 blanks, cut to the 31 bytes of the name.
  constexpr char kBlankName[] = "\0                               ";
  SetField(record, field::kName, std::string_view(kBlankName, 32));
  SetField(record, field::kField02, Blanks(15));
  record.SetSecLevel(-32000);
  // The blank value of Field04 is 13 blanks, one short of its width; SetField fills
  // out the last byte, so the block is 14 blanks all the same.
  SetField(record, field::kField04, Blanks(13));
  SetField(record, field::kField05, Blanks(24));
  SetField(record, field::kField06, Blanks(3));
  SetField(record, field::kField07, Blanks(4));
  SetField(record, field::kField08, Blanks(4));
  SetField(record, field::kField09, Blanks(4));
  SetField(record, field::kField10, Blanks(4));
  SetField(record, field::kLastOn, "01-01-80 00:00");
  SetField(record, field::kField12, Blanks(3));
  SetField(record, field::kField13, Blanks(2));
  SetField(record, field::kField14, Blanks(2));
  SetField(record, field::kField15, Blanks(2));
}

}  // namespace

const UserRecord& BlankRecord() {
  static const UserRecord blank = [] {
    UserRecord record;
    StoreBlankFields(record);
    return record;
  }();
  return blank;
}

void StoreBlankRecord(UserRecord& record) { record = BlankRecord(); }

}  // namespace usermaint
