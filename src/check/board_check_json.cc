// --check as one JSON document.
#include "base/run_error.h"
#include "base/version.h"
#include "check/board_check.h"
#include "files/record_file.h"
#include "report/json_forms.h"

namespace usermaint {

namespace {

// A run still to be given back and a reason to refuse the journal may both be lacking. Each then
// comes out as null, not as an empty string, so a reader has one test for both.
Json JournalJson(const JournalLook& look) {
  Json journal;
  PutPath(journal, "path", look.path);
  journal["exists"] = look.exists;
  journal["bytes"] = look.bytes;
  journal["runs"] = look.runs;
  journal["newest_not_given_back"] =
      look.newest_not_given_back ? Json(IsoDateTime(*look.newest_not_given_back)) : Json(nullptr);
  journal["problem"] = look.problem.empty() ? Json(nullptr) : Json(look.problem);
  return journal;
}

// With config_error set there is no full set of items to show, so null takes the place of the
// whole object rather than a part of it.
Json ConfigJson(const BoardCheck& check) {
  const ConfigCheck& config = check.config;
  if (config.config_error) return nullptr;
  return ConfigObject(config.config, config.conference_paths);
}

Json PathsJson(const BoardCheck& check) {
  Json list = Json::array();
  for (const PathCheck& path : check.config.paths) {
    Json object;
    // PathCheck tells conference files from the others by a number that is 0 for the others. A
    // conference file gets one fixed role here and its number under a key of its own, which the
    // other paths lack.
    object["role"] = path.conference ? "ConferenceFile" : path.role;
    if (path.conference) object["conference"] = path.conference;
    PutPath(object, "file", path.path);
    object["exists"] = path.facts.exists;
    object["regular"] = path.facts.regular;
    // Null keeps a missing file apart from one that exists with 0 bytes.
    object["size"] = path.facts.exists ? Json(path.facts.size) : Json(nullptr);
    // The count is worked out from the length alone, so it is given only for regular files, and
    // not for the log, whose length is no measure of records.
    object["records"] = path.facts.exists && path.facts.regular && path.role != "Log"
                            ? Json(RecordCountForLength(path.facts.size))
                            : Json(nullptr);
    object["readable"] = path.facts.readable;
    object["writable"] = path.facts.writable;
    object["error"] = path.error ? Json(path.error) : Json(nullptr);
    object["line"] = path.line;
    list.push_back(std::move(object));
  }
  return list;
}

Json GlanceJson(const BoardCheck& check) {
  const BoardGlance& glance = check.glance;
  // Null unless a dry run was made and the glance was read: a chart of zeros would pass for a
  // board without users.
  if (!check.ran || !glance.read) return nullptr;
  Json object;
  PutPath(object, "file", check.config.config.user_file);
  object["records"] = glance.records;
  Json rows = Json::array();
  for (int row = 0; row < kLastCallRows; ++row) {
    const LastCallBucket& bucket = kLastCallBuckets[static_cast<size_t>(row)];
    Json entry;
    entry["row"] = bucket.label;
    // The rows up to this one are ranges of days and carry both bounds; the rows after it have a
    // label and a count only.
    if (row <= kDays366To729) {
      entry["from_days"] = bucket.from;
      entry["to_days"] = bucket.to;
    }
    entry["records"] = glance.last_call[static_cast<size_t>(row)];
    rows.push_back(std::move(entry));
  }
  object["last_call"] = std::move(rows);
  object["max_idle_days"] = check.config.config.max_idle_days;
  object["purged_idle"] = glance.Configured().purged_idle;
  Json what_ifs = Json::array();
  // Each entry answers for one limit: a user idle for 45 days counts under 30 but not under 90.
  for (const IdleWhatIf& what_if : glance.idle)
    what_ifs.push_back({{"max_idle_days", what_if.max_idle_days},
                        {"purged_idle", what_if.purged_idle},
                        {"configured", what_if.configured}});
  object["purged_idle_by_max_idle_days"] = std::move(what_ifs);
  object["placeholders"] = glance.placeholders;
  // The two forecasts overlap: with a limit of 30 days, a user at day 26 is in both, one at day 10
  // only in the second. Those demoted now are in neither.
  object["raised"] = {{"upper_level", check.config.config.upper_level},
                      {"at_or_above", glance.raised},
                      {"demoted_now", glance.demoted_now},
                      {"within_7_days", glance.demoted_within_7},
                      {"within_30_days", glance.demoted_within_30}};
  object["undecided"] = glance.undecided;
  return object;
}

Json ConferencesJson(const BoardCheck& check) {
  Json list = Json::array();
  if (!check.ran) return list;
  const ConfigCheck& config = check.config;
  for (size_t c = 0; c < config.conference_paths.size(); ++c) {
    Json object;
    object["number"] = c + 1;
    PutPath(object, "file", config.conference_paths[c]);
    // The stop is numbered from 1 and c from 0. A stop of 0, outside the conference pass, matches
    // no file.
    bool stops_here = static_cast<int>(c + 1) == check.stopped_in_conference;
    // The tallies cover only the files the pass began, in config.dat's order, so one index serves
    // both lists. A file past their end has no counts: either its open was the stop, or the pass
    // never came to it.
    if (c >= check.conferences.size()) {
      object["reached"] = stops_here ? "stops" : "no";
      list.push_back(std::move(object));
      continue;
    }
    const ConferenceTally& tally = check.conferences[c];
    object["reached"] = stops_here ? "stops" : "whole";
    object["named"] = tally.Named();
    object["updated"] = tally.counts.updated;
    object["blanked"] = tally.counts.blanked;
    object["in_line"] = tally.counts.unchanged;
    // A file without named records would give 0/0, which JSON cannot hold as a number. Otherwise 2
    // blanked of 3 named give about 0.67.
    object["blank_share"] = tally.Named() == 0 ? 0.0
                                               : static_cast<double>(tally.counts.blanked) /
                                                     static_cast<double>(tally.Named());
    list.push_back(std::move(object));
  }
  return list;
}

Json FindingsJson(const BoardCheck& check) {
  Json list = Json::array();
  for (const Finding& finding : check.findings) {
    Json object;
    object["id"] = finding.id;
    object["status"] = finding.status == FindingStatus::kStop ? "stop" : "warning";
    object["text"] = finding.text;
    // These two keys are left out when empty, not set to null, so a reader must test for their
    // presence.
    if (!finding.details.empty()) object["details"] = finding.details;
    if (!finding.next_step.empty()) object["next_step"] = finding.next_step;
    list.push_back(std::move(object));
  }
  return list;
}

Json VerdictJson(const BoardCheck& check) {
  Json object;
  object["exit_status"] = check.exit_status;
  object["warnings"] = check.Warnings();
  if (!check.first_stop) {
    object["stop"] = nullptr;
  } else {
    auto [number, file] = StopError(check);
    Json stop;
    stop["id"] = check.findings[*check.first_stop].id;
    // The journal is read here without a test, so a finding with this id may come only from a
    // check that looked at a journal.
    if (stop["id"] == "undo-journal") {
      // No run-time error: the journal's problem in its place.
      stop["number"] = nullptr;
      stop["description"] = check.journal->problem;
      PutPath(stop, "file", check.journal->path);
    } else {
      stop["number"] = number;
      stop["description"] = std::string(ErrorDescription(number));
      PutPath(stop, "file", file);
    }
    stop["next_step"] = check.findings[*check.first_stop].next_step;
    object["stop"] = std::move(stop);
  }
  object["text"] = VerdictLine(check);
  return object;
}

}  // namespace

// The keys set here are there in every document except "journal", which appears only when a
// journal was looked at. Where no dry run was made, "glance" and "dry_run" are null, but
// "conferences" is an empty array, so it can be looped over untested.
std::string CheckJson(const BoardCheck& check) {
  Json document;
  document["usermaint"] = kProgramVersion;
  document["check"] = true;
  PutPath(document, "board", check.board);
  document["started"] = IsoDateTime(check.now);
  document["identity"] = {{"user", check.identity.user},
                          {"name", PathValue(check.identity.name)},
                          {"taken_from_owner", check.identity.taken_from_owner}};
  document["config"] = ConfigJson(check);
  document["paths"] = PathsJson(check);
  document["glance"] = GlanceJson(check);
  document["conferences"] = ConferencesJson(check);
  if (check.ran) {
    document["dry_run"] = {{"counts", CountsObject(check.counts)},
                           {"outcome", OutcomeObject(check.outcome)}};
  } else {
    document["dry_run"] = nullptr;
  }
  if (check.journal) document["journal"] = JournalJson(*check.journal);
  document["findings"] = FindingsJson(check);
  document["verdict"] = VerdictJson(check);
  return document.dump(2) + "\n";
}

}  // namespace usermaint
