/*
 * Reads and writes fixed-width fields inside the raw bytes of a user record. SetField does the
 * writing, StoreBlankRecord uses it to overwrite a record in place, and BlankRecord hands out one
 * shared blank.
 */
#include "userfile/user_record.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace usermaint {

int16_t UserRecord::SecLevel() const {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[field::kSecLevel.offset]) |
                              static_cast<uint16_t>(bytes[field::kSecLevel.offset + 1]) << 8);
}

void UserRecord::SetSecLevel(int16_t level) {
  uint16_t bits = static_cast<uint16_t>(level);
  // Low byte first, the order SecLevel reads: -32000 is 0x8300, stored as 00 then 83.
  const char two[2] = {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  SetField(*this, field::kSecLevel, std::string_view(two, 2));
}

void SetField(UserRecord& record, FieldSpan span, std::string_view text) {
  // Longer text is cut and shorter text padded, so the next field stays untouched: "AB" in a width
  // of 4 becomes AB and two blanks.
  size_t copied = std::min(text.size(), span.width);
  std::memcpy(record.bytes.data() + span.offset, text.data(), copied);
  std::memset(record.bytes.data() + span.offset + copied, ' ', span.width - copied);
}

void StoreBlankRecord(UserRecord& record) {
  // A NUL and 31 blanks, cut to the 31 bytes of the name.
  SetField(record, field::kName, std::string(1, '\0') + std::string(31, ' '));
  SetField(record, field::kField02, std::string(15, ' '));
  // While both level limits lie above this value, DecideRecord keeps a blanked record instead of
  // purging it again on the next scan.
  record.SetSecLevel(-32000);
  SetField(record, field::kField04, std::string(13, ' '));
  SetField(record, field::kField05, std::string(24, ' '));
  SetField(record, field::kField06, std::string(3, ' '));
  for (FieldSpan span : {field::kField07, field::kField08, field::kField09, field::kField10})
    SetField(record, span, std::string(4, ' '));
  SetField(record, field::kLastOn, "01-01-80 00:00");
  SetField(record, field::kField12, std::string(3, ' '));
  for (FieldSpan span : {field::kField13, field::kField14, field::kField15})
    SetField(record, span, std::string(2, ' '));
}

const UserRecord& BlankRecord() {
  // Built on the first call, then reused.
  static const UserRecord blank = [] {
    UserRecord record;
    StoreBlankRecord(record);
    return record;
  }();
  return blank;
}

}  // namespace usermaint
