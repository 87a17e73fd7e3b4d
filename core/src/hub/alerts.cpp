/*
 * Gathers the alerts of several projects into one sorted list. load_project_alerts takes each
 * project's folder file by file, and a file that cannot be read, decoded or parsed is passed over
 * while the rest go on. The helpers turn a missing or wrongly typed field into an empty text or a
 * zero time, so such a field alone does not discard an alert.
 */
#include "hub/alerts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hub/cached_reads.h"
#include "hub/hub_paths.h"
#include "system/json.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// The first of the keys that is present, whatever its type.
const Json* first_key(const Json& doc, std::initializer_list<const char*> keys) {
  if (!doc.is_object()) return nullptr;
  for (const char* key : keys)
    if (auto it = doc.find(key); it != doc.end()) return &*it;
  return nullptr;
}

std::string trimmed_text(const Json* value) {
  return value && value->is_string() ? std::string(system::trim(value->get_ref<const std::string&>())) : "";
}

std::int64_t alert_millis(const Json* value) {
  if (!value || !value->is_number()) return 0;
  double ms = std::round((value->get<double>() + 978'307'200.0) * 1000.0);
  if (std::isnan(ms)) return 0;
  // The limit is 2^63, one past the largest int64. Converting a double outside the range is
  // undefined, so both ends are clamped before the cast.
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

std::vector<HubAlert> load_project_alerts(const fs::path& data, const std::vector<ProjectHub>& projects) {
  std::vector<HubAlert> alerts;
  for (const auto& project : projects) {
    std::error_code ec;
    // With the error code overloads a missing alerts folder ends only this project's loop. An
    // error while advancing does the same and keeps the alerts already collected.
    for (fs::directory_iterator it(hub_root(data) / project.folder / kAlertsFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().native();
      std::size_t dot = name.rfind('.');
      // A dot at position 0 is a bare ".json" with no stem to serve as an id. The extension must
      // match in lower case.
      if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
      auto bytes = read_file_bytes(it->path());
      if (!bytes || !system::is_valid_utf8(*bytes)) continue;
      Json doc;
      try {
        doc = Json::parse(*bytes);
      } catch (const Json::exception&) {
        continue;
      }
      HubAlert a;
      const Json* id = first_key(doc, {"id"});
      if (id && id->is_string()) {
        a.id = id->get<std::string>();
      } else {
        std::string stem = name.substr(0, dot);
        // The stem becomes the id, and file names may hold arbitrary bytes, so it gets the same
        // UTF-8 check as the content.
        if (!system::is_valid_utf8(stem)) continue;
        a.id = stem;
      }
      a.headline = trimmed_text(first_key(doc, {"headline", "title"}));
      a.body = trimmed_text(first_key(doc, {"body", "message", "text"}));
      const Json* bot = first_key(doc, {"bot", "from"});
      a.bot = bot && bot->is_string() ? bot->get<std::string>() : "";
      const Json* kind = first_key(doc, {"kind"});
      if (kind && kind->is_string() && !kind->get_ref<const std::string&>().empty()) {
        a.kind = kind->get<std::string>();
      } else {
        const Json* level = first_key(doc, {"level"});
        std::string word = level && level->is_string() ? level->get<std::string>() : "";
        // The level counts only when kind is missing, empty or not a string; "done" and "problem"
        // pass through, and another word such as "warn" becomes "info".
        a.kind = word == "done" || word == "problem" ? word : "info";
      }
      a.at = alert_millis(first_key(doc, {"at", "created"}));
      if (a.headline.empty() && a.body.empty()) continue;
      // A body-only alert shows its body as the headline and keeps the body as well.
      if (a.headline.empty()) a.headline = a.body;
      a.folder = project.folder;
      a.project = project.name;
      alerts.push_back(std::move(a));
    }
  }
  // Equal times fall back to ascending id; alerts equal in both stay in the order they were read.
  std::stable_sort(alerts.begin(), alerts.end(), [](const HubAlert& x, const HubAlert& y) {
    if (x.at != y.at) return x.at > y.at;
    return x.id < y.id;
  });
  return alerts;
}

}  // namespace bm::hub
