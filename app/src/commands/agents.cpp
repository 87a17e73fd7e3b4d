#include "commands/agents.h"

#include <cmath>

#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "agent/engine_resume.h"
#include "agent/limited_engines.h"
#include "agent/session_sleep.h"
#include "agent/sign_ins.h"
#include "agent/state_file.h"
#include "agent/usage_resume.h"
#include "commands/command_support.h"
#include "shell/args.h"
#include "system/paths.h"
#include "task_frame.h"
#include "terminal_view.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::required_arg;

Json engine_list(const agent::AgentPriority& order) {
  Json list = Json::array();
  for (const auto& engine : order) list.push_back(engine);
  return list;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

CommandResult agent_priority(const Json&) { return engine_list(agent::read_agent_priority(system::data_dir())); }

CommandResult set_agent_priority(const Json& args) {
  auto order = required_arg<std::vector<std::string>>(args, "order", "set_agent_priority");
  if (!order) return std::unexpected(order.error());
  auto saved = agent::save_agent_priority(system::data_dir(), *order);
  if (!saved) return std::unexpected(saved.error());
  return engine_list(*saved);
}

CommandResult project_agent_defaults(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "project_agent_defaults");
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  auto defaults = agent::read_agent_defaults(*hub);
  Json agents = Json::object();
  for (const auto& [engine, entry] : defaults.agents)
    agents[engine] = Json{{"model", optional_text(entry.model)}, {"effort", optional_text(entry.effort)}};
  return Json{{"agent", optional_text(defaults.agent)}, {"agents", std::move(agents)}};
}

CommandResult agent_stand_ins(const Json&) {
  Json map = Json::object();
  for (const auto& [limited, stand_in] : agent::default_substitutes()) map[limited] = stand_in;
  return map;
}

CommandResult resume_agent(const Json& args) {
  auto engine = required_arg<std::string>(args, "engine", "resume_agent");
  if (!engine) return std::unexpected(engine.error());
  return Json(agent::resume_engine_now(system::data_dir(), *engine));
}

CommandResult limit_card(const Json&) {
  auto data = system::data_dir();
  Json limited = Json::array();
  for (const auto& entry : agent::limited_engines_with_fallback(data, agent::agent_search_path(), agent::unix_now()))
    limited.push_back({{"engine", entry.engine},
                       {"until", std::isfinite(entry.until) ? Json(entry.until) : Json(nullptr)},
                       {"standIn", optional_text(entry.stand_in)}});
  Json expired = Json::array();
  for (const auto& entry : agent::read_expired_sign_ins(data))
    expired.push_back({{"agent", entry.agent}, {"account", entry.account}, {"label", entry.label}});
  return Json{{"limited", std::move(limited)}, {"expired", std::move(expired)}};
}

CommandResult sleep_session(const Json& args) {
  constexpr std::string_view kName = "sleep_session";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto screen = required_arg<std::string>(args, "screen", kName);
  if (!screen) return std::unexpected(screen.error());
  // The view lets go before the blocking work, so it stops receiving even when that fails.
  drop_terminal_attachment(*id);
  return run_body(kName, {}, [&]() -> CommandResult {
    auto data = system::data_dir();
    if (auto cancelled = agent::cancel_session_resume(data, *id); !cancelled)
      return std::unexpected(cancelled.error());
    auto slept = agent::put_session_to_sleep(data, *id, *screen);
    if (!slept) return std::unexpected(slept.error());
    return Json(nullptr);
  });
}

const shell::CommandRow kRows[] = {
    {"agent_priority", "", agent_priority},
    {"set_agent_priority", "order", set_agent_priority},
    {"project_agent_defaults", "project", project_agent_defaults},
    {"agent_stand_ins", "", agent_stand_ins},
    {"resume_agent", "engine", resume_agent},
    {"limit_card", "", limit_card},
    {"sleep_session", "id,screen", sleep_session},
};

}  // namespace

std::span<const shell::CommandRow> agents_commands() { return kRows; }

}  // namespace bm::app::commands
