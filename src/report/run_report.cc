#include "report/run_report.h"

#include <algorithm>
#include <array>
#include <string_view>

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

Json FieldValue(const UserRecord& record, const NamedField& named) {
  if (named.span.offset == field::kSecLevel.offset) return record.SecLevel();
  return ShownText(record.Field(named.span));
}

LevelDate LevelDateOf(const UserRecord& record) {
  return DecodeLevelDate(record.bytes[field::kLevelDate.offset],
                         record.bytes[field::kLevelDate.offset + 1]);
}

// The fields of `before` and `after` that differ, each side in its own object; the level
// date as a date too when its two bytes differ.
std::pair<Json, Json> DifferingFields(const UserRecord& before, const UserRecord& after) {
  Json old_values = Json::object();
  Json new_values = Json::object();
  for (const NamedField& named : kFields) {
    if (before.Field(named.span) == after.Field(named.span)) continue;
    old_values[named.name] = FieldValue(before, named);
    new_values[named.name] = FieldValue(after, named);
  }
  if (before.Field(field::kLevelDate) != after.Field(field::kLevelDate)) {
    old_values["LevelDate"] = LevelDateText(LevelDateOf(before));
    new_values["LevelDate"] = LevelDateText(LevelDateOf(after));
  }
  return {old_values, new_values};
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

Json ChangeObject(const ChangeList& list, const ChangeList::Entry& entry, const RunConfig& config) {
  const RecordChange& change = entry.change;
  Json object;
  PutPath(object, "file", list.FileOf(entry));
  object["record"] = change.record;
  object["kind"] = KindName(change.kind);
  PutName(object, "name", change.before.Name());
  object["reason"] = ChangeReason(entry, config);
  object["made_whole"] = entry.made_whole;
  object["left_as_board_changed"] = entry.left_as_board_changed;
  switch (change.kind) {
    case ChangeKind::kPurgedPlaceholder:
      break;
    case ChangeKind::kPurgedIdle:
      object["idle_days"] = change.idle_days;
      object["max_idle_days"] = config.max_idle_days;
      break;
    case ChangeKind::kDemoted:
      object["level_date"] = LevelDateText(change.level_date);
      object["level_days"] = config.level_days;
      break;
    case ChangeKind::kUpdated:
      PutPath(object, "main_file", config.user_file);
      object["main_record"] = change.main_record;
      break;
    case ChangeKind::kBlanked:
      PutPath(object, "main_file", config.user_file);
      break;
  }
  auto [old_values, new_values] = DifferingFields(change.before, change.after);
  object["before"] = std::move(old_values);
  object["after"] = std::move(new_values);
  return object;
}

Json ConfigObject(const RunOutcome& outcome) {
  if (!outcome.config) return nullptr;
  const RunConfig& config = *outcome.config;
  Json object;
  object["ConferenceCount"] = config.conference_count;
  object["MaxIdleDays"] = config.max_idle_days;
  object["UpperLevel"] = config.upper_level;
  object["LowerLevel"] = config.lower_level;
  object["LogSwitch"] = ShownText(config.log_switch);
  object["LevelDays"] = config.level_days;
  object["ExpiredLevel"] = config.expired_level;
  PutPath(object, "UserFile", config.user_file);
  Json paths = Json::array();
  Json paths_hex = Json::array();
  for (const std::string& path : outcome.conference_files) {
    paths.push_back(PathValue(path));
    paths_hex.push_back(HexText(path));
  }
  object["ConferenceFiles"] = std::move(paths);
  object["ConferenceFiles_hex"] = std::move(paths_hex);
  return object;
}

// The row below everything the screen shows and below its cursor, where what follows the
// live screen starts so as to overwrite none of it.
int RowBelowScreen(const Screen& screen) {
  int row =
      std::max(LastShownRow(screen) + 1, screen.CursorRow() + (screen.CursorColumn() > 1 ? 1 : 0));
  return std::clamp(row, 1, Screen::kRows);
}

// Moves a terminal's cursor to column 1 of that row.
std::string MoveBelowScreen(const Screen& screen) {
  return "\x1b[" + std::to_string(RowBelowScreen(screen)) + ";1H";
}

}  // namespace

std::string JsonDocument(const ChangeList& changes, const RunOutcome& outcome,
                         const ReportChoice& choice) {
  Json document;
  document["usermaint"] = kProgramVersion;
  PutPath(document, "board", choice.board);
  document["started"] = IsoDateTime(outcome.started);
  document["dry_run"] = choice.dry_run;
  document["config"] = ConfigObject(outcome);
  // A change is made only once the configuration is read.
  const RunConfig config = outcome.config.value_or(RunConfig{});
  Json list = Json::array();
  for (const ChangeList::Entry& entry : changes.entries())
    list.push_back(ChangeObject(changes, entry, config));
  document["changes"] = std::move(list);
  document["counts"] = CountsObject(changes.counts());
  document["outcome"] = OutcomeObject(outcome);
  return document.dump(2) + "\n";
}

void ClearRowForMessage(Screen& screen) {
  const int row = RowBelowScreen(screen);
  screen.ClearRow(row);
  screen.Locate(row, 1);
}

std::string TextAfterRun(const Screen& screen, const ChangeList& changes, const RunOutcome& outcome,
                         const ReportChoice& choice) {
  std::string below;
  if (choice.json) {
    below = JsonDocument(changes, outcome, choice);
  } else {
    if (choice.list) {
      const RunConfig config = outcome.config.value_or(RunConfig{});
      for (const ChangeList::Entry& entry : changes.entries())
        below += ChangeLine(changes, entry, config) + "\n";
      below += SummaryLine(changes.counts()) + "\n";
    }
    if (choice.dry_run) below += std::string(kDryRunLine) + "\n";
  }
  if (!choice.live) return choice.json ? below : ScreenDump(screen) + below;
  return below.empty() ? below : MoveBelowScreen(screen) + below;
}

}  // namespace usermaint
