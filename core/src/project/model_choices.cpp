/*
 * Collects the models offered for each engine. A plan file entry, when there is one, replaces the
 * built-in list for its engine, and the project's chosen model is then appended if the list lacks
 * it. Unreadable or malformed JSON yields no value instead of an error, so the lookup can carry on
 * with what remains.
 */
#include "project/model_choices.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "system/json.h"
#include "system/listed_models.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

std::optional<Json> read_json(const fs::path& path) {
  auto text = system::posix::read_file(path);
  if (!text) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // turns into none.
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

fs::path codex_home() {
  const char* set = std::getenv("CODEX_HOME");
  // An empty CODEX_HOME counts as unset.
  if (set && *set) return set;
  return system::home_dir() / ".codex";
}

// The models Codex lists, by priority then by place.
std::vector<std::string> codex_listed_models() {
  auto cache = read_json(codex_home() / "models_cache.json");
  if (!cache) return {};
  return system::listed_model_slugs(*cache);
}

std::vector<std::string> built_in_plan(const std::string& engine) {
  if (engine == "claude") return {"fable", "opus"};
  if (engine == "codex") return codex_listed_models();
  if (engine == "antigravity") return {"gemini-4-neon-high", "gemini-4-carbon-high"};
  if (engine == "grok") return {"grok-4.7", "grok-4.7-build-fast"};
  // An engine without a built-in plan, such as muse, starts with an empty list.
  return {};
}

// An engine named in the plan file takes only its design and code models, never the
// built-in plan.
std::vector<std::string> planned(const Json& entry) {
  if (!entry.is_object()) return {};
  auto design = entry.find("design");
  auto code = entry.find("code");
  if (design == entry.end() || code == entry.end() || !design->is_string() || !code->is_string()) return {};
  std::string a(system::trim(design->get<std::string>()));
  std::string b(system::trim(code->get<std::string>()));
  // Both models are needed: a design model beside a blank code model gives an empty list, not a
  // list of one.
  if (a.empty() || b.empty()) return {};
  // One model used for both roles is offered once.
  if (a == b) return {a};
  return {a, b};
}

}  // namespace

std::map<std::string, std::vector<std::string>> model_choices(const fs::path& data,
                                                              const agent::ProjectAgentDefaults& defaults) {
  auto plans = read_json(data / "model-plans.json");
  bool have_plans = plans && plans->is_object();
  std::map<std::string, std::vector<std::string>> out;
  for (std::string engine : {"claude", "codex", "antigravity", "grok", "muse"}) {
    std::vector<std::string> list =
        have_plans && plans->contains(engine) ? planned((*plans)[engine]) : built_in_plan(engine);
    if (auto found = defaults.agents.find(engine); found != defaults.agents.end() && found->second.model) {
      const std::string& model = *found->second.model;
      if (!model.empty() && std::find(list.begin(), list.end(), model) == list.end()) list.push_back(model);
    }
    // Each engine gets a key even when its list is empty.
    out[engine] = std::move(list);
  }
  return out;
}

}  // namespace bm::project
