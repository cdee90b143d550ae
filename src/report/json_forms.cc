/*
 * Builds the values the JSON documents are made of, in two ways. The Append functions write
 * finished JSON string text directly onto a buffer, while the functions returning or filling a
 * Json build a tree of values. Paths and names go in twice, readable and in hexadecimal, because
 * the readable form can lose bytes.
 */
#include "report/json_forms.h"

#include <cstdio>
#include <cstdlib>

#include "base/run_error.h"
#include "report/change_list.h"
#include "screen/cp437.h"

namespace usermaint {

// Decodes each sequence to its code point and then checks the range, since well-formed bytes can
// still spell a forbidden value. Empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length;
    uint32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;  // a continuation byte, or a lead byte no code point has
    }
    // Rejects a sequence cut off by the end of the text, and keeps the loop below from reading
    // past it.
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // For example, E0 80 AF decodes to 0x2F, which fits in one byte, and F4 90 80 80 decodes to
    // 0x110000, just past the last code point.
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, std::string_view bytes) {
  const size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  // Taken after the resize, which may move the string's storage.
  char* digits = out.data() + at;
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    *digits++ = kHexDigits[byte >> 4];
    *digits++ = kHexDigits[byte & 15];
  }
}

// Whether a byte stands for itself in a JSON string.
bool StandsForItself(unsigned char byte) { return byte >= 0x20 && byte != '"' && byte != '\\'; }

// The escape of a byte that does not stand for itself.
void AppendEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
      out.append(escape, 6);
    }
  }
}

// Whether a byte's glyph is the byte itself and stands for itself in a JSON string: the
// printable ASCII characters but `"` and `\`.
bool ShownAsItself(unsigned char byte) { return byte < 0x7F && StandsForItself(byte); }

}  // namespace

std::string HexText(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  AppendHex(hex, bytes);
  return hex;
}

// Copies the plain stretch before each escaped byte, then the escape. For a"b that is a, then \",
// and the b is left for the append after the loop.
void AppendJsonEscaped(std::string& out, std::string_view text) {
  size_t plain = 0;  // where the stretch of bytes that stand for themselves starts
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (StandsForItself(byte)) continue;
    out.append(text.substr(plain, i - plain));
    AppendEscape(out, byte);
    plain = i + 1;
  }
  // plain is at most text.size(), where substr gives an empty view, so text that is empty or ends
  // in an escaped byte needs no special case.
  out.append(text.substr(plain));
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  AppendJsonEscaped(out, text);
  out += '"';
}

void AppendShownJsonString(std::string& out, std::string_view bytes) {
  // No glyph of another byte holds a byte that needs an escape: they are a blank or
  // characters past ASCII (cp437.h).
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (ShownAsItself(byte)) continue;
    out.append(bytes.substr(plain, i - plain));
    // The quote and the backslash are their own glyphs but still need escaping. Other bytes that
    // stop the stretch are replaced by their glyph, so a line feed appears as a character and not
    // as \n.
    if (byte == '"' || byte == '\\')
      AppendEscape(out, byte);
    else
      out.append(Cp437Glyph(byte));
    plain = i + 1;
  }
  out.append(bytes.substr(plain));
  out += '"';
}

void AppendHexJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  AppendHex(out, bytes);
  out += '"';
}

// nlohmann's dump throws by default on a string that is not valid UTF-8, so such a path becomes
// null and its bytes remain only in the hexadecimal member.
Json PathValue(std::string_view path) {
  if (!IsValidUtf8(path)) return nullptr;
  return std::string(path);
}

void PutPath(Json& object, const std::string& key, std::string_view path) {
  object[key] = PathValue(path);
  object[key + "_hex"] = HexText(path);
}

void PutName(Json& object, const std::string& key, std::string_view name) {
  object[key] = ShownName(name);
  object[key + "_hex"] = HexText(name);
}

// Json is an ordered_json, so members appear in the order they are put in: the order of
// kConfigItems, then the conference files. Path items are read through item.text, as texts are.
Json ConfigObject(const RunConfig& config, const std::vector<std::string>& conference_files) {
  Json object;
  for (const ConfigItem& item : kConfigItems) {
    switch (item.kind) {
      case ConfigItemKind::kInteger:
        object[item.name] = config.*item.integer;
        break;
      case ConfigItemKind::kText:
        object[item.name] = ShownText(config.*item.text);
        break;
      case ConfigItemKind::kPath:
        PutPath(object, item.name, config.*item.text);
        break;
    }
  }
  // Made as arrays from the start, because a default Json would appear as null when there are no
  // conference files. Both get one element per file, so equal positions mean the same file, even
  // where the path is null.
  Json paths = Json::array();
  Json paths_hex = Json::array();
  for (const std::string& path : conference_files) {
    paths.push_back(PathValue(path));
    paths_hex.push_back(HexText(path));
  }
  object["ConferenceFiles"] = std::move(paths);
  object["ConferenceFiles_hex"] = std::move(paths_hex);
  return object;
}

Json CountsObject(const ChangeCounts& counts) {
  Json object;
  // The sum of the two members that follow it; adding up all three would count purged records
  // twice.
  object["purged"] = counts.purged();
  object["purged_placeholders"] = counts.purged_placeholders;
  object["purged_idle"] = counts.purged_idle;
  object["demoted"] = counts.demoted;
  object["updated"] = counts.updated;
  object["blanked"] = counts.blanked;
  object["left_unchanged"] = counts.unchanged;
  object["left_as_board_changed"] = counts.left_as_board_changed;
  object["files_changed"] = counts.files;
  return object;
}

// A number of 0 stands for no error or no signal. Both members are present either way, as null
// when there is nothing to tell.
Json OutcomeObject(const RunOutcome& outcome) {
  Json object;
  object["exit_status"] = outcome.exit_status;
  if (outcome.error_number != 0) {
    Json error;
    error["number"] = outcome.error_number;
    error["description"] = std::string(ErrorDescription(outcome.error_number));
    PutPath(error, "file", outcome.error_file);
    object["error"] = std::move(error);
  } else {
    object["error"] = nullptr;
  }
  object["signal"] = outcome.signal_number != 0 ? Json(outcome.signal_number) : Json(nullptr);
  return object;
}

std::string IsoDateTime(const ClockReading& now) {
  // The sign is printed separately from the size: -90 gives -01:30, and -30 gives -00:30, where
  // the hours alone could not carry the minus.
  int offset = std::abs(now.utc_offset_minutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.utc_offset_minutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return text;
}

}  // namespace usermaint
