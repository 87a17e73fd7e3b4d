/*
 * Works out the value in force for each user-facing setting and returns them all as strings in one
 * map. The stored settings, the tailoring map and a few one-word files are read on each call, and
 * a missing or unknown choice becomes a fixed fallback. One value may instead depend on a probe of
 * the machine, which is replaceable and shared between threads behind a mutex.
 */
#include <optional>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "system/app_settings.h"
#include "system/language.h"
#include "system/posix.h"
#include "system/settings_view.h"
#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

// Absent and unrecognised values are treated alike: a stored appearance of "blue" comes out as
// "system", so readers of the map meet only listed words.
std::string allowed_or(const std::optional<std::string>& value, std::initializer_list<std::string_view> allowed,
                       std::string_view fallback) {
  if (value)
    for (auto a : allowed)
      if (*value == a) return *value;
  return std::string(fallback);
}

bool onboarding_toured(const fs::path& data) {
  auto text = posix::read_file(data / "onboarding.json");
  if (!text) return false;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find("toured");
  // Only a JSON true counts; the string "true" or the number 1 leaves the tour unseen.
  return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> tailored(const TailoringMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::mutex g_probe_mutex;
OntologyMemoryProbe g_probe;

bool ontology_memory_available(const fs::path& data) {
  // The probe is copied under the lock and called after it is released, so a slow probe blocks
  // nobody and one that sets a new probe cannot deadlock.
  OntologyMemoryProbe probe;
  {
    std::lock_guard lock(g_probe_mutex);
    probe = g_probe;
  }
  return probe ? probe(data) : wendrel_memory_detected();
}

}  // namespace

void set_ontology_memory_probe(OntologyMemoryProbe probe) {
  std::lock_guard lock(g_probe_mutex);
  g_probe = std::move(probe);
}

bool wendrel_memory_detected() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    // On the last entry colon is npos, and substr then takes the whole remainder.
    std::string_view folder = rest.substr(0, colon);
    // An empty entry, as in "/usr/bin::/bin", is skipped rather than read as the current folder.
    if (!folder.empty()) {
      fs::path candidate = fs::path(std::string(folder)) / "brackenloom-mcp";
      // X_OK also succeeds on a folder that may be searched, hence the second test.
      if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::map<std::string, std::string> tailoring_values(const fs::path& data) {
  SettingsFile s = load_settings(data);
  TailoringMap tailoring = load_tailoring(data);
  std::map<std::string, std::string> out;

  out["appearance"] = allowed_or(s.appearance, {"system", "light", "dark"}, "system");
  // The word "system" is accepted before the lookup because it is a choice to follow the system,
  // not a language to find.
  out["language"] = s.language && (*s.language == "system" || find_language(*s.language)) ? *s.language : "system";
  out["alert_sound"] = allowed_or(s.alert_sound, {"off", "soft", "medium", "loud"}, "loud");
  out["alert_voice"] = allowed_or(s.alert_voice, {"arms", "shield", "helmet", "bow"}, "arms");

  out["mission_effort"] =
      allowed_or(read_word_file(data, "mission-effort"), {"default", "low", "medium", "high", "xhigh", "max"}, "default");
  out["approval"] = allowed_or(read_word_file(data, "approval"), {"ask", "tools", "all"}, "ask");
  out["mission_grading"] = read_word_file(data, "grade-missions") == "on" ? "on" : "off";

  out["celebration"] = allowed_or(tailored(tailoring, "celebration"), {"full", "quiet", "off"}, "full");
  out["reply_length"] = allowed_or(tailored(tailoring, "reply_length"), {"short", "standard", "detailed"}, "standard");
  out["mail_dock_badge"] = tailored(tailoring, "mail_dock_badge") == "on" ? "on" : "off";

  // Compared with false rather than negated: an empty optional is not equal to false, so an unset
  // choice reads as on.
  out["commit_co_author"] = s.commit_co_author == false ? "off" : "on";
  out["architecture_map"] = s.architecture_map == false ? "off" : "on";
  // A stored choice wins in either direction; the machine is probed only when there is none.
  bool wendrel = s.ontology_wendrel ? *s.ontology_wendrel : ontology_memory_available(data);
  out["ontology_wendrel"] = wendrel ? "on" : "off";

  // Unset gives 14 and zero gives "off", so the two must stay distinct; 30 gives "30".
  if (!s.retention_days)
    out["retention_days"] = "14";
  else
    out["retention_days"] = *s.retention_days == 0 ? "off" : std::to_string(*s.retention_days);

  // An open tour takes precedence over one already seen, and onboarding.json is read only when the
  // settings do not say it was seen.
  if (s.tour_open)
    out["tour"] = "open now";
  else if (s.toured || onboarding_toured(data))
    out["tour"] = "seen";
  else
    out["tour"] = "not seen yet";
  return out;
}

}  // namespace bm::system
