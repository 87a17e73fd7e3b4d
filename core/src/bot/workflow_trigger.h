// Workflow triggers: a workflow whose "trigger" holds a watch is watched like a bot,
// under its watcher name, and a woken trigger runs the workflow with the news.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "bot/watch_outcome.h"
#include "bot/watch_record.h"
#include "workflow/workflow_file.h"

namespace bm::bot {

// The workflow's trigger read as a watch; none when it has none or it does not read.
std::optional<BotWatch> workflow_trigger(const workflow::Workflow& definition);
// "triggerPaused", or the older "trigger_paused" when that key is absent.
bool workflow_trigger_paused(const workflow::Workflow& definition);
// The "watcher" text without blanks and "@" when it is a valid bot name, else "wf-<id>".
std::string workflow_watcher_name(const workflow::Workflow& definition);
// The pseudo-bot that watches for an active trigger; none when paused or without one.
std::optional<Bot> workflow_watch_bot(const workflow::Workflow& definition);
// The pseudo-bots of the hub's workflows with active triggers, in id order.
std::vector<Bot> trigger_bots(const std::filesystem::path& data, const std::filesystem::path& hub);

// The watch's one-line summary: its sources (web with its addresses, refs with its
// branches, files with its paths, events with its topics), then its keywords.
std::string describe_watch(const BotWatch& watch);

// Sets the workflow's trigger from a create or save: null or {} removes it, anything
// else must read as a watch naming a source, ref, url or probe.
[[nodiscard]] std::expected<void, std::string> set_workflow_trigger(workflow::Workflow& definition, const Json& trigger);

// One look of one watcher now, as the watch thread would take it, probes and fetches
// on this thread; nothing when another program holds the project's watch.
struct WatchCheck {
  bool held = false;
  std::vector<std::pair<std::string, std::string>> outcomes;  // name, outcome word
  std::vector<WakeJob> jobs;
};
WatchCheck check_watch_now(const std::filesystem::path& data, const std::filesystem::path& hub,
                           const std::optional<std::filesystem::path>& project, const Bot& bot, std::string_view caller);
Json watch_check_json(const WatchCheck& check);
std::string look_outcome_word(const WakeOutcome& outcome);

}  // namespace bm::bot
