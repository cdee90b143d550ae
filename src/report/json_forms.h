// The forms in which the JSON documents (a run's, and the check's) give paths, names and the
// time, so that a program can follow them back to the files: a path's bytes are kept exactly,
// also when they are no text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "files/config.h"
#include "report/change_list.h"
#include "report/run_outcome.h"

namespace usermaint {

using Json = nlohmann::ordered_json;

// Whether the bytes are valid UTF-8: no stray or missing continuation byte, no overlong form,
// no surrogate, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// The bytes in lower-case hexadecimal, two digits each.
std::string HexText(std::string_view bytes);

// The documents' JSON strings, appended to `out` in the form of nlohmann::json's dump: `"`,
// `\` and the control characters (bytes below 0x20) escaped, \b \f \n \r \t by name and the
// others as \u00xx; every other byte as it is, a byte past ASCII too. Each stretch of bytes
// that needs no escape is appended whole.
// The string's bytes escaped, without its quotes.
void AppendJsonEscaped(std::string& out, std::string_view text);
// The string with its quotes.
void AppendJsonString(std::string& out, std::string_view text);
// The string of the bytes' glyphs: what AppendJsonString gives of ShownText(bytes).
void AppendShownJsonString(std::string& out, std::string_view bytes);
// The string of the bytes' hexadecimal form: what AppendJsonString gives of HexText(bytes).
void AppendHexJsonString(std::string& out, std::string_view bytes);

// A path: its bytes as a string when they are valid UTF-8, otherwise null.
Json PathValue(std::string_view path);
// Puts a path as member `key` (PathValue) and, always, as `key` + "_hex" (HexText).
void PutPath(Json& object, const std::string& key, std::string_view path);
// Puts a user's name as member `key`, through the screen's glyphs without its trailing
// blanks, and as `key` + "_hex", all 31 bytes.
void PutName(Json& object, const std::string& key, std::string_view name);

// The configuration as the documents give it: each item of config.dat by its name (a number,
// a text through the PC glyphs, a path as PutPath gives it), then the conference files'
// paths as "ConferenceFiles" and "ConferenceFiles_hex".
Json ConfigObject(const RunConfig& config, const std::vector<std::string>& conference_files);

// The counts of a run's document: each kind, those left unchanged, the files changed.
Json CountsObject(const ChangeCounts& counts);
// The outcome of a run's document: the exit status, the error that ended the run, the signal.
Json OutcomeObject(const RunOutcome& outcome);

// A reading of the clock in ISO 8601 with its offset from UTC: 2026-06-01T03:00:00+02:00.
std::string IsoDateTime(const ClockReading& now);

}  // namespace usermaint
