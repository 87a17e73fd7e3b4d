// What one bot, or every bot that watches by itself, would see if its watch looked now,
// without waking anyone: the watch's own look, run on the caller's thread, saving
// nothing.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "bot/mind_head.h"

namespace bm::bot {

// The one rule that turns a typed name into a bot: blanks and "@" at either end dropped,
// letter case ignored, earlier names ("formerly") count, "bench" is "benchmark".
std::optional<Bot> bot_by_name(const std::vector<Bot>& bots, std::string_view name);

struct DryRunReport {
  Bot bot;
  std::vector<std::string> lines;
  std::uint64_t filtered = 0;
  std::optional<std::int32_t> probed;
  bool first = false;
  std::optional<std::string> held;  // why the watch would not look now
  std::optional<std::uint64_t> saved_judgments;
  MindHead timing;  // the stored mind's timing, for watch_next_due
};

// `name` blank: every bot of the hub that watches by itself (workflow triggers left
// out); otherwise that bot or trigger alone, or "There is no bot {}.".
[[nodiscard]] std::expected<std::vector<DryRunReport>, std::string> bot_dry_run(
    const std::filesystem::path& data, const std::filesystem::path& hub,
    const std::optional<std::filesystem::path>& project, std::optional<std::string_view> name);

}  // namespace bm::bot
