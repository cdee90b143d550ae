#include "files/config.h"

#include <algorithm>

#include "base/escaped_text.h"
#include "base/number_scan.h"
#include "base/run_error.h"
#include "base/value_text.h"

namespace usermaint {

namespace {
constexpr int kComma = ',', kQuote = '"', kBlank = ' ', kLineFeed = '\n', kCarriageReturn = '\r',
              kEndOfFileMark = 26;
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

ConfigReader::ConfigReader(std::unique_ptr<FileHandle> file, size_t bytes_kept)
    : file_(std::move(file)), bytes_kept_(bytes_kept) {}

int ConfigReader::Peek() {
  if (at_end_) return kEnd;
  if (buffer_position_ == buffer_length_) {
    if (rest_buffered_) {
      at_end_ = true;
      return kEnd;
    }
    buffer_.resize(kReadChunk);
    try {
      buffer_length_ = file_->ReadAt(file_offset_, buffer_.data(), kReadChunk);
    } catch (const RunError& e) {
      throw RunError(e.number(), kConfigFileName);
    }
    file_offset_ += buffer_length_;
    Keep(buffer_.data(), buffer_length_);
    buffer_position_ = 0;
    if (buffer_length_ == 0) {
      at_end_ = true;
      return kEnd;
    }
  }
  int byte = static_cast<unsigned char>(buffer_[buffer_position_]);
  if (byte == kEndOfFileMark) {
    at_end_ = true;  // nothing after byte 26 is read
    return kEnd;
  }
  return byte;
}

void ConfigReader::BufferRest() {
  if (rest_buffered_ || at_end_ || !file_) return;
  std::vector<char> rest(buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_position_),
                         buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_length_));
  std::vector<char> chunk(kReadChunk);
  // Up to the end of the file or its byte 26, after which nothing is read anyway.
  while (std::find(rest.begin(), rest.end(), static_cast<char>(kEndOfFileMark)) == rest.end()) {
    size_t got;
    try {
      got = file_->ReadAt(file_offset_, chunk.data(), chunk.size());
    } catch (const RunError& e) {
      throw RunError(e.number(), kConfigFileName);
    }
    if (got == 0) break;
    file_offset_ += got;
    Keep(chunk.data(), got);
    rest.insert(rest.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  buffer_ = std::move(rest);
  buffer_position_ = 0;
  buffer_length_ = buffer_.size();
  rest_buffered_ = true;
}

void ConfigReader::Keep(const char* bytes, size_t n) {
  bytes_read_.append(bytes, std::min(n, bytes_kept_ - bytes_read_.size()));
}

int ConfigReader::Get() {
  int byte = Peek();
  if (byte != kEnd) ++buffer_position_;
  if (byte == kLineFeed) ++line_feeds_;
  return byte;
}

void ConfigReader::BeginItem() {
  ++items_begun_;
  item_start_ = Position();
  item_line_ = line_feeds_ + 1;
}

std::string ConfigReader::ItemName() const {
  const size_t header = kHeaderItemNames.size();
  const auto item = static_cast<size_t>(items_begun_);
  return "item " + std::to_string(item) + " (" +
         (item <= header ? std::string(kHeaderItemNames[item - 1])
                         : "ConferenceFile " + std::to_string(item - header)) +
         ")";
}

RunError ConfigReader::EndsBeforeItem() const {
  return RunError(kInputPastEnd, kConfigFileName,
                  "config.dat ends before " + ItemName() + ", line " + std::to_string(item_line_));
}

// The number's item up to the blank, comma or carriage return that ends it, as far as the
// bytes kept reach, its first bytes alone when it is long.
RunError ConfigReader::NumberError(const RunError& error) const {
  constexpr size_t kShown = 40;
  std::string reason = "config.dat " + ItemName() + ", line " + std::to_string(item_line_);
  if (item_start_ < bytes_read_.size()) {
    std::string_view text = std::string_view(bytes_read_).substr(item_start_);
    text = text.substr(0, text.find_first_of(" ,\r"));
    while (!text.empty() && text.back() == kLineFeed) text.remove_suffix(1);
    reason += ", holds \"" + EscapedText(text.substr(0, kShown)) + "\"" +
              (text.size() > kShown ? "..." : "");
  }
  return RunError(error.number(), error.path().empty() ? kConfigFileName : error.path(),
                  std::move(reason));
}

void ConfigReader::SkipBlanks() {
  while (Peek() == kBlank) Get();
}

void ConfigReader::ConsumeLineEndAfterCarriageReturn() {
  if (Peek() == kLineFeed) Get();
}

// After a closing quote or the blank that ends an integer: blanks, then a comma or a
// CR LF belong to this item; anything else starts the next one.
void ConfigReader::ConsumeSeparatorAfterClose() {
  SkipBlanks();
  int byte = Peek();
  if (byte == kComma) {
    Get();
  } else if (byte == kCarriageReturn) {
    Get();
    ConsumeLineEndAfterCarriageReturn();
  }
}

// Collects an item that is not in quotes: up to a comma, a carriage return (with the line
// feed after it) or the end of the file, and for an integer up to a blank too, which is
// consumed with the separator after it. Zero bytes are dropped; so is a line feed, which
// ends nothing, with a carriage return right after it.
void ConfigReader::CollectUnquoted(bool blank_ends, const std::function<void(int)>& keep) {
  for (;;) {
    int byte = Peek();
    if (byte == kEnd) return;
    Get();
    if (byte == kComma) return;
    if (byte == kCarriageReturn) {
      ConsumeLineEndAfterCarriageReturn();
      return;
    }
    if (byte == kBlank && blank_ends) {
      ConsumeSeparatorAfterClose();
      return;
    }
    if (byte == kLineFeed) {
      if (Peek() == kCarriageReturn) Get();
      continue;
    }
    if (byte != 0) keep(byte);
  }
}

namespace {
// Forms a text item that is not in quotes as its bytes come: leading tabs are removed (line
// feeds never reach it), and blanks are kept only once a later byte shows they are not
// trailing. Of what stays, the first kMaxTextItem bytes are kept.
class UnquotedText {
 public:
  void Take(int byte) {
    if (text_.empty() && blanks_ == 0 && byte == '\t') return;
    if (byte == kBlank) {
      ++blanks_;
      return;
    }
    Keep(blanks_, kBlank);
    blanks_ = 0;
    Keep(1, static_cast<char>(byte));
  }
  std::string Text() && { return std::move(text_); }

 private:
  void Keep(uint64_t count, char byte) {
    size_t room = ConfigReader::kMaxTextItem - text_.size();
    text_.append(static_cast<size_t>(std::min<uint64_t>(count, room)), byte);
  }

  std::string text_;
  uint64_t blanks_ = 0;  // blanks not yet known to be inside the text
};
}  // namespace

std::string ConfigReader::ReadText() {
  SkipBlanks();
  BeginItem();
  if (Peek() == kEnd) throw EndsBeforeItem();
  if (Peek() != kQuote) {
    UnquotedText item;
    CollectUnquoted(/*blank_ends=*/false, [&item](int byte) { item.Take(byte); });
    return std::move(item).Text();
  }
  Get();
  std::string item;
  for (;;) {
    int byte = Get();
    if (byte == kEnd) return item;
    if (byte == kQuote) break;
    if (byte != 0 && item.size() < kMaxTextItem) item.push_back(static_cast<char>(byte));
  }
  ConsumeSeparatorAfterClose();
  return item;
}

int16_t ConfigReader::ReadInteger() {
  SkipBlanks();
  BeginItem();
  if (Peek() == kEnd) throw EndsBeforeItem();
  NumberScanner number;
  bool reading = true;
  auto feed = [&](int byte) {
    if (!reading) return;
    try {
      reading = number.Push(static_cast<unsigned char>(byte));
    } catch (const RunError& e) {
      throw NumberError(e);
    }
  };
  last_integer_had_digits_ = false;
  CollectUnquoted(/*blank_ends=*/true, feed);
  last_integer_had_digits_ = number.AnyDigit();
  // The number ends where the item ends, as though an end byte followed it.
  try {
    return ToInteger(number.Value());
  } catch (const RunError& e) {
    throw NumberError(e);
  }
}

void ConfigReader::Close() {
  if (!file_) return;
  std::unique_ptr<FileHandle> file = std::move(file_);
  file->Close();
}

std::unique_ptr<ConfigReader> OpenConfig(FileSystem& files, size_t bytes_kept) {
  return std::make_unique<ConfigReader>(files.Open(kConfigFileName, OpenMode::kReadOnly),
                                        bytes_kept);
}

const std::array<ConfigItem, 8> kConfigItems = {{
    {"ConferenceCount", ConfigItemKind::kInteger, &RunConfig::conference_count, nullptr,
     [](const RunConfig& c) {
       if (c.conference_count <= 0) return std::string("no conference file is read");
       if (c.conference_count == 1)
         return std::string("conference file 1 is brought in line with the main user file");
       return "conference files 1 to " + std::to_string(c.conference_count) +
              " are brought in line with the main user file";
     }},
    {"MaxIdleDays", ConfigItemKind::kInteger, &RunConfig::max_idle_days, nullptr,
     [](const RunConfig& c) {
       return "a user idle for more than " + GroupedNumber(c.max_idle_days) + " days is purged";
     }},
    {"UpperLevel", ConfigItemKind::kInteger, &RunConfig::upper_level, nullptr,
     [](const RunConfig& c) {
       return "from level " + std::to_string(c.upper_level) +
              " up the level expiry runs, and a user stays unless demoted";
     }},
    {"LowerLevel", ConfigItemKind::kInteger, &RunConfig::lower_level, nullptr,
     [](const RunConfig& c) {
       return "below level " + std::to_string(c.lower_level) + " (and below " +
              std::to_string(c.upper_level) + ") a user always stays";
     }},
    {"LogSwitch", ConfigItemKind::kText, nullptr, &RunConfig::log_switch,
     [](const RunConfig& c) {
       return std::string(c.log_switch == "T"
                              ? "each purge is logged to maint.log"
                              : "not exactly \"T\": nothing is logged and maint.log is not opened");
     }},
    {"LevelDays", ConfigItemKind::kInteger, &RunConfig::level_days, nullptr,
     [](const RunConfig& c) {
       return "a raised level lasts " + GroupedNumber(c.level_days) +
              " days from the level date in the record";
     }},
    {"ExpiredLevel", ConfigItemKind::kInteger, &RunConfig::expired_level, nullptr,
     [](const RunConfig& c) {
       return "a raised level that has run out becomes " + std::to_string(c.expired_level);
     }},
    {"UserFile", ConfigItemKind::kPath, nullptr, &RunConfig::user_file,
     [](const RunConfig&) { return std::string("the main user file"); }},
}};

void ReadItem(ConfigReader& reader, const ConfigItem& item, RunConfig& config) {
  if (item.kind == ConfigItemKind::kInteger)
    config.*item.integer = reader.ReadInteger();
  else
    config.*item.text = reader.ReadText();
}

RunConfig LoadConfig(ConfigReader& reader) {
  RunConfig config;
  for (const ConfigItem& item : kConfigItems) ReadItem(reader, item, config);
  return config;
}

}  // namespace usermaint
