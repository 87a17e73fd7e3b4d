/*
 * Reads, checks and writes each project's pinned engine and its model and effort per engine, and
 * puts a model into an agent command line. Reading is lenient: a JSON file that does not parse
 * counts as empty, and an older plain text file supplies the agent when the JSON gives none.
 * Saving is strict: the record is normalized first, and one bad value refuses all of it before
 * anything is written. Unpinning an engine across projects is built on this same pair of read and
 * save.
 */
#include "agent/engine_defaults.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "agent/engine.h"
#include "agent/state_file.h"
#include "hub/hub_paths.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace {

constexpr std::string_view kTag = "agent-defaults";

// The flag is only ever lowered, so one flag can collect the outcome of several calls. A missing
// or null field gives nothing and leaves the flag alone; a field of another type lowers it.
std::optional<std::string> optional_text(const Json& object, const char* key, bool* ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<ProjectAgentDefaults> defaults_of(const Json& parsed) {
  if (!parsed.is_object()) return std::nullopt;
  bool ok = true;
  ProjectAgentDefaults out;
  out.agent = optional_text(parsed, "agent", &ok);
  if (auto it = parsed.find("agents"); it != parsed.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [engine, entry] : it->items()) {
      if (!entry.is_object()) return std::nullopt;
      AgentDefault value{optional_text(entry, "model", &ok), optional_text(entry, "effort", &ok)};
      out.agents[engine] = std::move(value);
    }
  }
  // One wrongly typed text field refuses the whole record, not just that field.
  if (!ok) return std::nullopt;
  return out;
}

std::optional<ProjectAgentDefaults> parse_defaults(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  // A key given twice makes the text count as unreadable, so neither of two competing values is
  // silently picked.
  if (!parsed || !duplicates.empty()) return std::nullopt;
  return defaults_of(*parsed);
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool is_effort(std::string_view effort) {
  for (std::string_view known : {"low", "medium", "high", "xhigh", "max"})
    if (effort == known) return true;
  return false;
}

// Trims each text and turns blank ones into unset fields, while an unknown engine, model or effort
// ends in an error. For example agent " codex " with a codex entry of model " " and effort
// "default" becomes agent codex and no entries at all.
[[nodiscard]] std::expected<ProjectAgentDefaults, std::string> normalize(const ProjectAgentDefaults& given) {
  ProjectAgentDefaults out;
  if (given.agent) {
    std::string agent(system::trim(*given.agent));
    if (!agent.empty()) {
      if (!is_engine_id(agent)) return std::unexpected("Unknown agent " + in_quotes(agent) + ".");
      out.agent = agent;
    }
  }
  for (const auto& [engine, entry] : given.agents) {
    if (!is_engine_id(engine)) return std::unexpected("Unknown agent " + in_quotes(engine) + ".");
    AgentDefault kept;
    if (entry.model) {
      std::string model(system::trim(*entry.model));
      if (!model.empty()) {
        if (!valid_model_name(model)) return std::unexpected(in_quotes(model) + " is not a model name.");
        kept.model = model;
      }
    }
    if (entry.effort) {
      std::string effort(system::trim(*entry.effort));
      // "default" means no choice, so it is stored as an absent effort.
      if (!effort.empty() && effort != "default") {
        if (!is_effort(effort)) return std::unexpected("Unknown effort " + in_quotes(effort) + ".");
        kept.effort = effort;
      }
    }
    // An entry left with neither field is dropped, so the file holds no empty objects.
    if (kept.model || kept.effort) out.agents[engine] = std::move(kept);
  }
  return out;
}

Json defaults_json(const ProjectAgentDefaults& defaults) {
  Json object = Json::object();
  if (defaults.agent) object["agent"] = *defaults.agent;
  if (!defaults.agents.empty()) {
    Json agents = Json::object();
    for (const auto& [engine, entry] : defaults.agents) {
      Json value = Json::object();
      if (entry.model) value["model"] = *entry.model;
      if (entry.effort) value["effort"] = *entry.effort;
      agents[engine] = std::move(value);
    }
    object["agents"] = std::move(agents);
  }
  return object;
}

std::string render(const ProjectAgentDefaults& defaults) {
  return system::json_text(defaults_json(defaults), system::JsonLayout::indented);
}

}  // namespace

std::optional<ProjectAgentDefaults> agent_defaults_from_json(const Json& value) { return defaults_of(value); }

Json agent_defaults_json(const ProjectAgentDefaults& defaults) { return defaults_json(defaults); }

ProjectAgentDefaults read_agent_defaults(const std::filesystem::path& hub_folder) {
  ProjectAgentDefaults out;
  if (auto text = read_text_file(hub_folder / hub::kAgentDefaultsFile))
    if (auto parsed = parse_defaults(*text)) out = std::move(*parsed);
  // Also reached when the JSON file is valid but pins no agent, which is why saving without an
  // agent has to deal with the older file too.
  if (!out.agent) {
    if (auto legacy = read_text_file(hub_folder / hub::kLegacyAgentFile)) {
      std::string agent(system::trim(*legacy));
      if (is_engine_id(agent)) out.agent = agent;
    }
  }
  return out;
}

[[nodiscard]] std::expected<ProjectAgentDefaults, std::string> save_agent_defaults(
    const std::filesystem::path& hub_folder, const ProjectAgentDefaults& defaults) {
  auto normalized = normalize(defaults);
  std::string where = system::display_path(hub_folder);
  if (!normalized) {
    system::log_line(kTag, where + ": not saved: " + normalized.error());
    return std::unexpected(normalized.error());
  }
  if (auto written = replace_state_file(hub_folder / hub::kAgentDefaultsFile, render(*normalized)); !written)
    return std::unexpected(written.error());
  // Without an agent in the JSON, the next read would take the older file's agent and the project
  // would be pinned again. The removal comes after the write, and its failure is only logged: the
  // save still counts as done.
  if (!normalized->agent) {
    std::error_code ec;
    if (std::filesystem::remove(hub_folder / hub::kLegacyAgentFile, ec))
      system::log_line(kTag, where + ": removed legacy agent file so project follows agent priority");
    else if (ec && ec != std::errc::no_such_file_or_directory)
      system::log_line(kTag, where + ": could not remove legacy agent file: " + ec.message());
  }
  auto summary = agent_defaults_summary(normalized->agents);
  std::string joined;
  for (std::size_t i = 0; i < summary.size(); ++i) joined += (i ? ", " : "") + summary[i];
  if (summary.empty()) joined = "no model or effort";
  system::log_line(kTag, where + ": agent " + normalized->agent.value_or("by priority") + ", " + joined);
  return normalized;
}

// A missing hub folder gives an empty list. The read also sees an agent that comes from the older
// file, so such projects are matched too, and the save then removes that file.
std::vector<std::string> unpin_default_agent(const std::filesystem::path& data_folder, std::string_view engine) {
  std::vector<std::string> changed;
  std::error_code ec;
  std::filesystem::directory_iterator it(data_folder / "hub", ec);
  if (ec) return changed;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (!entry.is_directory(type_ec)) continue;
    auto defaults = read_agent_defaults(entry.path());
    if (!defaults.agent || *defaults.agent != engine) continue;
    // Only the pin goes; the models and efforts are written back with the record.
    defaults.agent.reset();
    // A project whose save is refused or fails is left out of the result.
    if (save_agent_defaults(entry.path(), defaults))
      changed.push_back(system::utf8_lossy(entry.path().filename().native()));
  }
  // Directory order is unspecified, so sorting keeps the result and the log line stable.
  std::sort(changed.begin(), changed.end());
  return changed;
}

std::optional<std::string> default_model_for(const std::filesystem::path& hub_folder, std::string_view engine) {
  auto defaults = read_agent_defaults(hub_folder);
  auto it = defaults.agents.find(std::string(engine));
  // No entry and an entry that sets only an effort look the same to the caller: no model.
  if (it == defaults.agents.end()) return std::nullopt;
  return it->second.model;
}

std::vector<std::string> agent_defaults_summary(const std::map<std::string, AgentDefault>& agents) {
  std::vector<std::string> out;
  for (const auto& [engine, entry] : agents)
    out.push_back(engine + "=" + entry.model.value_or("-") + "/" + entry.effort.value_or("default"));
  return out;
}

bool valid_model_name(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  // Fixed ranges keep the answer independent of the locale, and a byte above 127, as in any
  // non-ASCII letter, is refused.
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(".-_:/[]").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> add_model_flag(std::string_view model, std::vector<std::string> args) {
  if (!valid_model_name(model) || args.empty()) return args;
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-m" || a == "--model"; }))
    return args;
  // The first argument must be the bare command name; a full path or any other command matches no
  // branch below and the line comes back unchanged.
  const std::string& command = args.front();
  std::string value(model);
  if (command == "claude" || command == "agy") {
    args.insert(args.begin() + 1, {"--model", value});
  } else if (command == "codex" && args.size() > 1 && args[1] == "exec") {
    // The option goes behind the subcommand: codex, exec, hi with model gpt-5 becomes codex, exec,
    // -m, gpt-5, hi.
    args.insert(args.begin() + 2, {"-m", value});
  } else if (command == "codex" || command == "grok") {
    args.insert(args.begin() + 1, {"-m", value});
  }
  return args;
}

std::vector<std::string> add_model_arg_if_valid(std::vector<std::string> args,
                                                const std::optional<std::string>& model) {
  // An invalid model leaves the line as it was, including a model option already in it.
  if (!model || !valid_model_name(*model)) return args;
  auto it = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "-m" || a == "--model"; });
  if (it != args.end()) {
    // Overwrites the argument after the first option found; an option that ends the line has no
    // value yet, so the model is appended.
    if (it + 1 != args.end())
      *(it + 1) = *model;
    else
      args.push_back(*model);
    return args;
  }
  return add_model_flag(*model, std::move(args));
}

}  // namespace bm::agent
