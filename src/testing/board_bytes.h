// The bytes of a board, built for tests, fuzzers and benchmarks: user records, the blank
// record, level dates, config.dat and log lines. The record offsets are written out here
// rather than taken from the program's record layout, so that a wrong layout cannot hide
// itself. Needs nothing but the standard library, so the benchmark tools build on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace usermaint::testing {

inline constexpr size_t kRecordBytes = 128;

// Where a field lies in a record (offset from 0) and how wide it is.
struct Span {
  size_t offset;
  size_t width;
};

// The fields of a record, by the names the program gives them.
namespace at {
inline constexpr Span kName{0, 31};
inline constexpr Span kField02{31, 15};  // copied to conference records
inline constexpr Span kSecLevel{46, 2};  // signed 16-bit, low byte first
inline constexpr Span kField04{48, 14};
inline constexpr Span kLevelDate{58, 2};  // bytes 11-12 of Field04
inline constexpr Span kField05{62, 24};   // copied to conference records
inline constexpr Span kField06{86, 3};    // Field06 to Field10 are kept as they are
inline constexpr Span kField07{89, 4};
inline constexpr Span kField08{93, 4};
inline constexpr Span kField09{97, 4};
inline constexpr Span kField10{101, 4};
inline constexpr Span kLastOn{105, 14};  // mm-dd-yy hh:mm
inline constexpr Span kField12{119, 3};  // Field12 to Field15 are kept as they are
inline constexpr Span kField13{122, 2};
inline constexpr Span kField14{124, 2};
inline constexpr Span kField15{126, 2};
}  // namespace at

// What a conference match takes from the main record.
inline constexpr Span kCopiedToConference[] = {at::kField02, at::kSecLevel, at::kLevelDate,
                                               at::kField05};

// `text` cut or filled out with blanks to `width` characters.
std::string Padded(std::string text, size_t width = 80);

// Stores `text` into the field, cut at its width and filled out with blanks.
void Put(std::string& record, Span field, std::string_view text);

// Stores a signed 16-bit level at record bytes 47-48, low byte first.
void PutLevel(std::string& record, int16_t level);
std::string WithLevel(std::string record, int16_t level);

// The two bytes of a level date: the packed date word (years from 1980, month, day), high
// byte first.
std::string LevelDate(int year, int month, int day);

// What a built record holds in fields that are otherwise left blank.
struct MoreFields {
  std::string field02 = {};
  std::string field05 = {};
};

// A 128-byte user record: blanks apart from the name, the level, the last call, the level
// date and `more`. Each text is cut or filled out with blanks to its field.
std::string Record(const std::string& name, int16_t level, const std::string& last_on,
                   const std::string& level_date = "  ", const MoreFields& more = {});

// The bytes of a blanked record: byte 0 and 30 blanks as the name, level -32000, last call
// "01-01-80 00:00", blanks elsewhere.
std::string BlankBytes();

// Each line followed by CR LF, as config.dat and the log hold them.
std::string Lines(const std::vector<std::string>& lines);

// The four lines that start a log block written at the given time and date.
std::string LogHeader(const std::string& time, const std::string& date);

// The items of config.dat: the eight header items, then the conference paths. A purge under
// the defaults takes whoever is more than 30 days idle from level 10 up, and expires levels
// above 100 after 30 days to 5.
struct BoardConfig {
  int conference_count = 0;
  int max_idle_days = 30;
  int upper_level = 100;
  int lower_level = 10;
  std::string log_switch = "T";  // written as it is, so it may carry its own quotes
  int level_days = 30;
  int expired_level = 5;
  std::string user_file = "users.dat";
  std::vector<std::string> conferences = {};
  // Writes the user file and the conference paths in quotes, which keeps blanks, commas and
  // line ends part of them.
  bool quote_paths = false;

  std::string Text() const;
};

}  // namespace usermaint::testing
