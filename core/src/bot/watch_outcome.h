// What a woken bot does with one look: the gates (a hold of the look itself, the first
// look, debounce, minimum matches, busy, the daily budget), then its action, with its
// mind saved. The slow work (judgments, workflow runs) is only queued as wake jobs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_mind.h"
#include "bot/bot_record.h"
#include "bot/watch_tick.h"
#include "bot/watch_timers.h"

namespace bm::bot {

enum class LookKind {
  skipped,
  held,
  watching,
  quiet,
  judging,
  run_workflow,
  posted,
  alerted,
  opened_issue,
  emitted_event,
  took_mission
};

struct WakeOutcome {
  LookKind kind = LookKind::skipped;
  std::string label;               // held: why it waits
  std::vector<std::string> lines;  // judging, run_workflow
  std::optional<std::int64_t> workflow;
  // posted: the channel; alerted: the alert id; opened_issue, emitted_event, took_mission: the number
  std::string made;
  bool operator==(const WakeOutcome&) const = default;
};

struct LookResult {
  std::string bot;
  WakeOutcome outcome;
  bool operator==(const LookResult&) const = default;
};

// Work a pass leaves for its caller: judge these lines, or run this workflow with them.
struct WakeJob {
  Bot bot;
  std::vector<std::string> lines;
  std::string channel;
  bool summary = false;
  std::optional<std::int64_t> workflow;
};

struct AppliedLook {
  WakeOutcome outcome;
  std::optional<BotMind> mind;  // the mind it saved
};

inline constexpr std::size_t kPendingLines = 40;
inline constexpr std::uint64_t kBusyMissions = 3;

// A workflow trigger standing in for a bot, or a bot whose action needs no model.
bool is_lightweight_bot(const Bot& bot);
// The title and body of an issue opened from watched lines.
std::pair<std::string, std::string> watch_issue_text(std::string_view bot, const std::vector<std::string>& lines);

// The bot's missions that are not merged.
std::uint64_t open_missions_of_bot(const MissionList& missions, std::string_view bot);

AppliedLook act_on_watch_findings(const std::filesystem::path& hub, const Bot& bot, const std::optional<BotMind>& stored,
                               WatchFindings tick, const std::shared_ptr<const MissionList>& missions, double now, bool forced,
                               std::string_view language, std::vector<WakeJob>& jobs);

}  // namespace bm::bot
