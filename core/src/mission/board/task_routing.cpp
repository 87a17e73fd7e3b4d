/*
 * Picks the engine for a task from a pin, the user's priority order, current usage limits and past
 * results. route_engine_for_task gathers these, has the request sorted into a kind by keywords,
 * and passes them to choose_task_engine for the decision. A pin settles the choice before history
 * is looked at; without one, a score from the history file wins over the priority order, which is
 * the fallback. A history file that can't be used counts as an empty history, so routing still
 * gives an engine.
 */
#include "mission/board/task_routing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

struct KindNames {
  TaskKind kind;
  std::string_view history;
};
// Rows must stand in the order of the TaskKind enumerators, because task_kind_history_name uses
// the enum value as the index. The reverse lookup goes by text, so the names must also differ from
// one another.
constexpr std::array<KindNames, 6> kKinds = {{
    {TaskKind::CustomerInquiry, "customer_inquiry"},
    {TaskKind::BugFix, "bug_fix"},
    {TaskKind::Feature, "feature"},
    {TaskKind::Research, "research"},
    {TaskKind::Review, "review"},
    {TaskKind::General, "general"},
}};

struct WordGroup {
  std::vector<std::string_view> words;
  TaskKind kind;
};

// Group order is priority: classify_task_kind takes the first group with a hit, wherever in the
// text the word stands. The text is lowercased before the search, so Latin words must be in lower
// case here.
const std::vector<WordGroup>& word_groups() {
  static const std::vector<WordGroup> groups = {
      {{"bug", "fix", "crash", "버그", "오류"}, TaskKind::BugFix},
      {{"inquiry", "proposal", "quote"}, TaskKind::CustomerInquiry},
      {{"문의", "제안"}, TaskKind::CustomerInquiry},
      {{"research", "compare", "조사", "분석"}, TaskKind::Research},
      {{"review", "audit"}, TaskKind::Review},
      {{"검토"}, TaskKind::Review},
      {{"feat", "implement", "구현", "추가"}, TaskKind::Feature},
  };
  return groups;
}

// The pointer reaches into the caller's vector and is valid only as long as that is. Null means
// nothing is known about the engine, which choose_task_engine treats as usable.
const EngineHealth* health_of(const std::vector<EngineHealth>& health, std::string_view engine) {
  for (const auto& row : health)
    if (row.name == engine) return &row;
  return nullptr;
}

std::optional<std::uint32_t> u32_of(const Json& v) {
  // Signed and unsigned integers both pass, but a negative or fractional number is refused, and
  // the check below refuses values above 4294967295 instead of letting the cast wrap them.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return std::nullopt;
  std::uint64_t n = v.get<std::uint64_t>();
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<AgentTaskHistory> history_record(const Json& e) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "engine", "task_type", "total_runs", "succeeded_runs", "rework_runs", "avg_duration_secs", "avg_cost_usd"};
  // Extra keys are accepted, missing ones are not. Presence is checked before the lookups below
  // because indexing a const object requires the key to exist.
  if (!e.is_object() || e.size() < kKeys.size()) return std::nullopt;
  for (std::string_view key : kKeys)
    if (!e.contains(key)) return std::nullopt;
  AgentTaskHistory h;
  if (!e["engine"].is_string() || !e["task_type"].is_string()) return std::nullopt;
  h.engine = e["engine"].get<std::string>();
  auto kind = task_kind_from_history_name(e["task_type"].get<std::string>());
  auto total = u32_of(e["total_runs"]), good = u32_of(e["succeeded_runs"]), rework = u32_of(e["rework_runs"]);
  if (!kind || !total || !good || !rework) return std::nullopt;
  if (!e["avg_duration_secs"].is_number() || !e["avg_cost_usd"].is_number()) return std::nullopt;
  h.task_type = *kind;
  h.total_runs = *total;
  h.succeeded_runs = *good;
  h.rework_runs = *rework;
  h.avg_duration_secs = e["avg_duration_secs"].get<double>();
  h.avg_cost_usd = e["avg_cost_usd"].get<double>();
  return h;
}

}  // namespace

std::string_view task_kind_history_name(TaskKind kind) { return kKinds[static_cast<std::size_t>(kind)].history; }

std::optional<TaskKind> task_kind_from_history_name(std::string_view name) {
  for (const auto& k : kKinds)
    if (k.history == name) return k.kind;
  return std::nullopt;
}

// Words match inside longer ones, so "debugging" counts as "bug". "Implement quote export" becomes
// CustomerInquiry, not Feature, because the group with "quote" is tried before the one with
// "implement".
TaskKind classify_task_kind(std::string_view title, std::string_view body) {
  std::string text = system::to_lower(fmt::format("{} {}", title, body));
  for (const auto& group : word_groups())
    for (std::string_view word : group.words)
      if (text.find(word) != std::string::npos) return group.kind;
  return TaskKind::General;
}

std::vector<AgentTaskHistory> read_task_history(const std::filesystem::path& data) {
  auto bytes = system::posix::read_file(data / "autonomy" / "agent_task_history.json");
  if (!bytes) return {};
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(*bytes, &duplicates);
  // A key repeated within an object voids the file just as a syntax error does, since it would be
  // unclear which value counts.
  if (!parsed || !parsed->is_array() || !duplicates.empty()) return {};
  std::vector<AgentTaskHistory> out;
  for (const Json& e : *parsed) {
    auto record = history_record(e);
    if (!record) return {};
    out.push_back(std::move(*record));
  }
  return out;
}

TaskEngineChoice choose_task_engine(const std::optional<std::string>& pin, const std::vector<std::string>& candidates,
                                    const std::vector<EngineHealth>& health, TaskKind kind,
                                    const std::vector<AgentTaskHistory>& history) {
  // A pinned engine skips the scoring entirely. The reason text records whether the pin was kept,
  // swapped for another engine, or kept while it waits to recover.
  if (pin) {
    system::PinnedRoute route = system::route_pinned_engine(*pin, candidates, health);
    if (route.switched) return {route.chosen, fmt::format("pinned_token_limit_fallback:{}->{}", *pin, route.chosen)};
    if (route.waitingForRecovery) return {route.chosen, fmt::format("pinned_waiting_recovery:{}", *pin)};
    return {route.chosen, fmt::format("explicit_pin:{}", *pin)};
  }
  std::vector<std::string> usable;
  for (const auto& c : candidates) {
    const EngineHealth* row = health_of(health, c);
    if (!row || (!row->limited && !row->outage)) usable.push_back(c);
  }
  // With every candidate limited or out, the first in priority is still returned, so the caller
  // gets a name even when that engine can't run right now.
  if (usable.empty()) return {candidates.empty() ? std::string("claude") : candidates.front(), "user_priority_default"};
  std::optional<std::string> best;
  double best_score = 0;
  for (const auto& c : usable) {
    // Fewer than three runs of this kind are too few to score, which also keeps the divisions
    // below away from zero. If several records match, the first one counts.
    auto record = std::find_if(history.begin(), history.end(), [&](const AgentTaskHistory& h) {
      return h.engine == c && h.task_type == kind && h.total_runs >= 3;
    });
    if (record == history.end()) continue;
    double total = record->total_runs;
    // Success raises the score; rework, time and cost lower it, with time capped at 600 seconds
    // and cost at 5. Ten runs with 8 successes, 1 rework, 300 seconds and a cost of 1 give 0.52 -
    // 0.035 - 0.075 - 0.02 = 0.39.
    double score = 0.65 * record->succeeded_runs / total - 0.35 * record->rework_runs / total -
                   0.15 * std::min(record->avg_duration_secs / 600, 1.0) -
                   0.10 * std::min(record->avg_cost_usd / 5, 1.0);
    // Scores can be negative, so the first scored engine is taken whatever its value. The strict
    // comparison leaves a tie with the engine earlier in the user's priority.
    if (!best || score > best_score) {
      best = c;
      best_score = score;
    }
  }
  if (best) return {*best, fmt::format("auto_performance_scored:{}", system::task_kind_text(kind))};
  return {usable.front(), "user_priority_default"};
}

std::string route_engine_for_task(const std::filesystem::path& data, const std::filesystem::path& hub_folder,
                                  const std::optional<std::string>& explicit_engine, std::string_view title,
                                  std::string_view body) {
  std::optional<std::string> pin;
  // An explicit value that is not a known engine id is ignored, and the project's default gets its
  // turn.
  if (explicit_engine && agent::is_engine_id(*explicit_engine)) {
    pin = *explicit_engine;
  } else if (auto pinned = agent::read_agent_defaults(hub_folder).agent; pinned && agent::is_engine_id(*pinned)) {
    pin = *pinned;
  }
  std::vector<std::string> candidates = agent::read_agent_priority(data);
  std::vector<EngineHealth> health;
  // Outage is passed as false, so only usage limits can rule a candidate out on this route.
  for (const auto& c : candidates) health.push_back({c, agent::engine_limited_now(c, data), false});
  TaskKind kind = classify_task_kind(title, body);
  TaskEngineChoice choice = choose_task_engine(pin, candidates, health, kind, read_task_history(data));
  system::log_line("mission", fmt::format("task-aware engine routing selected {} for {} ({})", choice.engine,
                                          system::task_kind_text(kind), choice.reason));
  return choice.engine;
}

}  // namespace bm::mission
