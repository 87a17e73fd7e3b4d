#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json_extra_keys.h"

namespace bm::bot {

// What a bot remembers of one watched web address.
struct MindWeb {
  std::optional<std::string> etag, last_modified, hash;
  std::vector<std::string> seen;
  std::optional<double> at, next;
  std::uint32_t fails = 0, quiet = 0;
  bool operator==(const MindWeb&) const = default;
};

// What a bot remembers of its watched GitHub repository.
struct MindGithub {
  std::optional<std::string> repo, etag;
  std::map<std::uint64_t, std::string> items;
  std::optional<std::uint64_t> newest;
  std::optional<double> at, next;
  std::uint32_t fails = 0, quiet = 0;
  bool operator==(const MindGithub&) const = default;
};

// A bot's state between wakes: its marks per watched source, judgment timings,
// counters and recent decisions. Times count seconds from 2001-01-01 UTC.
struct BotMind {
  std::map<std::string, std::uint64_t> channels;
  std::map<std::string, std::string> issues;
  std::optional<std::map<std::string, double>> docs;
  std::optional<std::vector<std::string>> workflows;
  std::optional<double> looked;
  std::optional<std::string> day;
  std::optional<std::int64_t> looks_today;
  std::optional<std::uint32_t> passes;
  std::optional<std::string> last, last_trigger;
  std::optional<std::int64_t> last_took_ms;
  std::optional<std::vector<std::int64_t>> judged_ms;
  std::optional<std::string> judged_on, prev_judged_on;
  std::optional<std::int64_t> prev_judged_avg_ms;
  std::optional<std::vector<std::string>> memory;
  std::optional<std::int64_t> mail_id;
  std::optional<double> crm_stamp;
  std::optional<std::map<std::string, std::string>> crm_deals;
  std::optional<double> calendar_stamp;
  std::optional<std::vector<std::string>> calendar_seen;
  std::map<std::string, std::int64_t> workflow_runs, run_ends;
  std::optional<std::map<std::string, std::string>> mission_alerts;
  std::optional<std::vector<std::string>> alerts;
  std::optional<double> probed_at;
  std::optional<std::string> probe_hash;
  std::optional<std::uint32_t> probe_quiet, remote_quiet;
  std::optional<std::string> git_head;
  std::optional<std::uint64_t> event_id;
  std::optional<std::map<std::string, MindWeb>> web;
  std::optional<std::map<std::string, std::string>> refs;
  std::optional<double> remote_at;
  std::optional<std::uint32_t> remote_fails;
  std::optional<double> remote_next;
  std::optional<std::vector<std::string>> pending_lines;
  std::optional<double> debounce_until, every_at;
  std::optional<std::uint64_t> filtered_count, saved_judgments, skipped_ticks;
  std::optional<MindGithub> github;
  system::ExtraKeys unknown;
  bool operator==(const BotMind&) const = default;
};

[[nodiscard]] std::expected<BotMind, std::string> parse_bot_mind(std::string_view text);
std::string encode_bot_mind(const BotMind& mind);

// <hub>/minds/<name>.json, or nothing (logged) for a name that breaks the bot name rule.
std::optional<std::filesystem::path> bot_mind_path(const std::filesystem::path& hub_folder, std::string_view name);
// Nothing for a refused name or a missing, unreadable or broken file (the last logged).
std::optional<BotMind> load_bot_mind(const std::filesystem::path& hub_folder, std::string_view name);
[[nodiscard]] std::expected<void, std::string> save_bot_mind(const std::filesystem::path& hub_folder,
                                                             std::string_view name, const BotMind& mind);
// Saves of the file in this process, so a cached copy can tell a save within one
// modification-time tick.
std::optional<std::uint64_t> mind_save_count(const std::filesystem::path& mind_file);

// Keeps the last five durations of the engine judging now, and the previous engine's
// average when the engine changes.
void record_judgment_time(BotMind& mind, std::string_view engine, std::int64_t ms);

using Validators = std::pair<std::optional<std::string>, std::optional<std::string>>;  // ETag, Last-Modified
using MindCache = std::map<std::string, std::optional<BotMind>>;
// The conditional-request validators one of the bots stored for a web or GitHub probe
// key ("\x01web <address>" or "\x01github <owner/name>").
std::optional<Validators> mind_validators(const std::filesystem::path& hub_folder, const std::vector<std::string>& bots,
                                          MindCache& cache, std::string_view probe_key);

}  // namespace bm::bot
