#include "commands/agents.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/account_changes.h"
#include "agent/account_limits.h"
#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "agent/engine_install.h"
#include "agent/engine_resume.h"
#include "agent/limited_engines.h"
#include "agent/sign_ins.h"
#include "agent/state_file.h"
#include "agent/step_handover.h"
#include "agent/usage_pass.h"
#include "agent/usage_resume.h"
#include "agent/usage_summary.h"
#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "shell/args.h"
#include "run_modes.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/threads.h"
#include "task_frame.h"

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

// The window's form of the record: `agent` null or text, `agents` by engine id.
Json defaults_json(const agent::ProjectAgentDefaults& defaults) {
  Json agents = Json::object();
  for (const auto& [engine, entry] : defaults.agents)
    agents[engine] = Json{{"model", optional_text(entry.model)}, {"effort", optional_text(entry.effort)}};
  return Json{{"agent", optional_text(defaults.agent)}, {"agents", std::move(agents)}};
}

CommandResult project_agent_defaults(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "project_agent_defaults");
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  return defaults_json(agent::read_agent_defaults(*hub));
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

// Never fails: a file that cannot be read counts as no refusals.
CommandResult model_refusals(const Json&) {
  Json map = Json::object();
  for (const auto& [engine, model] : agent::read_model_refusals(system::data_dir())) map[engine] = model;
  return map;
}

std::expected<std::optional<std::string>, std::string> text_or_null(const Json& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string or null for `{}`",
                                                             shell::describe_json_value(value), what));
  return value.get<std::string>();
}

// Unknown keys are ignored; a missing `agent` is none and missing `agents` empty.
std::expected<agent::ProjectAgentDefaults, std::string> read_defaults(const Json& value) {
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct ProjectAgentDefaults", shell::describe_json_value(value)));
  agent::ProjectAgentDefaults defaults;
  if (auto it = value.find("agent"); it != value.end()) {
    auto agent = text_or_null(*it, "agent");
    if (!agent) return std::unexpected(agent.error());
    defaults.agent = *agent;
  }
  if (auto it = value.find("agents"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(fmt::format("invalid type: {}, expected a map", shell::describe_json_value(*it)));
    for (const auto& [engine, entry] : it->items()) {
      if (!entry.is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected struct AgentDefault", shell::describe_json_value(entry)));
      agent::AgentDefault read;
      for (auto [key, target] : {std::pair{"model", &read.model}, std::pair{"effort", &read.effort}}) {
        auto found = entry.find(key);
        if (found == entry.end()) continue;
        auto text = text_or_null(*found, key);
        if (!text) return std::unexpected(text.error());
        *target = *text;
      }
      defaults.agents[engine] = std::move(read);
    }
  }
  return defaults;
}

CommandResult set_project_agent_defaults(const Json& args) {
  constexpr std::string_view kName = "set_project_agent_defaults";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto given = required_arg<Json>(args, "defaults", kName);
  if (!given) return std::unexpected(given.error());
  auto defaults = read_defaults(*given);
  if (!defaults) return std::unexpected(shell::invalid_args("defaults", kName, defaults.error()));
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  auto saved = agent::save_agent_defaults(*hub, *defaults);
  if (!saved) return std::unexpected(saved.error());
  return defaults_json(*saved);
}

// Every account and priority command answers with the view the side panel's footer draws.
Json usage_view_now() {
  auto view = agent::usage_summary_json(agent::usage_cards_now(system::data_dir(), agent::unix_now()));
  system::release_memory_after_task();
  return view;
}

void announce_agents() { bodies::notify_missions_changed("", {"agents"}); }

CommandResult agent_account_add(const Json& args) {
  constexpr std::string_view kName = "agent_account_add";
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto handle = agent::engine_accounts_root(*engine, system::data_dir());
    if (!handle) return std::unexpected(handle.error());
    if (auto damaged = agent::damaged_account_state(*handle)) return std::unexpected(*damaged);
    // An account of a tool that is not installed could never sign in: the window offers
    // the install instead of an account that only looks ready.
    if (auto missing = agent::missing_agent_program(agent::agent_search_path(), *engine)) {
      system::log_line("accounts", fmt::format("{} account not added: {}", *engine, *missing));
      return std::unexpected(*missing);
    }
    std::string id = agent::add_agent_account(*handle).id;
    announce_agents();
    system::log_line("accounts", fmt::format("desktop added {} account {}", *engine, id));
    return Json{{"id", id}, {"footer", usage_view_now()}};
  });
}

CommandResult agent_account_remove(const Json& args) {
  constexpr std::string_view kName = "agent_account_remove";
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto handle = agent::engine_accounts_root(*engine, system::data_dir());
    if (!handle) return std::unexpected(handle.error());
    if (auto damaged = agent::damaged_account_state(*handle)) return std::unexpected(*damaged);
    if (!agent::remove_agent_account(*handle, *id)) {
      bool korean = system::ui_is_korean();
      if (*id == "default")
        return std::unexpected(korean ? "이 컴퓨터의 계정은 뺄 수 없습니다." : "The account on this computer stays.");
      return std::unexpected(korean ? "그 계정을 찾지 못했습니다." : "That account was not found.");
    }
    announce_agents();
    system::log_line("accounts", fmt::format("desktop removed {} account {}", *engine, *id));
    return usage_view_now();
  });
}

CommandResult agent_account_move(const Json& args) {
  constexpr std::string_view kName = "agent_account_move";
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto step = required_arg<std::int32_t>(args, "step", kName);
  if (!step) return std::unexpected(step.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto handle = agent::engine_accounts_root(*engine, system::data_dir());
    if (!handle) return std::unexpected(handle.error());
    (void)agent::move_account(*handle, *id, *step);
    announce_agents();
    return usage_view_now();
  });
}

CommandResult usage_limits_move_priority(const Json& args) {
  constexpr std::string_view kName = "usage_limits_move_priority";
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  auto step = required_arg<std::int32_t>(args, "step", kName);
  if (!step) return std::unexpected(step.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto moved = agent::move_engine_priority(system::data_dir(), *engine, *step, agent::unix_now());
    if (!moved) return std::unexpected(moved.error());
    announce_agents();
    return usage_view_now();
  });
}

CommandResult usage_limits_footer(const Json& args) {
  constexpr std::string_view kName = "usage_limits_footer";
  auto refresh = shell::optional_arg<bool>(args, "refresh", kName);
  if (!refresh) return std::unexpected(refresh.error());
  bool asked = refresh->value_or(false);
  return run_blocking(kName, [&]() -> CommandResult {
    auto data = system::data_dir();
    double now = agent::unix_now();
    if (!is_measuring() && agent::usage_read_due(data.string(), asked, now)) {
      auto started = system::spawn_detached("usage-limits", 256 * 1024, [data] {
        if (agent::refresh_agent_sign_ins(data)) announce_agents();
      });
      if (!started) system::log_line("app", fmt::format("no thread for {}: {}", "usage-limits", started.error()));
    }
    auto view = agent::usage_summary_json(agent::usage_cards_now(data, now));
    system::release_memory_after_task();
    return view;
  });
}

const shell::CommandRow kRows[] = {
    {"agent_priority", "", agent_priority},
    {"set_agent_priority", "order", set_agent_priority},
    {"project_agent_defaults", "project", project_agent_defaults},
    {"set_project_agent_defaults", "project,defaults", set_project_agent_defaults},
    {"agent_stand_ins", "", agent_stand_ins},
    {"resume_agent", "engine", resume_agent},
    {"limit_card", "", limit_card},
    {"model_refusals", "", model_refusals},
    {"agent_account_add", "engine", agent_account_add},
    {"agent_account_remove", "engine,id", agent_account_remove},
    {"agent_account_move", "engine,id,step", agent_account_move},
    {"usage_limits_move_priority", "engine,step", usage_limits_move_priority},
    {"usage_limits_footer", "refresh", usage_limits_footer},
};

}  // namespace

std::span<const shell::CommandRow> agents_commands() { return kRows; }

}  // namespace bm::app::commands
