#include "commands/sessions.h"

#include <algorithm>
#include <array>

#include "agent/session_host.h"
#include "agent/session_record.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using shell::CommandResult;

Json text_or_null(const Json& meta, std::string_view key) {
  std::string text = agent::meta_text(meta, key);
  return text.empty() ? Json(nullptr) : Json(text);
}

// Only agent tools that can resume their conversation are put to sleep.
bool sleepable(std::string_view engine) {
  constexpr std::array<std::string_view, 4> kEngines = {"claude", "codex", "antigravity", "grok"};
  return std::find(kEngines.begin(), kEngines.end(), engine) != kEngines.end();
}

Json session_row(const std::string& id, const fs::path& folder, const Json& meta, bool alive) {
  bool asleep = !agent::meta_text(meta, "slept").empty();
  Json row = Json::object();
  row["id"] = id;
  row["kind"] = agent::meta_text(meta, "kind");
  row["directory"] = agent::meta_text(meta, "directory");
  row["project"] = agent::meta_text(meta, "project");
  row["ipc"] = (folder / "ipc").string();
  row["transcript"] = text_or_null(meta, "transcript");
  row["lastReply"] = text_or_null(meta, "lastReply");
  auto active = meta.find("lastActive");
  row["lastActive"] = active != meta.end() && active->is_number() ? active->get<double>() : 0.0;
  row["asleep"] = asleep;
  row["canSleep"] = alive && !asleep && sleepable(system::to_lower_ascii(agent::meta_text(meta, "engine")));
  row["author"] = agent::meta_text(meta, "author");
  auto desktop = meta.find("desktop");
  row["own"] = desktop != meta.end() && desktop->is_boolean() && desktop->get<bool>();
  row["alive"] = alive;
  if (std::string workflow = agent::meta_text(meta, "workflow"); !workflow.empty()) row["workflow"] = workflow;
  if (std::string branch = agent::meta_text(meta, "branch"); !branch.empty()) row["branch"] = branch;
  return row;
}

CommandResult sessions(const Json&) {
  const fs::path data = system::data_dir();
  std::vector<std::pair<std::string, Json>> rows;
  std::error_code ec;
  for (fs::directory_iterator it(data / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
    std::string id = it->path().filename().string();
    if (!agent::is_session_id(id)) continue;
    auto meta = agent::read_session_meta(it->path());
    if (!meta || !meta->is_object()) continue;
    bool alive = agent::live_host_pid(it->path() / "sock").has_value();
    if (!alive && agent::meta_text(*meta, "slept").empty()) continue;
    rows.emplace_back(id, session_row(id, it->path(), *meta, alive));
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [id, row] : rows) out.push_back(std::move(row));
  return out;
}

const shell::CommandRow kRows[] = {
    {"sessions", "", sessions},
};

}  // namespace

std::span<const shell::CommandRow> sessions_commands() { return kRows; }

}  // namespace bm::app::commands
