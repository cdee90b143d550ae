// The 128-byte user record shared by the main user file and every conference user file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/calendar.h"

namespace usermaint {

constexpr size_t kRecordSize = 128;

// Where a field lies in the record (offset from 0) and how wide it is.
struct FieldSpan {
  size_t offset;
  size_t width;
};

// The fields in their order, back to back, named as the board's record layout names them.
// Only the name, the level, the level date and the last call mean something to usermaint;
// the conference pass copies Field02 and Field05 (and the level and the level date) from a
// user's main record into the conference record; every other byte is kept as it is, and a
// blank record blanks it.
namespace field {
constexpr FieldSpan kName{0, 31};
constexpr FieldSpan kField02{31, 15};  // text, copied to conference records
constexpr FieldSpan kSecLevel{46, 2};  // signed 16-bit, low byte first
constexpr FieldSpan kField04{48, 14};  // holds kLevelDate; its other bytes are kept
constexpr FieldSpan kField05{62, 24};  // text, copied to conference records
constexpr FieldSpan kField06{86, 3};   // kept
constexpr FieldSpan kField07{89, 4};   // kept
constexpr FieldSpan kField08{93, 4};   // kept
constexpr FieldSpan kField09{97, 4};   // kept
constexpr FieldSpan kField10{101, 4};  // kept
constexpr FieldSpan kLastOn{105, 14};  // mm-dd-yy hh:mm
constexpr FieldSpan kField12{119, 3};  // kept
constexpr FieldSpan kField13{122, 2};  // kept
constexpr FieldSpan kField14{124, 2};  // kept
constexpr FieldSpan kField15{126, 2};  // kept
// The packed date from which a raised level counts: bytes 11 and 12 of Field04.
constexpr FieldSpan kLevelDate{58, 2};
}  // namespace field

struct UserRecord {
  std::array<unsigned char, kRecordSize> bytes{};

  std::string_view Field(FieldSpan span) const {
    return {reinterpret_cast<const char*>(bytes.data()) + span.offset, span.width};
  }
  std::string_view Name() const { return Field(field::kName); }
  std::string_view LastOn() const { return Field(field::kLastOn); }
  int16_t SecLevel() const;
  void SetSecLevel(int16_t level);

  bool operator==(const UserRecord&) const = default;
};

// The date the record's raised level counts from: its kLevelDate bytes, decoded.
LevelDate LevelDateOf(const UserRecord& record);

// The name of an empty slot: 31 blanks (a blanked record's name begins with a NUL instead).
inline constexpr std::string_view kEmptyName = "                               ";
static_assert(kEmptyName.size() == field::kName.width);

// Stores a text into a fixed-width field: cut at the width, filled out with blanks.
void SetField(UserRecord& record, FieldSpan span, std::string_view text);

// The record written over a purged or orphaned user: a NUL and 30 blanks as the name, level
// -32000, last call "01-01-80 00:00", blanks everywhere else.
const UserRecord& BlankRecord();

// Overwrites every field of the record with its blank value.
void StoreBlankRecord(UserRecord& record);

}  // namespace usermaint
