/*
 * Reads which model and reasoning effort three command-line tools are set to use in their own
 * files. read_engine_model_settings finds each tool's folder, from an environment variable or
 * below the home folder, and hands one file to each reader. The two JSON readers share read_object
 * and trimmed_string; the TOML one scans lines and understands just the two keys it needs. A
 * reader that finds nothing usable returns unset fields, so the result has all three names in
 * every case.
 */
#include "agent/engine_settings.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "agent/state_file.h"
#include "system/json.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace {

std::optional<Json> read_object(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Blank text counts as unset, which lets callers go on to the next source with a plain test for an
// empty optional.
std::optional<std::string> trimmed_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value(system::trim(it->get_ref<const std::string&>()));
  if (value.empty()) return std::nullopt;
  return value;
}

// The first variable that is set and not empty wins; whether its folder exists is not checked.
std::filesystem::path folder_from(std::initializer_list<const char*> variables, const char* home_relative) {
  for (const char* name : variables)
    if (const char* value = std::getenv(name); value && *value) return value;
  return system::home_dir() / home_relative;
}

// The text to remove must not be empty: an empty match would be found at the same place forever.
std::string erase_all(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// Compares exactly, so the word has to be lower-cased first.
bool is_effort_word(std::string_view word) {
  for (std::string_view known : {"none", "minimal", "low", "medium", "high", "xhigh", "max"})
    if (word == known) return true;
  return false;
}

}  // namespace

EngineModelSetting read_claude_model_setting(const std::filesystem::path& settings_json) {
  EngineModelSetting out;
  auto object = read_object(settings_json);
  if (!object) return out;
  out.model = trimmed_string(*object, "model");
  // "default" names no particular model, so it is reported as unset; the general effort below
  // still applies.
  if (out.model == "default") out.model.reset();
  if (out.model) {
    auto settings = object->find("modelSettings");
    if (settings != object->end() && settings->is_object()) {
      std::optional<std::string> key;
      if (settings->contains(*out.model)) {
        key = *out.model;
      } else {
        // Without an exact key, a key containing the model's name is looked for, ignoring case and
        // the "[1m]" mark: "Opus[1m]" looks for "opus".
        std::string wanted = erase_all(system::to_lower(*out.model), "[1m]");
        std::vector<std::string> candidates;
        for (const auto& [name, _] : settings->items())
          if (system::to_lower(name).find(wanted) != std::string::npos) candidates.push_back(name);
        // Of several matches the greatest by character order is taken: "x-opus-2" beats
        // "x-opus-1", but "x-opus-9" also beats "x-opus-10".
        if (!candidates.empty()) key = *std::max_element(candidates.begin(), candidates.end());
      }
      if (key) {
        const Json& entry = (*settings)[*key];
        if (entry.is_object()) out.effort = trimmed_string(entry, "effortLevel");
      }
    }
  }
  // An effort stored for the model comes first; the general one fills in when there is none.
  if (!out.effort) out.effort = trimmed_string(*object, "effortLevel");
  return out;
}

// When a key is repeated, the last line with a value counts. A line such as model = "abc" # note
// gives abc.
EngineModelSetting read_codex_model_setting(const std::filesystem::path& config_toml) {
  EngineModelSetting out;
  auto text = read_text_file(config_toml);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view raw = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = system::trim(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) break;  // only keys before the first table count
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = system::trim(line.substr(0, eq));
    if (key != "model" && key != "model_reasoning_effort") continue;
    std::string_view value = system::trim(line.substr(eq + 1));
    // Only a # after a blank starts a comment, so a value like a#b stays whole.
    if (auto comment = value.find(" #"); comment != std::string_view::npos)
      value = system::trim(value.substr(0, comment));
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (value.empty()) continue;
    (key == "model" ? out.model : out.effort) = std::string(value);
  }
  return out;
}

// The effort may come from three places, in this order: `effort`, `reasoningEffort`, and a word in
// brackets at the end of the model's name.
EngineModelSetting read_antigravity_model_setting(const std::filesystem::path& settings_json) {
  EngineModelSetting out;
  auto object = read_object(settings_json);
  if (!object) return out;
  out.model = trimmed_string(*object, "model");
  if (out.model && system::to_lower_ascii(*out.model) == "default") out.model.reset();
  out.effort = trimmed_string(*object, "effort");
  if (!out.effort) out.effort = trimmed_string(*object, "reasoningEffort");
  if (out.effort) out.effort = system::to_lower(*out.effort);
  if (out.model && out.model->ends_with(')')) {
    auto open = out.model->rfind('(');
    if (open != std::string::npos) {
      // The length leaves out both brackets: in "M (High)", 8 characters with the bracket at 2, it
      // takes 4 characters from position 3, "High".
      std::string word =
          system::to_lower(system::trim(std::string_view(*out.model).substr(open + 1, out.model->size() - open - 2)));
      // Other words in brackets belong to the name, so "M (Preview)" stays as it is.
      if (is_effort_word(word)) {
        std::string before(system::trim(std::string_view(*out.model).substr(0, open)));
        // A name that is nothing but "(high)" is kept, as cutting it would leave no model; its
        // effort is still used.
        if (!before.empty()) out.model = before;
        if (!out.effort) out.effort = word;
      }
    }
  }
  return out;
}

EngineModelSettings read_engine_model_settings() {
  EngineModelSettings out;
  // The app's own variable is asked before the tool's, so it decides when both are set.
  out["Claude"] = read_claude_model_setting(
      folder_from({"BRINDLEMOR_USER_CLAUDE_CONFIG_DIR", "CLAUDE_CONFIG_DIR"}, ".claude") / "settings.json");
  out["Codex"] = read_codex_model_setting(folder_from({"CODEX_HOME"}, ".codex") / "config.toml");
  out["Antigravity"] = read_antigravity_model_setting(
      folder_from({"ANTIGRAVITY_APP_DATA_DIR"}, ".gemini/antigravity-cli") / "settings.json");
  return out;
}

}  // namespace bm::agent
