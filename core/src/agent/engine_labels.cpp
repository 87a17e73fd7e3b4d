/*
 * Translates between engine ids and their display labels, and reads small facts out of mission and
 * session records. Both label lookups search one table, and new_agent_label builds on it, so a
 * label made for a listed engine leads back to the same id. The record readers treat absent or
 * wrongly typed fields as an empty or default result instead of an error. requested_mission_states
 * reads each mission's file anew on every call and keeps nothing in between.
 */
#include "agent/engine_labels.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <array>
#include <chrono>

#include "git/output.h"
#include "git/runner.h"
#include "hub/hub_paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

struct LabelRow {
  std::string_view engine;
  std::string_view label;
};
// In the order they are compared.
constexpr std::array<LabelRow, 6> kLabels = {{
    {"tav", "TAV"},
    {"grok", "Grok"},
    {"dadi", "Voru"},
    {"codex", "Codex"},
    {"claude", "Claude"},
    {"antigravity", "Antigravity"},
}};

}  // namespace

// Compares the whole first word: "Codex 1A2B" gives "codex", while "codex 1A2B" gives nothing. A
// label without a blank is compared as a whole.
std::optional<std::string> engine_from_label(std::string_view label) {
  std::string_view word = label.substr(0, label.find(' '));
  for (const auto& row : kLabels)
    if (row.label == word) return std::string(row.engine);
  return std::nullopt;
}

std::optional<std::string> engine_label(std::string_view engine) {
  for (const auto& row : kLabels)
    if (row.engine == engine) return std::string(row.label);
  return std::nullopt;
}

std::string new_agent_label(std::string_view engine) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  // A clock set before 1970 would give a negative remainder; nanos then stays 0 and the digits
  // come from the process id alone.
  if (since_epoch.count() > 0)
    nanos = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() %
                                       1'000'000'000);
  // The low 16 bits of the process id mixed with the nanoseconds of the current second: 0x1234 and
  // 0xABCD give "B9F9". Only 65536 values exist, so two labels can be equal.
  unsigned digits = static_cast<unsigned>((static_cast<std::uint64_t>(::getpid()) ^ nanos) & 0xFFFF);
  return fmt::format("{} {:04X}", engine_label(engine).value_or("Claude"), digits);
}

std::optional<std::string> worktree_head(const hub::Mission& m) {
  std::error_code ec;
  // With ec passed in, a folder that can't be examined counts as absent instead of throwing.
  if (!m.directory || !fs::is_directory(*m.directory, ec)) return std::nullopt;
  git::GitOutput out = git::run_git({"rev-parse", "HEAD"}, *m.directory);
  if (!out.ok) return std::nullopt;
  std::string line = git::first_line(out);
  if (line.empty()) return std::nullopt;
  return line;
}

// Ignores ASCII case, unlike the exact lookups in the label table, and leaves out "tav" and
// "dadi".
bool is_session_engine(std::string_view name) {
  std::string lower = system::to_lower_ascii(name);
  return lower == "grok" || lower == "codex" || lower == "claude" || lower == "antigravity";
}

std::string meta_engine(const Json& meta) {
  if (!meta.is_object()) return {};
  // A string `engine` is returned as written, even when empty; `kind` is consulted only when
  // `engine` is missing or not a string.
  if (auto e = meta.find("engine"); e != meta.end() && e->is_string()) return e->get<std::string>();
  if (auto k = meta.find("kind"); k != meta.end() && k->is_string()) return system::to_lower(k->get<std::string>());
  return {};
}

// Rows keep the order of the entries, and a mission listed twice gets two rows. Entries that are
// no object or have no integer `mission` are left out.
std::vector<RequestedMissionState> requested_mission_states(const fs::path& hub_folder, const Json& entries) {
  std::vector<RequestedMissionState> out;
  if (!entries.is_array()) return out;
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto id_it = entry.find("mission");
    if (id_it == entry.end()) continue;
    auto id = json_int64(&*id_it);
    if (!id) continue;
    RequestedMissionState row;
    row.mission = *id;
    if (auto a = entry.find("asked"); a != entry.end() && a->is_string()) row.asked = a->get<std::string>();
    fs::path file = hub::mission_file(hub_folder, row.mission);
    std::error_code ec;
    // The title stays empty here, as the mission's file was its only source.
    if (!fs::exists(file, ec)) {
      row.state = "gone";
      out.push_back(std::move(row));
      continue;
    }
    auto bytes = system::posix::read_file(file);
    std::optional<Json> value;
    if (bytes)
      if (auto parsed = parse_json(*bytes)) value = std::move(*parsed);
    // The file is there but can't be read as an object, so the mission counts as "working" with an
    // empty title, not as "gone".
    if (!value || !value->is_object()) {
      row.state = "working";
      out.push_back(std::move(row));
      continue;
    }
    const Json& m = *value;
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = m.find(key);
      if (it == m.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // Only a missing key or null counts as absent; an empty string or false is present.
    auto present = [&](const char* key) {
      auto it = m.find(key);
      return it != m.end() && !it->is_null();
    };
    // A displayTitle of nothing but blanks falls back to `title`; otherwise it is taken untrimmed.
    if (auto shown = text("displayTitle"); shown && !system::trim(*shown).empty())
      row.title = *shown;
    else
      row.title = text("title").value_or("");
    // The first match wins, so a merged mission with a leftover `stuck` or `startError` still
    // reads "merged", and a stuck one that is also blocked reads "stuck".
    if (text("status") == "merged")
      row.state = "merged";
    else if (m.contains("stuck") && m["stuck"].is_boolean() && m["stuck"].get<bool>())
      row.state = "stuck";
    else if (present("startError"))
      row.state = "stuck";
    else if (present("blocked"))
      row.state = "blocked";
    else
      row.state = "working";
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace bm::agent
