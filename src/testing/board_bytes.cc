/*
 * Builds the board's bytes from plain values. Record and BlankBytes start from a string of
 * kRecordBytes blanks and overwrite fields in place through Put and PutLevel, so a field nobody
 * sets stays blank. Text files go through Lines, which LogHeader and BoardConfig::Text share, so
 * their line ends agree.
 */
#include "testing/board_bytes.h"

namespace usermaint::testing {

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

void Put(std::string& record, Span field, std::string_view text) {
  // Padding first makes the replacement exactly as wide as the field, so the record keeps its
  // length and later fields their offsets.
  record.replace(field.offset, field.width, Padded(std::string(text), field.width));
}

void PutLevel(std::string& record, int16_t level) {
  // The unsigned cast makes the shift well defined for negative levels: -32000 becomes 0x8300,
  // stored as 0x00 then 0x83.
  record[at::kSecLevel.offset] = static_cast<char>(static_cast<uint16_t>(level) & 0xFF);
  record[at::kSecLevel.offset + 1] = static_cast<char>(static_cast<uint16_t>(level) >> 8);
}

std::string WithLevel(std::string record, int16_t level) {
  PutLevel(record, level);
  return record;
}

std::string LevelDate(int year, int month, int day) {
  // Seven bits of year, four of month, five of day: 15 March 1995 gives 7680 + 96 + 15 = 0x1E6F,
  // returned as 0x1E, 0x6F.
  unsigned word = static_cast<unsigned>(((year - 1980) << 9) | (month << 5) | day);
  return {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
}

std::string Record(const std::string& name, int16_t level, const std::string& last_on,
                   const std::string& level_date, const MoreFields& more) {
  std::string bytes(kRecordBytes, ' ');
  Put(bytes, at::kName, name);
  Put(bytes, at::kField02, more.field02);
  PutLevel(bytes, level);
  Put(bytes, at::kLevelDate, level_date);
  Put(bytes, at::kField05, more.field05);
  Put(bytes, at::kLastOn, last_on);
  return bytes;
}

std::string BlankBytes() {
  std::string bytes(kRecordBytes, ' ');
  bytes[at::kName.offset] = '\0';
  PutLevel(bytes, -32000);
  Put(bytes, at::kLastOn, "01-01-80 00:00");
  return bytes;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string LogHeader(const std::string& time, const std::string& date) {
  return Lines({"Maintainance run as of " + time + " on " + date, " ",
                "       Users Name                      Sec  Last date on", " "});
}

std::string BoardConfig::Text() const {
  auto path = [this](const std::string& text) { return quote_paths ? "\"" + text + "\"" : text; };
  // The order is the file format. The count is written as set, not taken from `conferences`, so
  // the two can differ.
  std::vector<std::string> items = {std::to_string(conference_count),
                                    std::to_string(max_idle_days),
                                    std::to_string(upper_level),
                                    std::to_string(lower_level),
                                    log_switch,
                                    std::to_string(level_days),
                                    std::to_string(expired_level),
                                    path(user_file)};
  for (const std::string& conference : conferences) items.push_back(path(conference));
  return Lines(items);
}

}  // namespace usermaint::testing
