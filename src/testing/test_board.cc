#include "testing/test_board.h"

#include <gtest/gtest.h>

namespace usermaint::testing {
namespace {

// Stores `text` into the field at `offset`, cut at `width` and filled out with blanks.
void Put(std::string& record, size_t offset, size_t width, const std::string& text) {
  record.replace(offset, width, Padded(text, width));
}

}  // namespace

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

ClockReading Day(int year, int month, int day) {
  ClockReading now;
  now.year = year;
  now.month = month;
  now.day = day;
  now.hour = 12;
  return now;
}

std::string Bytes(const UserRecord& record) {
  return {reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size()};
}

void PutLevel(std::string& record, int16_t level) {
  record[46] = static_cast<char>(static_cast<uint16_t>(level) & 0xFF);
  record[47] = static_cast<char>(static_cast<uint16_t>(level) >> 8);
}

std::string WithLevel(std::string record, int16_t level) {
  PutLevel(record, level);
  return record;
}

std::string Record(const std::string& name, int16_t level, const std::string& last_on,
                   const std::string& level_date, const MoreFields& more) {
  std::string bytes(128, ' ');
  Put(bytes, 0, 31, name);
  Put(bytes, 31, 15, more.copied_after_name);
  PutLevel(bytes, level);
  Put(bytes, 58, 2, level_date);
  Put(bytes, 62, 24, more.copied_after_date_block);
  Put(bytes, 105, 14, last_on);
  return bytes;
}

std::string BlankBytes() {
  std::string bytes(128, ' ');
  bytes[0] = '\0';
  bytes[46] = '\x00';
  bytes[47] = '\x83';
  bytes.replace(105, 14, "01-01-80 00:00");
  return bytes;
}

std::string LogHeader(const std::string& time, const std::string& date) {
  return Lines({"Maintainance run as of " + time + " on " + date, " ",
                "       Users Name                      Sec  Last date on", " "});
}

std::string BoardConfig::Text() const {
  auto path = [this](const std::string& text) { return quote_paths ? "\"" + text + "\"" : text; };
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

RunOutcome FakeBoard::Run() {
  ctx = std::make_unique<RunContext>(Env{&fs, &clock, &stop});
  return RunMaintenance(*ctx);
}

RunOutcome FakeBoard::Run(const BoardConfig& config) {
  fs.Put("config.dat", config.Text());
  return Run();
}

std::string FakeBoard::Row(int row) const { return std::string(ctx->screen.Row(row)); }

void FakeBoard::ExpectScreen(const std::vector<std::pair<int, std::string>>& rows) const {
  for (int row = 1; row <= 25; ++row) {
    std::string expected;
    for (const auto& [r, text] : rows)
      if (r == row) expected = text;
    EXPECT_EQ(Row(row), Padded(expected)) << "row " << row;
  }
}

void FakeBoard::ExpectCursor(int row, int column) const {
  EXPECT_EQ(ctx->screen.CursorRow(), row);
  EXPECT_EQ(ctx->screen.CursorColumn(), column);
}

}  // namespace usermaint::testing
