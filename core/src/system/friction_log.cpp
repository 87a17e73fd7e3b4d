#include "system/friction_log.h"

#include "system/json.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace {

std::optional<FrictionSpot> spot_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FrictionSpot spot;
  auto text = [&](const char* key, std::string& out) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto number = [&](const char* key, double& out) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
  };
  if (!text("kind", spot.kind) || !text("screen", spot.screen) || !text("element", spot.element)) return std::nullopt;
  auto count = json_int64(value.contains("count") ? &value["count"] : nullptr);
  if (!count) return std::nullopt;
  spot.count = *count;
  if (!number("first", spot.first) || !number("last", spot.last)) return std::nullopt;
  if (auto it = value.find("issue"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    spot.issue = it->get<std::string>();
  }
  if (auto it = value.find("reported"); it != value.end()) {
    auto reported = json_int64(&*it);
    if (!reported) return std::nullopt;
    spot.reported = *reported;
  }
  return spot;
}

}  // namespace

std::vector<FrictionSpot> parse_friction_spots(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return {};
  for (const auto& duplicate : duplicates)
    if (duplicate.path.empty() && duplicate.key == "spots") return {};
  const Json* spots = &*parsed;
  if (parsed->is_object()) {
    auto it = parsed->find("spots");
    if (it == parsed->end()) return {};
    spots = &*it;
  }
  if (!spots->is_array()) return {};
  std::vector<FrictionSpot> out;
  for (const Json& value : *spots) {
    auto spot = spot_from(value);
    if (!spot) return {};
    out.push_back(std::move(*spot));
  }
  return out;
}

FrictionSummary read_friction_summary(const std::filesystem::path& data) {
  FrictionSummary summary;
  auto text = posix::read_file(data / "logs" / "friction.json");
  if (!text || !is_valid_utf8(*text)) return summary;
  summary.entries = parse_friction_spots(*text);
  for (const auto& spot : summary.entries) summary.totals[spot.kind] += spot.count;
  return summary;
}

}  // namespace bm::system
