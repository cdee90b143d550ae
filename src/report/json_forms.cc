#include "report/json_forms.h"

#include <cstdio>
#include <cstdlib>

#include "base/run_error.h"
#include "report/change_list.h"

namespace usermaint {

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
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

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
  int offset = std::abs(now.utc_offset_minutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.utc_offset_minutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return text;
}

}  // namespace usermaint
