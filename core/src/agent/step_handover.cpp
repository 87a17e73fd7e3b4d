/*
 * Judges why an agent run failed from its exit status and output, remembers refused models between
 * runs, and words the notes shown when work moves on. The two output checks look for known phrases
 * in lowered text, and the name that model_refused_in_output finds can be handed to
 * record_model_refusal. That function rewrites one JSON file through read_model_refusals, reading
 * it afresh on each call, so no state stays in memory. The note functions only build text, in
 * Korean or English by the user interface language.
 */
#include "agent/step_handover.h"

#include <filesystem>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "agent/engine.h"
#include "system/atomic_file.h"
#include "system/posix.h"
#include "system/json.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

bool contains_any(std::string_view lower, std::span<const std::string_view> phrases) {
  for (auto phrase : phrases)
    if (lower.find(phrase) != std::string_view::npos) return true;
  return false;
}

// Phrases must be written in lower case, here and in the next table, because they are compared
// with lowered output.
constexpr std::array<std::string_view, 8> kLostConnection = {
    "connection reset by peer",      "stream disconnected before completion", "error sending request for url",
    "econnreset",                    "socket hang up",                        "connection refused",
    "unable to connect to api",      "network connection lost"};

constexpr std::array<std::string_view, 8> kRefusedModel = {
    "model_not_found",
    "model not found",
    "unsupported model",
    "invalid model",
    "does not exist or you do not have access",
    "may not exist or you may not have access",
    "issue with the selected model",
    "not supported when using codex"};

// The name after "model" on the line that refused it: quoted, in brackets, or the bare
// word after "model:" or "model=".
std::string named_model(std::string_view line) {
  std::string lower = system::to_lower_ascii(line);
  // Offsets found in the lowered copy are used on the original line, which keeps the name's own
  // letter case. "Unsupported model: Abc-1" skips the colon and the space, then returns "Abc-1".
  for (std::size_t at = lower.find("model"); at != std::string::npos; at = lower.find("model", at + 5)) {
    std::size_t from = at + 5;
    bool marked = false;
    while (from < line.size() && (line[from] == ':' || line[from] == ' ' || line[from] == '=')) {
      marked = marked || line[from] != ' ';
      ++from;
    }
    // Nothing but separators follows this "model", so no later one can exist on the line.
    if (from >= line.size()) break;
    const char open = line[from];
    const char close = open == '(' ? ')' : open;
    if (open == '"' || open == '\'' || open == '`' || open == '(') {
      std::size_t end = line.find(close, from + 1);
      if (end != std::string_view::npos && end > from + 1) return std::string(line.substr(from + 1, end - from - 1));
      // An empty or unclosed quote gives no name, so the search moves to the next "model" on the
      // line.
      continue;
    }
    // A bare word counts only after a colon or equals sign; otherwise "model not found" would give
    // the name "not".
    if (!marked) continue;
    std::size_t end = from;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-' ||
                                 line[end] == '_' || line[end] == '.' || line[end] == '/'))
      ++end;
    if (end > from) return std::string(line.substr(from, end - from));
  }
  return {};
}

}  // namespace

bool lost_server_connection(ExitStatus status, std::string_view output) {
  if (status == 0) return false;
  return contains_any(system::to_lower_ascii(output), kLostConnection);
}

std::optional<std::string> model_refused_in_output(ExitStatus status, std::string_view output) {
  // A run that succeeded may still print one of these phrases, for example while quoting a log, so
  // status 0 rules a refusal out.
  if (status == 0) return std::nullopt;
  for (const std::string& line : system::lines_of(output)) {
    if (!contains_any(system::to_lower_ascii(line), kRefusedModel)) continue;
    // The first matching line decides. An empty name is still a refusal, which callers must tell
    // apart from nullopt.
    return named_model(line);
  }
  return std::nullopt;
}

std::map<std::string, std::string> read_model_refusals(const fs::path& data) {
  auto text = system::posix::read_file(data / "agent-model-refusals.json");
  if (!text) return {};
  Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return {};
  std::map<std::string, std::string> refusals;
  for (const auto& [engine, model] : parsed.items()) {
    // One value that is not text discards the entries already gathered too, so callers get the
    // full map or an empty one.
    if (!model.is_string()) return {};
    refusals.emplace(engine, model.get<std::string>());
  }
  return refusals;
}

void record_model_refusal(const fs::path& data, std::string_view engine, const std::optional<std::string>& model) {
  const fs::path file = data / "agent-model-refusals.json";
  // A corrupt file counts as empty, so this save leaves a file the window can read again.
  Json refusals = Json::object();
  for (const auto& [known, refused] : read_model_refusals(data)) refusals[known] = refused;
  const std::string key(engine);
  if (model) {
    // An unchanged refusal returns before the write and the log line, so repeated failures with
    // the same model leave the file alone.
    if (refusals.contains(key) && refusals[key] == *model) return;
    refusals[key] = *model;
    system::log_line("usage-limit", fmt::format("{} turned its model away: {}", engine, *model));
  } else {
    // Clearing an engine that has no entry also writes nothing, which makes this cheap to call
    // after each good run.
    if (!refusals.contains(key)) return;
    refusals.erase(key);
    system::log_line("usage-limit", fmt::format("{} ran fine again, its model refusal is cleared", engine));
  }
  if (auto written = system::write_file_atomic(file, refusals.dump()); !written)
    system::log_line("usage-limit", fmt::format("could not save the model refusal of {}: {}", engine, written.error().text()));
}

std::string no_agent_left_note(std::string_view engine) {
  const std::string name = engine_display_name(engine);
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format(
        "{}이(가) 사용 한도에 닿았고, 이어받을 다른 에이전트도 한도에 닿았거나 설치되어 있지 않습니다. 한도가 풀린 뒤 "
        "워크플로우를 다시 실행하세요.",
        name));
  return fmt::format(
      "{} reached its usage limit, and no other agent can take over: each is at its limit or not installed. Run the "
      "workflow again once a limit resets.",
      name);
}

std::string usage_limit_handover_note(std::string_view engine, std::string_view next) {
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format("{}이(가) 사용 한도에 닿아 {}(으)로 이어서 합니다.",
                                                    engine_display_name(engine), engine_display_name(next)));
  return fmt::format("{} reached its usage limit, so {} carries on.", engine_display_name(engine),
                     engine_display_name(next));
}

std::string account_handover_note(std::string_view engine) {
  // The particle here follows the fixed word for account and not the engine's name, so it needs no
  // fixing as in the other notes.
  if (system::ui_is_korean())
    return fmt::format("{} 계정이 사용 한도에 닿아 사용량이 남은 다른 계정으로 이어서 합니다.",
                       engine_display_name(engine));
  return fmt::format("This {} account reached its usage limit, so another account with usage left carries on.",
                     engine_display_name(engine));
}

std::string connection_handover_note(std::string_view engine, std::string_view next) {
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format("{}의 서버 연결이 끊겨 {}(으)로 이어서 합니다.",
                                                    engine_display_name(engine), engine_display_name(next)));
  return fmt::format("{} lost its connection to its server, so {} carries on.", engine_display_name(engine),
                     engine_display_name(next));
}

}  // namespace bm::agent
