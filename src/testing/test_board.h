// Builders for the bytes of a board (user records, config.dat, log lines) and a harness that
// drives a whole run on a board held in memory. The record offsets are written out here
// rather than taken from the record layout, so that a wrong layout cannot hide itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "context/run_context.h"
#include "files/user_record.h"
#include "run/run_maintenance.h"
#include "testing/fake_env.h"

namespace usermaint::testing {

// `text` cut or filled out with blanks to `width` characters.
std::string Padded(std::string text, size_t width = 80);

// Each line followed by CR LF, as config.dat and the log hold them.
std::string Lines(const std::vector<std::string>& lines);

// The given day at noon.
ClockReading Day(int year, int month, int day);

// The record's 128 bytes.
std::string Bytes(const UserRecord& record);

// Stores a signed 16-bit level at record bytes 47-48, low byte first.
void PutLevel(std::string& record, int16_t level);
std::string WithLevel(std::string record, int16_t level);

// What a built record holds in fields that are otherwise left blank.
struct MoreFields {
  std::string copied_after_name = {};        // record bytes 32-46
  std::string copied_after_date_block = {};  // record bytes 63-86
};

// A 128-byte user record: blanks apart from the name (bytes 1-31), the level (47-48), the
// level date (59-60), the last call (106-119) and `more`. Each text is cut or filled out with
// blanks to its field.
std::string Record(const std::string& name, int16_t level, const std::string& last_on,
                   const std::string& level_date = "  ", const MoreFields& more = {});

// The bytes of a blanked record: byte 0 and 30 blanks as the name, level -32000, last call
// "01-01-80 00:00", blanks elsewhere.
std::string BlankBytes();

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

// A whole run on a board in memory. The files go into `fs` before Run; afterwards the files,
// the screen as the run left it and the run's context are there to be looked at. A fault hook
// set on `fs` before Run may use `ctx`, which exists from the run's start.
class FakeBoard {
 public:
  explicit FakeBoard(ClockReading now) : clock(now) {}

  // Runs once on the files as they are, with a new context.
  RunOutcome Run();
  // Writes config.dat from `config`, then runs once.
  RunOutcome Run(const BoardConfig& config);

  // A row of the screen, 1-based.
  std::string Row(int row) const;
  // The screen holds exactly these rows (1-based) and blanks elsewhere.
  void ExpectScreen(const std::vector<std::pair<int, std::string>>& rows) const;
  void ExpectCursor(int row, int column) const;

  FakeFileSystem fs;
  FixedClock clock;
  NoStopSignal stop;
  std::unique_ptr<RunContext> ctx;
};

}  // namespace usermaint::testing
