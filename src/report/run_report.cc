#include "report/run_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "base/version.h"
#include "report/json_forms.h"
#include "screen/screen_dump.h"

namespace usermaint {

namespace {

struct NamedField {
  const char* name;
  FieldSpan span;
};

// The fifteen fields of a record, by the names doc/file-format.md gives them.
constexpr std::array<NamedField, 15> kFields = {{
    {"Name", field::kName},
    {"Field02", field::kField02},
    {"SecLevel", field::kSecLevel},
    {"Field04", field::kField04},
    {"Field05", field::kField05},
    {"Field06", field::kField06},
    {"Field07", field::kField07},
    {"Field08", field::kField08},
    {"Field09", field::kField09},
    {"Field10", field::kField10},
    {"LastOn", field::kLastOn},
    {"Field12", field::kField12},
    {"Field13", field::kField13},
    {"Field14", field::kField14},
    {"Field15", field::kField15},
}};

// A path's two members' values as a change gives them (PutPath): the string or null, and
// the string of its hex form; put into words once for all the changes that name the path.
struct PathValues {
  std::string value;
  std::string hex;
};

PathValues PathValuesOf(std::string_view path) {
  PathValues values;
  if (IsValidUtf8(path))
    AppendJsonString(values.value, path);
  else
    values.value = "null";
  AppendHexJsonString(values.hex, path);
  return values;
}

// A line feed and the indent of a line at `depth` (up to 8) in the layout of dump(2).
std::string_view LineBreak(int depth) {
  static constexpr std::string_view kBreak = "\n                ";
  return kBreak.substr(0, 1 + 2 * static_cast<size_t>(depth));
}

// An object written member by member, in the layout of dump(2) at the given depth: what a
// change of the document is, built without a tree of values.
class ObjectText {
 public:
  ObjectText(std::string& out, int depth) : out_(out), depth_(depth) {}

  void String(std::string_view key, std::string_view value) { AppendJsonString(Key(key), value); }
  void Number(std::string_view key, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    Key(key).append(digits, end);
  }
  void Bool(std::string_view key, bool value) { Key(key) += value ? "true" : "false"; }
  // A text through the screen's glyphs, as ShownText gives it.
  void Shown(std::string_view key, std::string_view bytes) {
    AppendShownJsonString(Key(key), bytes);
  }
  // A path as PutPath gives it, from its values put into words.
  void Path(std::string_view key, const PathValues& path) {
    Key(key) += path.value;
    Key(key, "_hex") += path.hex;
  }
  // A name as PutName gives it.
  void Name(std::string_view key, std::string_view name) {
    const size_t end = name.find_last_not_of(' ');
    Shown(key, name.substr(0, end == std::string_view::npos ? 0 : end + 1));
    AppendHexJsonString(Key(key, "_hex"), name);
  }
  // Starts the member `key` holding an object, written through the one returned.
  ObjectText Object(std::string_view key) {
    Key(key);
    return ObjectText(out_, depth_ + 1);
  }
  void End() {
    if (empty_) {
      out_ += "{}";
      return;
    }
    out_.append(LineBreak(depth_));
    out_ += '}';
  }

 private:
  // Starts the member named `key` followed by `suffix`: the program's own names, letters,
  // digits and "_", which need no escape.
  std::string& Key(std::string_view key, std::string_view suffix = {}) {
    static constexpr std::string_view kColon = "\": ";
    const std::string_view line = LineBreak(depth_ + 1);
    // The head `,` (or `{`), the line break, `"`, the name and `": `, put in place at once.
    const size_t at = out_.size();
    out_.resize(at + 2 + line.size() + key.size() + suffix.size() + kColon.size());
    char* head = out_.data() + at;
    *head++ = empty_ ? '{' : ',';
    head = std::copy(line.begin(), line.end(), head);
    *head++ = '"';
    head = std::copy(key.begin(), key.end(), head);
    head = std::copy(suffix.begin(), suffix.end(), head);
    std::copy(kColon.begin(), kColon.end(), head);
    empty_ = false;
    return out_;
  }

  std::string& out_;
  int depth_;
  bool empty_ = true;
};

void PutField(ObjectText& object, const UserRecord& record, const NamedField& named) {
  if (named.span.offset == field::kSecLevel.offset)
    object.Number(named.name, record.SecLevel());
  else
    object.Shown(named.name, record.Field(named.span));
}

// The fields of `before` and `after` that differ, each side in its own object; the level
// date as a date too when its two bytes differ.
void PutDifferingFields(ObjectText& change, const UserRecord& before, const UserRecord& after) {
  const bool dates_differ = before.Field(field::kLevelDate) != after.Field(field::kLevelDate);
  std::array<bool, kFields.size()> differ{};
  for (size_t i = 0; i < kFields.size(); ++i)
    differ[i] = before.Field(kFields[i].span) != after.Field(kFields[i].span);
  for (const UserRecord* side : {&before, &after}) {
    ObjectText values = change.Object(side == &before ? "before" : "after");
    for (size_t i = 0; i < kFields.size(); ++i)
      if (differ[i]) PutField(values, *side, kFields[i]);
    if (dates_differ) values.String("LevelDate", LevelDateText(LevelDateOf(*side)));
    values.End();
  }
}

const char* KindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kPurgedPlaceholder:
      return "purged_placeholder";
    case ChangeKind::kPurgedIdle:
      return "purged_idle";
    case ChangeKind::kDemoted:
      return "demoted";
    case ChangeKind::kUpdated:
      return "updated";
    case ChangeKind::kBlanked:
      return "blanked";
  }
  return "";
}

// The paths the changes name, each put into words once: the changed files by their index,
// and the main user file.
struct ChangePaths {
  std::vector<PathValues> files;
  PathValues main_file;
};

ChangePaths ChangePathsOf(const ChangeList& list, const RunConfig& config) {
  ChangePaths paths;
  for (const std::string& file : list.files()) paths.files.push_back(PathValuesOf(file));
  paths.main_file = PathValuesOf(config.user_file);
  return paths;
}

// One change of the document, as an element of its array "changes" (at depth 2).
void PutChange(std::string& out, const ChangePaths& paths, const ChangeList::Entry& entry,
               const RunConfig& config) {
  const RecordChange& change = entry.change;
  ObjectText object(out, 2);
  object.Path("file", paths.files[entry.file]);
  object.Number("record", change.record);
  object.String("kind", KindName(change.kind));
  object.Name("name", change.before.Name());
  object.String("reason", ChangeReason(entry, config));
  object.Bool("made_whole", entry.made_whole);
  object.Bool("left_as_board_changed", entry.left_as_board_changed);
  switch (change.kind) {
    case ChangeKind::kPurgedPlaceholder:
      break;
    case ChangeKind::kPurgedIdle:
      object.Number("idle_days", change.idle_days);
      object.Number("max_idle_days", config.max_idle_days);
      break;
    case ChangeKind::kDemoted:
      object.String("level_date", LevelDateText(change.level_date));
      object.Number("level_days", config.level_days);
      break;
    case ChangeKind::kUpdated:
      object.Path("main_file", paths.main_file);
      object.Number("main_record", change.main_record);
      break;
    case ChangeKind::kBlanked:
      object.Path("main_file", paths.main_file);
      break;
  }
  PutDifferingFields(object, change.before, change.after);
  object.End();
}

}  // namespace

// The row below everything the screen shows and below its cursor, where what follows the
// live screen starts so as to overwrite none of it.
int RowBelowScreen(const Screen& screen) {
  int row =
      std::max(LastShownRow(screen) + 1, screen.CursorRow() + (screen.CursorColumn() > 1 ? 1 : 0));
  return std::clamp(row, 1, Screen::kRows);
}

bool AnythingFollowsScreen(bool list, bool json, bool dry_run) { return list || json || dry_run; }

namespace {

// Text given to a sink a buffer at a time.
class Buffered {
 public:
  explicit Buffered(const TextSink& sink) : sink_(sink) { text_.reserve(kSize + kSize / 4); }
  std::string& text() { return text_; }
  // Passes the text on once the buffer is full.
  void Pass() {
    if (text_.size() >= kSize) Flush();
  }
  void Flush() {
    if (!text_.empty()) sink_(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kSize = 64 << 10;
  const TextSink& sink_;
  std::string text_;
};

// Where the document's head ends and the rest begins: its array of changes, which the head
// holds empty.
constexpr std::string_view kEmptyChanges = "\n  \"changes\": []";

}  // namespace

void WriteJsonDocument(const ChangeList& changes, const RunOutcome& outcome,
                       const ReportChoice& choice, const TextSink& sink) {
  Json document;
  document["usermaint"] = kProgramVersion;
  PutPath(document, "board", choice.board);
  document["started"] = IsoDateTime(outcome.started);
  document["dry_run"] = choice.dry_run;
  document["config"] =
      outcome.config ? ConfigObject(*outcome.config, outcome.conference_files) : Json(nullptr);
  document["changes"] = Json::array();
  document["counts"] = CountsObject(changes.counts());
  document["outcome"] = OutcomeObject(outcome);
  const std::string frame = document.dump(2) + "\n";
  // The changes between the two halves of the frame, one at a time from the spool.
  const size_t split = frame.find(kEmptyChanges) + kEmptyChanges.size() - 1;
  Buffered out(sink);
  out.text().append(frame, 0, split);
  // A change is made only once the configuration is read.
  const RunConfig config = outcome.config.value_or(RunConfig{});
  const ChangePaths paths = ChangePathsOf(changes, config);
  bool first = true;
  changes.ForEach([&](const ChangeList::Entry& entry) {
    out.text() += first ? "\n    " : ",\n    ";
    first = false;
    PutChange(out.text(), paths, entry, config);
    out.Pass();
  });
  if (!first) out.text() += "\n  ";
  out.text().append(frame, split);
  out.Flush();
}

std::string JsonDocument(const ChangeList& changes, const RunOutcome& outcome,
                         const ReportChoice& choice) {
  std::string text;
  WriteJsonDocument(changes, outcome, choice, [&text](std::string_view part) { text += part; });
  return text;
}

void ClearRowForMessage(Screen& screen) {
  const int row = RowBelowScreen(screen);
  screen.ClearRow(row);
  screen.Locate(row, 1);
}

void WriteAfterRun(const Screen& screen, const ChangeList& changes, const RunOutcome& outcome,
                   const ReportChoice& choice, const TextSink& sink) {
  if (!AnythingFollowsScreen(choice.list, choice.json, choice.dry_run)) {
    if (!choice.live) sink(ScreenDump(screen));
    return;
  }
  if (!choice.live && !choice.json) sink(ScreenDump(screen));
  if (choice.json) {
    WriteJsonDocument(changes, outcome, choice, sink);
    return;
  }
  Buffered out(sink);
  if (choice.list) {
    const RunConfig config = outcome.config.value_or(RunConfig{});
    changes.ForEach([&](const ChangeList::Entry& entry) {
      out.text() += ChangeLine(changes, entry, config);
      out.text() += '\n';
      out.Pass();
    });
    out.text() += SummaryLine(changes.counts()) + "\n";
  }
  if (choice.dry_run) out.text() += std::string(kDryRunLine) + "\n";
  out.Flush();
}

std::string TextAfterRun(const Screen& screen, const ChangeList& changes, const RunOutcome& outcome,
                         const ReportChoice& choice) {
  std::string text;
  WriteAfterRun(screen, changes, outcome, choice, [&text](std::string_view part) { text += part; });
  return text;
}

}  // namespace usermaint
