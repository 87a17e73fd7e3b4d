// The polled steps of one look: the probe command, web pages and feeds, branches, and
// the plain schedule. Each reads the pass's shared results first and, when the
// project's polls run off the watch thread, only names the work it wants.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "bot/bot_mind.h"
#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "bot/watch_snapshot.h"
#include "bot/watch_tick.h"

namespace bm::bot {

struct PollLook {
  const Bot& bot;
  const BotWatch& watch;
  const SourceSnapshot& snapshot;
  const std::optional<std::filesystem::path>& project_folder;
  double now = 0;
  std::string_view approval_mode;
  bool forced = false;
};

// The wait before the next run of a probe: its interval (at least 30 s, else 300 s),
// doubled after 3 quiet runs and again after 6.
double probe_wait_after(const BotWatch& watch, std::optional<std::uint32_t> quiet);

// Adds "probe exited ..." to `extra` when a failing probe has news.
void probe_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& extra);
// Appends the news of the watch's web addresses.
void web_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& lines);
// Appends the moves of the watch's local and remote branches.
void refs_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& lines);
// Appends the news of the project's GitHub repository when the watch names github.
void github_step(const PollLook& look, BotMind& mind, WatchFindings& outcome, std::vector<WatchLine>& lines);
// Adds "scheduled check (every {}s)" to `extra` once per period.
void every_step(const PollLook& look, const std::optional<BotMind>& had_mind, BotMind& mind, std::vector<WatchLine>& extra);

}  // namespace bm::bot
