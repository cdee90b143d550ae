// "config.dat": the run's settings, read item by item.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/run_error.h"

namespace usermaint {

// The eight header items of "config.dat".
struct RunConfig {
  int16_t conference_count = 0;
  int16_t max_idle_days = 0;
  int16_t upper_level = 0;
  int16_t lower_level = 0;
  std::string log_switch;
  int16_t level_days = 0;
  int16_t expired_level = 0;
  std::string user_file;
};

// What an item of "config.dat" holds.
enum class ConfigItemKind {
  kInteger,  // a whole number from -32768 to 32767
  kText,     // a text
  kPath,     // a text that names a file
};

// One of the eight header items, with the member of RunConfig it is read into.
struct ConfigItem {
  const char* name;  // as the manual page and the documents name it
  ConfigItemKind kind;
  int16_t RunConfig::*integer;   // for kInteger
  std::string RunConfig::*text;  // for kText and kPath
  // What the item's value means for a run, in words (as --check shows it).
  std::string (*meaning)(const RunConfig& config);
};

// The eight header items, in the order of the file.
extern const std::array<ConfigItem, 8> kConfigItems;

inline constexpr const char* kConfigFileName = "config.dat";

// The names of the eight header items, in their order in "config.dat".
inline constexpr std::array<const char*, 8> kHeaderItemNames = {
    "ConferenceCount", "MaxIdleDays", "UpperLevel",   "LowerLevel",
    "LogSwitch",       "LevelDays",   "ExpiredLevel", "UserFile"};

// The first lines of the two configuration messages, as operators know them (the doubled
// blanks and the comma before "Please" included): shown by a run and named by --check.
inline constexpr const char* kMissingConfigMessage =
    "No configuration file found.  Please run the TALDORIN";
inline constexpr const char* kCorruptedConfigMessage =
    "Your configuration file is corrupted,  Please run the";
// Their second lines.
inline constexpr const char* kMissingConfigMessageEnd = "program to create a configuration file.";
inline constexpr const char* kCorruptedConfigMessageEnd =
    "TALDORIN program to create a new configuration file";

// Reads the items of a configuration file one at a time. Items are separated by commas or
// CR LF line ends; byte 26 ends the file. Every failure is a RunError naming "config.dat";
// one that the items' bytes meet (62, the file ends before the item; 6 or 13, a number that
// does not fit) carries as its reason the item, counted from 1 as read ("item 9
// (ConferenceFile 1)"), its line and, for a number, its text.
class ConfigReader {
 public:
  // Longest text item kept: of a longer item, the first kMaxTextItem bytes of what it reads
  // as are given and the rest is read and dropped, so no input can make the reader hold
  // more than this. Such a text is still longer than "T" and than any path a file system
  // can open, so every use of it decides as the whole item would; only where it is shown
  // (the "File:" line of a stop) is it cut.
  static constexpr size_t kMaxTextItem = 1 << 20;
  static constexpr size_t kBytesKept = 64 * 1024;

  // `bytes_kept`: how many of the file's first bytes TakeBytesRead gives.
  explicit ConfigReader(std::unique_ptr<FileHandle> file, size_t bytes_kept = kBytesKept);

  int16_t ReadInteger();
  std::string ReadText();
  void Close();

  // Where the next item begins: the offset in the file of the first byte not yet consumed.
  uint64_t Position() const { return file_offset_ - buffer_length_ + buffer_position_; }
  // Whether the integer item read last held a digit: one that held none read as 0.
  bool LastIntegerHadDigits() const { return last_integer_had_digits_; }

  // The first bytes of the file, as the reader read them: what the mistakes people make in
  // the file's bytes are found in, from the one read of the file. Taken once the reading is
  // over. A run keeps its first read's worth, enough for every item of any file a set-up
  // program or an editor writes; the check keeps more.
  std::string TakeBytesRead() { return std::move(bytes_read_); }

  // Which file the configuration is, so that a user file that is "config.dat" itself can
  // be recognised; nullopt once closed.
  std::optional<FileIdentity> Identity() {
    if (!file_) return std::nullopt;
    return file_->Identity();
  }
  // Reads what is left of the file into memory at once, so that the items still to come
  // are read as the file stood before the run changes it as a user file.
  void BufferRest();

 private:
  static constexpr int kEnd = -1;
  int Peek();
  int Get();
  void SkipBlanks();
  void ConsumeSeparatorAfterClose();
  void ConsumeLineEndAfterCarriageReturn();
  void CollectUnquoted(bool blank_ends, const std::function<void(int)>& keep);
  void Keep(const char* bytes, size_t n);
  void BeginItem();
  std::string ItemName() const;
  RunError EndsBeforeItem() const;
  RunError NumberError(const RunError& error) const;

  std::unique_ptr<FileHandle> file_;
  std::vector<char> buffer_;
  size_t buffer_position_ = 0;
  size_t buffer_length_ = 0;
  uint64_t file_offset_ = 0;
  bool at_end_ = false;
  bool rest_buffered_ = false;  // the rest of the file is in the buffer; nothing more is read
  bool last_integer_had_digits_ = false;
  size_t bytes_kept_;
  std::string bytes_read_;
  int64_t line_feeds_ = 0;  // consumed so far
  int items_begun_ = 0;
  uint64_t item_start_ = 0;  // where the item in hand begins, after its leading blanks
  int64_t item_line_ = 1;
};

// Reads one header item into its member of `config`.
void ReadItem(ConfigReader& reader, const ConfigItem& item, RunConfig& config);
// Reads the eight header items in their order. The reader is left open, standing after the
// eighth item.
RunConfig LoadConfig(ConfigReader& reader);
// Opens "config.dat" in the current directory, keeping its first `bytes_kept` bytes as read.
std::unique_ptr<ConfigReader> OpenConfig(FileSystem& files,
                                         size_t bytes_kept = ConfigReader::kBytesKept);

}  // namespace usermaint
