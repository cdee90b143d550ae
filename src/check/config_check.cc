/*
 * Checks config.dat and the files it names, and collects display lines, findings and error numbers
 * for a caller to show. The checker reads the header items and then the conference paths in one
 * pass, closes the reader, and hands the bytes it read to a second pass that parses them again
 * from memory. That second pass records where each item lies, so that mistakes in the bytes can be
 * told by item and line. Warnings about settings and checks of the paths follow only when the
 * header items could all be read. The same byte findings can also be had alone, as one-line
 * warnings.
 */
#include "check/config_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "base/escaped_text.h"
#include "base/run_error.h"
#include "base/value_text.h"
#include "files/maint_log.h"
#include "files/record_file.h"
#include "files/user_record.h"

namespace usermaint {

std::string QuotedText(std::string_view text) { return "\"" + EscapedText(text) + "\""; }

std::string Number(int64_t n) { return std::to_string(n); }

std::string ErrorText(int number) {
  return "error " + std::to_string(number) + " (" + std::string(ErrorDescription(number)) + ")";
}

namespace {

// The value starts in column 18, or one blank after a name too long for that: "UserFile" (8
// characters) is padded to 17, "ConferenceFile 12" (17 characters) to 18.
std::string ItemLine(std::string_view name, const std::string& value, const std::string& meaning) {
  std::string line(name);
  line.resize(std::max<size_t>(line.size() + 1, 17), ' ');
  return line + value + ": " + meaning;
}

std::string Records(int64_t n) { return GroupedNumber(n) + (n == 1 ? " record" : " records"); }

// The details are left empty; a check that has more to tell adds them to the finding before
// storing it.
Finding Warning(std::string id, std::string text) {
  return {std::move(id), FindingStatus::kWarning, std::move(text), {}};
}

// Every item by its name, with its value and what it means for a run.
std::vector<std::string> ItemLines(const RunConfig& c) {
  // Each item's meaning is asked for, even after a read that stopped early, when the later items
  // still hold what RunConfig started with. Such a caller shows only the lines of the items that
  // were read.
  std::vector<std::string> lines;
  for (const ConfigItem& item : kConfigItems)
    lines.push_back(ItemLine(
        item.name,
        item.kind == ConfigItemKind::kInteger ? Number(c.*item.integer) : QuotedText(c.*item.text),
        item.meaning(c)));
  return lines;
}

// Strips blanks and tabs at both ends and turns ASCII letters to capitals, so " yes\t" becomes
// "YES". A text of blanks alone gives an empty word. The overload further down, for item spans, is
// a different operation.
std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  std::string word(text.substr(first, last - first + 1));
  std::transform(word.begin(), word.end(), word.begin(), [](char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  });
  return word;
}

// A switch that is not "T" but reads as meant to turn the log on.
bool LooksMeantToLog(const std::string& log_switch) {
  // The exact "T" is what Run() takes as logging on, so it is ruled out before trimming; "t" or "
  // T" would otherwise be indistinguishable from it.
  if (log_switch == "T") return false;
  std::string word = Trimmed(log_switch);
  return word == "T" || word == "TRUE" || word == "Y" || word == "YES" || word == "ON";
}

// The conditions are independent, so one configuration can give several warnings, in this order.
// They rest on the values alone, which is why Run() calls this only once all header items are
// read.
std::vector<Finding> SettingWarnings(const RunConfig& c) {
  std::vector<Finding> warnings;
  // The two wordings part at zero: a call today is 0 idle days, which is above a limit of -1 but
  // not above a limit of 0.
  if (c.max_idle_days < 1)
    warnings.push_back(Warning("max-idle-below-1",
                               "MaxIdleDays " + Number(c.max_idle_days) + " is below 1: " +
                                   (c.max_idle_days < 0 ? "even a user who called today is purged"
                                                        : "every user whose last call was before "
                                                          "today is purged")));
  if (c.lower_level > c.upper_level)
    warnings.push_back(Warning("lower-above-upper",
                               "LowerLevel " + Number(c.lower_level) + " is above UpperLevel " +
                                   Number(c.upper_level) +
                                   ": only NEWUSER placeholders and users just demoted can be "
                                   "purged"));
  // Equal levels warn here, unlike in the comparison of LowerLevel and UpperLevel above: a user
  // demoted to a level equal to UpperLevel still comes under the expiry on the next run.
  if (c.expired_level >= c.upper_level)
    warnings.push_back(
        Warning("expired-not-below-upper",
                "ExpiredLevel " + Number(c.expired_level) + " is not below UpperLevel " +
                    Number(c.upper_level) +
                    ": a demoted user goes through the level expiry again on every run"));
  if (LooksMeantToLog(c.log_switch))
    warnings.push_back(Warning("log-switch-not-t", "LogSwitch " + QuotedText(c.log_switch) +
                                                       " is not exactly \"T\": nothing is logged"));
  // The loops over conference files count from 1 up to this number, so a negative count gives no
  // pass, just as 0 does.
  if (c.conference_count < 0)
    warnings.push_back(Warning("negative-count", "ConferenceCount " + Number(c.conference_count) +
                                                     " is negative: no conference file is read"));
  return warnings;
}

// Where one item lies in config.dat: from its first byte after the blanks the reader skips
// to the first byte of the next item, and what the reader made of it.
struct ItemSpan {
  std::string name;       // "item 2 (MaxIdleDays)", "ConferenceFile 1"
  std::string path_role;  // for a path: "UserFile", "ConferenceFile 1"
  bool integer = false;
  uint64_t start = 0;
  // Exclusive, and past the separator that ended the item; ItemBytes() takes the separator off
  // again.
  uint64_t end = 0;
  // Stays false for an item kept after a read error. The checks of single items skip those, since
  // value and had_digits were never filled in.
  bool read = false;        // read without an error
  bool had_digits = false;  // an integer item: it held a digit
  std::string value;        // a text item: what it reads as
};

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The mistakes people make in config.dat's bytes, found in the items as the reader took them.
class BytesCheck {
 public:
  // The spans are offsets into these same bytes, so the two must come from one parse of one
  // string.
  BytesCheck(std::string bytes, std::vector<ItemSpan> items)
      : bytes_(std::move(bytes)), items_(std::move(items)) {}

  // Findings about the whole file come first, then those about items, grouped by kind of mistake
  // and not by item. One item can appear in several groups.
  std::vector<Finding> Findings() const {
    std::vector<Finding> findings;
    ByteOrderMark(findings);
    LineFeedsAlone(findings);
    for (size_t i = 0; i < items_.size(); ++i) SplitItem(i, findings);
    for (const ItemSpan& item : items_) ItemOutOfPlace(item, findings);
    for (const ItemSpan& item : items_) BlanksAfterPath(item, findings);
    return findings;
  }

 private:
  // The bytes of an item, without the separator after it.
  std::string_view ItemBytes(const ItemSpan& item) const {
    // An empty last item can start at the end of the bytes. The test also keeps substr() from
    // throwing on a start beyond them.
    if (item.start >= bytes_.size()) return {};
    std::string_view bytes = std::string_view(bytes_).substr(
        item.start, std::min<uint64_t>(item.end, bytes_.size()) - item.start);
    // Takes off the whole run of commas, blanks and line ends, so "30 \r\n" gives "30". Blanks
    // that belong to an unquoted text go too, so a check that cares about them has to look at the
    // item's value instead. Tabs stay.
    while (!bytes.empty() &&
           (bytes.back() == ',' || bytes.back() == ' ' || IsLineEnd(bytes.back())))
      bytes.remove_suffix(1);
    return bytes;
  }

  // Long items are cut to 100 bytes before escaping; the count in parentheses is that of the whole
  // item.
  static std::string Shown(std::string_view bytes) {
    constexpr size_t kShown = 100;
    if (bytes.size() <= kShown) return QuotedText(bytes);
    return QuotedText(bytes.substr(0, kShown)) + "... (" +
           GroupedNumber(static_cast<int64_t>(bytes.size())) + " bytes)";
  }

  // Adds the consequence for item 1 only if the reader got through it; otherwise the clause is
  // left out and the sentence still reads whole.
  std::string FirstItemReads() const {
    if (items_.empty() || !items_[0].read) return "";
    return ", which then holds no number and reads as 0: no conference file is brought in line";
  }

  void ByteOrderMark(std::vector<Finding>& findings) const {
    std::string_view bytes = bytes_;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      findings.push_back(Warning("byte-order-mark",
                                 "config.dat begins with a UTF-8 byte-order mark (bytes EF BB BF), "
                                 "which the reader takes as part of item 1 (ConferenceCount)" +
                                     FirstItemReads() +
                                     "; save config.dat as plain text, without the mark"));
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
      findings.push_back(Warning(
          "byte-order-mark",
          std::string("config.dat is saved in UTF-16 (it begins with bytes ") +
              (bytes[0] == '\xFF' ? "FF FE" : "FE FF") +
              "): the reader drops its zero bytes and takes the byte-order mark as part of item "
              "1 (ConferenceCount)" +
              FirstItemReads() + "; save config.dat as plain text"));
    }
  }

  // The line (from 1) that the byte at `offset` lies on, counting every line feed.
  int64_t LineAt(uint64_t offset) const {
    return 1 + std::count(bytes_.begin(),
                          bytes_.begin() + static_cast<std::ptrdiff_t>(
                                               std::min<uint64_t>(offset, bytes_.size())),
                          '\n');
  }

  void LineFeedsAlone(std::vector<Finding>& findings) const {
    // Looks no further than the last item found: line feeds after it split nothing the reader
    // took, and a file with no items gives no finding.
    uint64_t end = items_.empty() ? 0 : std::min<uint64_t>(items_.back().end, bytes_.size());
    int64_t alone = 0;
    for (uint64_t i = 0; i < end; ++i) {
      if (bytes_[i] != '\n') continue;
      // The zero bytes the reader drops (of a file in UTF-16) stand between nothing.
      uint64_t before = i;
      while (before > 0 && bytes_[before - 1] == '\0') --before;
      // A line feed with nothing before it is alone too. In "5\n30\r\n" one of the two line feeds
      // counts, the first.
      if (before == 0 || bytes_[before - 1] != '\r') ++alone;
    }
    if (alone == 0) return;
    Finding finding = Warning(
        "line-feeds-alone",
        "config.dat ends " + GroupedNumber(alone) + (alone == 1 ? " line" : " lines") +
            " with a line feed alone, which ends no item, so the reader takes other items than "
            "its lines; save config.dat with CR LF line ends");
    // Names the items that swallowed a line break. ItemBytes() has removed the line ends after an
    // item, so a line feed still found lies inside it.
    for (const ItemSpan& item : items_) {
      std::string_view bytes = ItemBytes(item);
      if (bytes.find('\n') == std::string_view::npos) continue;
      // The bytes hold at least the line feed just found, so size() - 1 cannot wrap, and it gives
      // the item's last byte.
      finding.details.push_back(item.name + " takes lines " + Number(LineAt(item.start)) + " to " +
                                Number(LineAt(item.start + bytes.size() - 1)) + ": " +
                                Shown(bytes));
    }
    // awk and cat alone, on any system; config.dat is written over in place, so that it keeps
    // its owner and mode (the owner a run as root may take the identity of).
    finding.details.push_back(
        R"(fix: awk '{sub(/\r$/,"");printf "%s\r\n",$0}' config.dat >config.new)");
    finding.details.push_back("then: cat config.new >config.dat && rm config.new");
    findings.push_back(std::move(finding));
  }

  // Tests for the same marks as ByteOrderMark(), so that ItemOutOfPlace() does not report item 1 a
  // second time for the same cause. A mark added to one belongs in the other.
  bool HasByteOrderMark() const {
    std::string_view bytes = bytes_;
    return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
           bytes.starts_with("\xFE\xFF");
  }

  // An integer item ended by a blank with more on its line: the rest of the line is taken as
  // the next item, and every item after it moves by one.
  void SplitItem(size_t i, std::vector<Finding>& findings) const {
    // The byte just before the item's end is the one the reader stopped after. For "30 60\r\n" the
    // item ends at offset 3, byte 2 is a blank and the rest is "60". The test for an end of 0 must
    // come before the subtraction, and without a following item there is none to name.
    const ItemSpan& item = items_[i];
    if (!item.read || !item.integer || i + 1 >= items_.size() || item.end == 0 ||
        item.end > bytes_.size() || bytes_[item.end - 1] != ' ')
      return;
    std::string_view rest = std::string_view(bytes_).substr(item.end);
    // Cut at the next separator. A blank directly before the line end leaves nothing here and
    // gives no warning, since no further item was made of it.
    rest = rest.substr(0, rest.find_first_of(",\r\n"));
    if (rest.empty()) return;
    findings.push_back(Warning(
        "split-item", item.name + " " + Shown(ItemBytes(item)) + " is followed on its line by " +
                          Shown(rest) + ", which the reader takes as " + items_[i + 1].name +
                          ": every item after it moves by one"));
  }

  // An optional sign, then digits and points with at least one digit: "-5" and "1.5" pass, "-",
  // "." and "12A" do not.
  static bool PlainNumber(std::string_view text) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    bool digit = false;
    for (; i < text.size(); ++i) {
      if (IsDigit(text[i])) {
        digit = true;
      } else if (text[i] != '.') {
        return false;
      }
    }
    return digit;
  }

  void ItemOutOfPlace(const ItemSpan& item, std::vector<Finding>& findings) const {
    if (!item.read) return;
    std::string_view bytes = ItemBytes(item);
    if (item.integer) {
      // An integer item with a digit in it passes, whatever else it holds. The first item is known
      // by its address, so the caller has to pass the element of items_ itself and not a copy.
      if (item.had_digits || (&item == &items_.front() && HasByteOrderMark())) return;
      // Letters suggest that a text slid into a number's place, as when an item above is missing;
      // without letters the item is merely empty or stray signs.
      if (std::any_of(bytes.begin(), bytes.end(), IsLetter)) {
        findings.push_back(Warning(
            "text-for-number", item.name + " holds " + Shown(bytes) +
                                   ", a text where a number is expected: it reads as 0; an item "
                                   "above it may be missing, or split by a blank or a comma"));
      } else {
        findings.push_back(Warning(
            "no-number", item.name + " holds no number (" + Shown(bytes) + "): it reads as 0"));
      }
      return;
    }
    // Quotes show that a number was meant as text, so "123" in quotes passes while a bare 123 is
    // reported.
    bool quoted = !bytes.empty() && bytes[0] == '"';
    if (!quoted && PlainNumber(item.value))
      findings.push_back(Warning("text-for-number",
                                 item.name + " holds " + QuotedText(item.value) +
                                     ", a number where a text is expected: an item above it may be "
                                     "missing, or split by a blank or a comma"));
  }

  void BlanksAfterPath(const ItemSpan& item, std::vector<Finding>& findings) const {
    if (!item.read || item.path_role.empty()) return;
    std::string_view bytes = ItemBytes(item);
    bool quoted = !bytes.empty() && bytes[0] == '"';
    if (quoted || item.value.empty()) return;
    // Taken from the value the reader made, because ItemBytes() strips trailing blanks and would
    // hide them. The value was found non-empty above, as back() needs.
    char last = item.value.back();
    if (last != ' ' && last != '\t') return;
    findings.push_back(Warning(
        "blanks-after-path",
        item.path_role + " " + QuotedText(item.value) +
            " ends in blanks or tabs that the run keeps as part of the path, so it opens (or "
            "creates) a file of that name; remove them, or put the path in double quotes if "
            "they are meant"));
  }

  std::string bytes_;
  std::vector<ItemSpan> items_;
};

// The bytes of config.dat the check looks at for the mistakes people make in it: enough for
// every item of any file a set-up program or an editor writes, and more than a run keeps.
constexpr size_t kBytesLookedAt = 1 << 20;

// config.dat's bytes as a file, for reading its items once more from memory.
class BytesInMemory : public FileHandle {
 public:
  // Holds its own copy of the bytes. Reads are served from it and calls that would change the file
  // throw, so parsing again cannot touch config.dat.
  explicit BytesInMemory(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    // Returning 0 tells the end of the file. It also keeps copy() from throwing on an offset
    // beyond the string; a read that crosses the end comes back short.
    if (offset >= bytes_.size()) return 0;
    return bytes_.copy(buffer, n, static_cast<size_t>(offset));
  }
  void WriteAt(uint64_t, const char*, size_t) override {
    throw RunError(kPermissionDenied, kConfigFileName);
  }
  uint64_t WriteLimit() override { return bytes_.size(); }
  void Append(const char*, size_t) override { throw RunError(kPermissionDenied, kConfigFileName); }
  void Truncate(uint64_t) override { throw RunError(kPermissionDenied, kConfigFileName); }
  void Sync() override {}
  void SyncData() override {}
  void Close() override {}
  FileIdentity Identity() override { return {}; }
  bool Created() override { return false; }
  FileOwnership Ownership() override { return {}; }
  std::optional<FileStamp> Stamp() override { return FileStamp{.size = bytes_.size()}; }
  FileLockResult Lock(LockUse, unsigned) override { return {.taken = true, .holder = {}}; }
  void Unlock() override {}
  void RestrictToOwner() override { throw RunError(kPermissionDenied, kConfigFileName); }

 private:
  std::string bytes_;
};

// The spans, each from where the item's own bytes begin: after the blanks the reader skips.
std::vector<ItemSpan> Trimmed(std::vector<ItemSpan> spans, const std::string& bytes) {
  // The reader's position before an item still lies ahead of the blanks it will skip. An item of
  // blanks alone ends up with start equal to end, which reads as no bytes.
  for (ItemSpan& span : spans) {
    while (span.start < span.end && span.start < bytes.size() && bytes[span.start] == ' ')
      ++span.start;
  }
  return spans;
}

// Where each item lies in the bytes, read as a run reads them: the eight header items, then
// ConferenceCount paths, up to the first item that cannot be read. An item that fails but for
// the end of the file is kept, unread, up to where the reader stopped in it.
std::vector<ItemSpan> ItemSpans(const std::string& bytes) {
  ConfigReader reader(std::make_unique<BytesInMemory>(bytes), bytes.size());
  std::vector<ItemSpan> spans;
  // Filled while reading, because the count of conference paths and the values of the text items
  // are taken from it below.
  RunConfig config;
  // Runs one read between two positions and stores its span; returns whether the read succeeded.
  // Running out of input stores no span, any other RunError stores one with read left false.
  auto read = [&](std::string name, bool integer, const std::function<void()>& item) {
    ItemSpan span;
    span.name = std::move(name);
    span.integer = integer;
    span.start = reader.Position();
    try {
      item();
    } catch (const RunError& e) {
      span.end = reader.Position();
      if (e.number() != kInputPastEnd) spans.push_back(std::move(span));
      return false;
    }
    span.end = reader.Position();
    span.read = true;
    if (integer) span.had_digits = reader.LastIntegerHadDigits();
    spans.push_back(std::move(span));
    return true;
  };
  for (size_t i = 0; i < kConfigItems.size(); ++i) {
    const ConfigItem& item = kConfigItems[i];
    // Items have no markers of their own, so after a failed one the place of the next is unknown
    // and the walk ends here.
    if (!read("item " + Number(static_cast<int64_t>(i + 1)) + " (" + item.name + ")",
              item.kind == ConfigItemKind::kInteger, [&] { ReadItem(reader, item, config); }))
      return Trimmed(std::move(spans), bytes);
    // The read above succeeded, so the last span is this item's.
    if (item.kind != ConfigItemKind::kInteger) spans.back().value = config.*item.text;
    if (item.kind == ConfigItemKind::kPath) spans.back().path_role = item.name;
  }
  for (int c = 1; c <= config.conference_count; ++c) {
    std::string path;
    if (!read("ConferenceFile " + Number(c), false, [&] { path = reader.ReadText(); })) {
      // A path that fails leaves no span, unlike a header item. At the end of the input none was
      // stored and the last span is an earlier item's, so the name is compared before anything is
      // removed.
      if (spans.back().name == "ConferenceFile " + Number(c)) spans.pop_back();
      break;
    }
    spans.back().value = path;
    spans.back().path_role = spans.back().name;
  }
  return Trimmed(std::move(spans), bytes);
}

// Which file a path names, or would name once made, for telling two paths to one file.
std::optional<std::string> FileKey(const PathFacts& facts) {
  // Without a key a path is never matched to another. The prefixes keep the two kinds apart:
  // device 8, inode 42 gives "file 8:42", while a missing file goes by the place it would be made,
  // so two missing paths to one place still match.
  if (facts.lookup_error) return std::nullopt;
  if (facts.exists)
    return "file " + std::to_string(facts.identity.device) + ":" +
           std::to_string(facts.identity.inode);
  if (facts.created_at.empty()) return std::nullopt;
  return "new " + facts.created_at;
}

// Good for one Run(): the result is moved out at each return. The file system is held by reference
// and has to outlive the checker.
class Checker {
 public:
  explicit Checker(FileSystem& files) : files_(files) {}

  ConfigCheck Run() {
    std::unique_ptr<ConfigReader> reader;
    try {
      reader = OpenConfig(files_, kBytesLookedAt);
    } catch (const RunError& e) {
      Line(e.number() == kFileNotFound ? "config.dat: missing"
                                       : "config.dat: " + ErrorText(e.number()));
      // Nothing can be said of items or paths without the file, so the result holds this one line
      // and the error number.
      result_.config_error = e.number();
      return std::move(result_);
    }
    RunConfig& config = result_.config;
    for (size_t i = 0; i < kConfigItems.size(); ++i) {
      const ConfigItem& item = kConfigItems[i];
      const std::string name =
          "item " + Number(static_cast<int64_t>(i + 1)) + " (" + item.name + ")";
      try {
        ReadItem(*reader, item, config);
      } catch (const RunError& e) {
        std::vector<std::string> shown = ItemLines(config);
        // Only the items before the failing one: if item 3 fails, i is 2 and the lines of items 1
        // and 2 are shown.
        for (size_t j = 0; j < i; ++j) Line(shown[j]);
        if (e.number() == kInputPastEnd) {
          Line("config.dat ends before " + name);
        } else {
          Line("config.dat " + name + ": " + ErrorText(e.number()));
        }
        result_.config_error = e.number();
        // Counted from 1, as in the text of the line.
        result_.config_error_item = static_cast<int>(i + 1);
        reader->Close();
        // The bytes read so far often explain the failure, so they are checked even here. Settings
        // and paths are not, as the items not read have no values from the file.
        AddFindings(ConfigBytesFindings(reader->TakeBytesRead()));
        return std::move(result_);
      }
    }
    for (const std::string& line : ItemLines(config)) Line(line);
    // The paths lie right after the header items and the reader only moves forward, so they are
    // read before it is closed. This also brings their bytes into the findings below.
    ReadPaths(*reader);
    reader->Close();
    AddFindings(ConfigBytesFindings(reader->TakeBytesRead()));
    for (Finding& warning : SettingWarnings(config)) result_.findings.push_back(std::move(warning));

    logging_ = config.log_switch == "T";
    // Both keys have to be known before the first CheckPath(), which compares each user file with
    // them.
    config_key_ = FileKey(files_.Inspect(kConfigFileName));
    log_key_ = FileKey(files_.Inspect(kLogFileName));
    // Conference number 0 marks a file that belongs to no conference.
    if (logging_) CheckPath("Log", 0, kLogFileName, /*user_file=*/false);
    CheckPath("UserFile", 0, config.user_file, true);
    for (size_t i = 0; i < result_.conference_paths.size(); ++i)
      CheckPath("ConferenceFile " + Number(static_cast<int64_t>(i + 1)), static_cast<int>(i + 1),
                result_.conference_paths[i], true);
    // Told after the paths that were read, and numbered as the next: with two paths read, the
    // failing one is ConferenceFile 3.
    if (result_.path_read_error)
      Line("config.dat ConferenceFile " +
           Number(static_cast<int64_t>(result_.conference_paths.size() + 1)) + ": " +
           ErrorText(result_.path_read_error));
    return std::move(result_);
  }

 private:
  void Line(std::string line) { result_.lines.push_back(std::move(line)); }

  void AddFindings(std::vector<Finding> findings) {
    for (Finding& finding : findings) result_.findings.push_back(std::move(finding));
  }

  // The conference paths, as the conference pass reads them.
  void ReadPaths(ConfigReader& reader) {
    const RunConfig& config = result_.config;
    for (int c = 1; c <= config.conference_count; ++c) {
      try {
        result_.conference_paths.push_back(reader.ReadText());
      } catch (const RunError& e) {
        // Fewer paths than ConferenceCount is no error here: a count of 5 with three paths gives
        // three lines and leaves path_read_error alone. Other errors are kept for Run() to show.
        // Either way reading stops.
        if (e.number() != kInputPastEnd) result_.path_read_error = e.number();
        return;
      }
      Line(ItemLine("ConferenceFile " + Number(c), QuotedText(result_.conference_paths.back()),
                    "conference user file " + Number(c)));
    }
  }

  void CheckPath(const std::string& role, int conference, const std::string& path, bool user_file) {
    PathCheck check{
        .role = role, .conference = conference, .path = path, .facts = files_.Inspect(path)};
    const PathFacts& facts = check.facts;
    std::string head = role + " " + QuotedText(path) + ": ";
    // A failed lookup is tested first, as it leaves the other facts without meaning. An error in
    // creating the file matters only while the file is missing.
    if (facts.lookup_error || (!facts.exists && facts.create_error)) {
      check.error = facts.lookup_error ? facts.lookup_error : facts.create_error;
      check.line = head + ErrorText(check.error) +
                   (!facts.unsafe_through.empty()
                        ? ", it passes through " + QuotedText(facts.unsafe_through) +
                              ", which others can change"
                    : facts.lookup_error ? ""
                                         : ", it cannot be created");
    } else if (!facts.exists) {
      check.line = head + "missing; the run creates it empty";
      // Only the main file gets a finding; a missing conference file is told by its line alone,
      // and neither sets an error.
      if (role == "UserFile")
        result_.findings.push_back(Warning(
            "main-file-missing", "UserFile " + QuotedText(path) +
                                     " is missing: the run creates it empty and purges no one; "
                                     "is the UserFile item of config.dat the board's main user "
                                     "file?"));
    } else if (!facts.regular) {
      check.error = kPathFileAccessError;
      check.line = head + "not a regular file: " + ErrorText(kPathFileAccessError);
    } else {
      std::string size = GroupedNumber(static_cast<int64_t>(facts.size)) + " bytes";
      // The log has no records, so only its size in bytes is shown.
      std::string what =
          user_file ? Records(RecordCountForLength(facts.size)) + " (" + size + ")" : size;
      if (facts.readable && facts.writable) {
        check.line = head + what + ", can be read and written";
      } else {
        check.error = kPathFileAccessError;
        // A file that can be read but not written lets the run start and fails it at the first
        // change; one that cannot be read fails it earlier.
        check.at_first_write = facts.readable;
        check.line =
            head + what + ", " + (facts.readable ? "cannot be written" : "cannot be read") + ": " +
            ErrorText(kPathFileAccessError) + (facts.readable ? " at the first change" : "");
      }
      // Needs the length alone, so it is done even for a file that cannot be read or written.
      if (user_file) PartialRecordWarning(role, path, facts.size);
    }
    Line(check.line);
    AliasWarnings(role, path, facts, user_file);
    result_.paths.push_back(std::move(check));
  }

  void PartialRecordWarning(const std::string& role, const std::string& path, uint64_t size) {
    uint64_t rest = size % kRecordSize;
    if (rest == 0) return;
    int64_t whole = static_cast<int64_t>(size / kRecordSize);
    std::string start = role + " " + QuotedText(path) +
                        " is not a whole number of records: the last " +
                        Number(static_cast<int64_t>(rest)) + " bytes ";
    // RecordCountForLength() decides whether the leftover bytes count. With 700 whole records and
    // a tail, a count of 701 means the tail is read as record 701; a count of 700 means it is
    // passed over.
    if (RecordCountForLength(size) > whole)
      result_.findings.push_back(
          Warning("partial-record", start + "count as record " + Number(whole + 1) +
                                        ", read with zero bytes after them; a change to it "
                                        "makes the file whole"));
    else
      result_.findings.push_back(Warning(
          "partial-record", start + "are not counted as a record and never read or written"));
  }

  void AliasWarnings(const std::string& role, const std::string& path, const PathFacts& facts,
                     bool user_file) {
    std::optional<std::string> key = FileKey(facts);
    // The log returns here and is not entered in seen_; a user file that is also the log is caught
    // through log_key_ instead.
    if (!key || !user_file) return;
    std::string head = role + " " + QuotedText(path);
    // No return after this or the next warning, so a file can be told both as config.dat and as
    // the same file as an earlier path. An empty config_key_ matches nothing, since key holds a
    // value here.
    if (key == config_key_)
      result_.findings.push_back(Warning(
          "same-file", head + " is config.dat: the run changes its configuration as a user file"));
    if (logging_ && key == log_key_)
      result_.findings.push_back(Warning(
          "same-file", head + " is maint.log: the log's lines are written into the user file"));
    // Only the first path to a file is kept, so when two conference paths lead to the main file,
    // both warnings name UserFile.
    auto seen = seen_.find(*key);
    if (seen != seen_.end()) {
      result_.findings.push_back(
          Warning("same-file", head + " is the same file as " + seen->second));
      return;
    }
    seen_.emplace(*key, head);
  }

  FileSystem& files_;
  ConfigCheck result_;
  bool logging_ = false;
  std::optional<std::string> config_key_;
  std::optional<std::string> log_key_;
  std::map<std::string, std::string> seen_;  // file key -> the first path that named it
};

}  // namespace

ConfigCheck CheckConfiguration(FileSystem& files) { return Checker(files).Run(); }

std::vector<Finding> ConfigBytesFindings(std::string bytes) {
  // The spans are found before the bytes are moved into the check; the other way round there would
  // be nothing left to parse.
  std::vector<ItemSpan> spans = ItemSpans(bytes);
  return BytesCheck(std::move(bytes), std::move(spans)).Findings();
}

std::vector<std::string> ConfigWarningLines(std::string bytes) {
  std::vector<std::string> lines;
  for (const Finding& finding : ConfigBytesFindings(std::move(bytes))) {
    std::string_view text = finding.text;
    // Findings that begin with "config.dat " lose it, because the prefix below names the file
    // already: "config.dat ends 3 lines" becomes "usermaint: warning: config.dat: ends 3 lines".
    if (text.starts_with("config.dat ")) text.remove_prefix(std::string_view("config.dat ").size());
    std::string line = "usermaint: warning: config.dat: " + std::string(text);
    // Details are joined on, so each finding stays one line.
    for (const std::string& detail : finding.details) line += "; " + detail;
    lines.push_back(line + " (see usermaint --check)");
  }
  return lines;
}

}  // namespace usermaint
