/*
 * Answers what the phone may start work with, settles which agent and effort a start uses, and
 * turns an issue into a queued mission. All three read a project's stored agent defaults or its
 * hub. pick_start_agent yields the StartPick that start_issue_for_phone takes, so the pick is
 * settled, and saved when the request named something, before the issue is looked at. Refusals
 * travel as JSON with an error text and a status number, and most outcomes leave a line in the
 * "mobile" log.
 */
#include "phone/phone_start_work.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "hub/hub_issue.h"
#include "hub/issue_status.h"
#include "mission/board/start_issue_work.h"
#include "mission/hub_context.h"
#include "phone/phone_entries.h"
#include "phone/phone_hooks.h"
#include "phone/phone_threads.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::app::phone_data {

namespace {

// Only a kind named in a request is checked against this list; an agent that comes from the stored
// defaults is used without that check.
constexpr std::string_view kKinds[] = {"claude", "codex", "antigravity", "grok", "dadi"};
constexpr std::pair<std::string_view, std::string_view> kEfforts[] = {
    {"default", "Default"}, {"low", "Low"}, {"medium", "Medium"}, {"high", "High"}, {"xhigh", "Extra high"}, {"max", "Max"},
};

// Compares the id, not the shown name, and case matters: "xhigh" is known, "Extra high" is not.
bool known_effort(std::string_view effort) {
  return std::ranges::any_of(kEfforts, [effort](const auto& e) { return e.first == effort; });
}

// A trimmed text member; a member that is no text counts as absent.
std::optional<std::string> body_text(const Json& body, const char* key) {
  // find and get are reached only on an object holding text under the key, so a body of another
  // shape reads as if nothing was asked.
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return std::string(system::trim(it->get<std::string>()));
}

// The project's own default wins; without one the choice is left to engine_for_unassigned_work,
// which gets the data folder and the search path.
std::string current_agent(const std::filesystem::path& data, const agent::ProjectAgentDefaults& defaults) {
  if (defaults.agent) return *defaults.agent;
  // getenv gives null when PATH is not set, so an empty text is passed in its place.
  const char* path = std::getenv("PATH");
  return agent::engine_for_unassigned_work(data, path ? path : "");
}

// Effort is stored per agent, so changing the agent can change the effort. An agent with no entry,
// or an entry without an effort, reads as "default".
std::string stored_effort(const agent::ProjectAgentDefaults& defaults, const std::string& agent) {
  auto it = defaults.agents.find(agent);
  if (it == defaults.agents.end() || !it->second.effort) return "default";
  return *it->second.effort;
}

// Letters and digits only, at most 20: what a refused kind may show in the log.
std::string loggable_kind(std::string_view kind) {
  std::string out;
  for (char c : kind)
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) && out.size() < 20) out += c;
  return out;
}

// Cuts by UTF-8 characters, not bytes, so a logged text does not end in half a character. The min
// stops a sequence that is cut short at the end of the text from carrying the index past it.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < count; ++chars)
    at += std::min(system::utf8_sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
  return std::string(text.substr(0, at));
}

// The status sits inside the object because the callers return plain Json or a variant and have no
// other place for it.
Json refusal(std::string_view error, int status) {
  Json out = Json::object();
  out["error"] = error;
  out["status"] = status;
  return out;
}

}  // namespace

// The phone's picker is built from the same helpers pick_start_agent uses, so the preselected
// agent and effort are what a request naming neither would start with, as long as the defaults
// stay the same.
Json start_options(const std::filesystem::path& data, const std::filesystem::path& hub) {
  auto defaults = agent::read_agent_defaults(hub);
  Json agents = Json::array();
  for (const auto& engine : agent::read_agent_priority(data)) {
    Json item = Json::object();
    item["kind"] = engine;
    item["name"] = agent::engine_display_name(engine);
    auto it = defaults.agents.find(engine);
    // Both branches are wrapped in Json so that a missing model becomes null, not an empty text.
    item["model"] = it != defaults.agents.end() && it->second.model ? Json(*it->second.model) : Json(nullptr);
    item["effort"] = stored_effort(defaults, engine);
    agents.push_back(std::move(item));
  }
  Json efforts = Json::array();
  for (const auto& [id, name] : kEfforts) efforts.push_back(Json{{"effort", id}, {"name", name}});
  std::string agent = current_agent(data, defaults);
  Json out = Json::object();
  out["agents"] = std::move(agents);
  out["efforts"] = std::move(efforts);
  out["agent"] = agent;
  out["effort"] = stored_effort(defaults, agent);
  return out;
}

// Works in order: check the kind, check the effort, fill the gaps from the defaults, save. Both
// checks come before anything is saved, so a refused request changes nothing. For example,
// {"kind":"codex"} with "high" stored for codex gives codex at high and makes codex the project's
// agent; {"effort":"low"} alone stores low for the current agent and leaves the project's agent as
// it was.
std::variant<StartPick, Json> pick_start_agent(const std::filesystem::path& data, const std::filesystem::path& hub,
                                               const Json& body, std::string_view device) {
  auto kind = body_text(body, "kind");
  // An empty or blank kind counts as not named, so it falls back to the current agent and is not
  // refused.
  if (kind && kind->empty()) kind.reset();
  if (kind && std::ranges::find(kKinds, *kind) == std::end(kKinds)) {
    system::log_line("mobile", fmt::format("device {} start refused: agent '{}' is not on this computer", device,
                                           loggable_kind(*kind)));
    return refusal("That agent is not on this computer.", 409);
  }
  auto effort = body_text(body, "effort");
  if (effort && effort->empty()) effort.reset();
  if (effort && !known_effort(*effort)) {
    system::log_line("mobile", fmt::format("device {} start refused: effort '{}' is unknown", device,
                                           first_characters(*effort, 20)));
    return refusal("That effort is unknown.", 400);
  }
  auto defaults = agent::read_agent_defaults(hub);
  StartPick pick;
  pick.agent = kind ? *kind : current_agent(data, defaults);
  // The agent has to be settled first, since the stored effort is looked up under it.
  pick.effort = effort && *effort != "default" ? *effort : stored_effort(defaults, pick.agent);
  if (kind || effort) {
    if (kind) defaults.agent = *kind;
    if (effort) {
      // "default" keeps the stored effort; the same value goes back.
      std::string kept = pick.effort;
      // "default" is stored as no effort at all, which stored_effort reads back as "default". The
      // index adds an entry for an agent that had none.
      defaults.agents[pick.agent].effort = kept == "default" ? std::nullopt : std::optional<std::string>(kept);
    }
    // A failed save is only logged; this start still goes ahead with the pick, but the next one
    // will not find it in the defaults.
    if (auto saved = agent::save_agent_defaults(hub, defaults); !saved)
      system::log_line("mobile", fmt::format("device {} start pick not kept: {}", device, saved.error()));
  }
  system::log_line("mobile", fmt::format("device {} start goes with {} ({}) at {} ({})", device, pick.agent,
                                         kind ? "picked" : "kept", pick.effort, effort ? "picked" : "kept"));
  return pick;
}

// Gives 503 when the hub does not open, 404 when the issue does not exist, and 409 when it is not
// to do or the queue turns it down.
Json start_issue_for_phone(const std::filesystem::path& hub, std::int64_t issue, const StartPick& pick,
                           std::string_view device) {
  auto opened = mission::open_hub(hub);
  if (!opened) {
    system::log_line("mobile", fmt::format("device {} could not start issue #{}: {}", device, issue, opened.error()));
    return refusal(opened.error(), 503);
  }
  // Only an issue still to do is started from the phone; one under way keeps its mission.
  auto stored = hub::read_hub_issue(hub, issue);
  if (!stored) return refusal(fmt::format("No such issue #{}.", issue), 404);
  if (stored->status != "todo") {
    std::string text = fmt::format("Issue #{} is {}, not to do.", issue, hub::column_label(stored->status));
    system::log_line("mobile", fmt::format("device {} could not start issue #{}: {}", device, issue, text));
    return refusal(text, 409);
  }
  auto queued = mission::queue_issue_mission(*opened, issue, pick.agent, pick.effort,
                                             fmt::format("device {}", device), "place", std::nullopt);
  if (!queued) {
    // The kind of failure is told by the start of the error text alone, so rewording that message
    // in queue_issue_mission would turn this 404 into a 409.
    bool missing = queued.error().starts_with("There is no issue");
    system::log_line("mobile", fmt::format("device {} could not start issue #{}: {}", device, issue, queued.error()));
    return refusal(queued.error(), missing ? 404 : 409);
  }
  // Comes after the mission is queued, so whatever is woken can already find it.
  phone::wake_mission_start();
  system::log_line("mobile", fmt::format("device {} started issue #{} as mission {}, given to {} at {}", device, issue,
                                         queued->id, pick.agent, pick.effort));
  Json out = Json::object();
  out["mission"] = queued->id;
  out["ticket"] = phone::ticket_key_for_number(hub, issue);
  out["agent"] = pick.agent;
  out["effort"] = pick.effort;
  return out;
}

}  // namespace bm::app::phone_data
