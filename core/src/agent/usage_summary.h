// The usage-limits summary the window's side panel shows: a lead line and one row per
// engine in the user's priority, with rows per account and per usage window.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/account_state.h"
#include "agent/engine.h"
#include "agent/engine_settings.h"
#include "agent/usage_records.h"
#include "system/json.h"

namespace bm::agent {

struct WindowRow {
  std::string label;
  std::uint8_t left_percent = 0;
  bool spent = false;
  std::optional<std::int64_t> resets_at_ms;
  bool resets_today = false;
  bool same_reset_as_parent = false;
  bool operator==(const WindowRow&) const = default;
};

struct AccountUsageRow {
  std::string id;
  std::string label;
  bool in_use = false;
  std::string status;
  std::optional<std::uint8_t> left_percent;
  std::optional<std::int64_t> resets_at_ms;
  bool resets_today = false;
  std::optional<std::string> unread_cause;
  bool can_sign_in = false;
  bool expired = false;
  std::optional<std::int64_t> as_of_ms;
  bool stale_codex = false;
  std::vector<WindowRow> windows;
};

struct EngineUsageRow {
  std::string engine;
  std::string title;
  std::string status;  // "open", "spent", "available", "expired", "unread"
  std::optional<std::uint8_t> left_percent;
  std::optional<std::int64_t> resets_at_ms;
  bool resets_today = false;
  unsigned rank = 0;
  std::optional<std::string> subtitle;
  bool in_use = false;
  std::optional<std::string> unread_cause;
  bool can_sign_in = false;
  bool expired = false;
  std::optional<std::string> account_id;
  std::optional<std::int64_t> as_of_ms;
  bool stale_codex = false;
  std::vector<WindowRow> windows;
  std::vector<AccountUsageRow> accounts;
};

struct UsageSummary {
  bool shown = false;
  std::optional<std::string> lead_agent;
  std::optional<std::string> lead_subtitle;
  std::string status;
  std::optional<std::uint8_t> left_percent;
  std::optional<std::int64_t> resets_at_ms;
  bool resets_today = false;
  std::optional<std::string> stand_in;
  std::optional<std::int64_t> read_at_ms;
  bool several_accounts = false;
  std::vector<EngineUsageRow> rows;
};

UsageSummary usage_summary(const std::filesystem::path& data_folder, const std::optional<UsageSnapshot>& snapshot,
                           double now);
// The summary of the kept snapshot when it was read for this data folder.
UsageSummary usage_cards_now(const std::filesystem::path& data_folder, double now);
// The window's record, keys in the order the page reads them.
Json usage_summary_json(const UsageSummary& summary);

std::string account_label(std::string_view engine, const EngineAccounts& handle, const Account& account,
                          std::size_t count, std::size_t index);
std::vector<WindowRow> display_windows(const EngineReading& reading, double now);
std::vector<UsageWindow> model_windows(const EngineReading& reading, const std::optional<std::string>& model);
bool same_local_day(double a, double b);
std::int64_t seconds_to_ms(double seconds);

// Moves the engine one place up (step below 0) or down (above 0) in the order the
// summary shows, swapping it with its shown neighbour in the saved priority.
[[nodiscard]] std::expected<AgentPriority, std::string> move_engine_priority(const std::filesystem::path& data_folder,
                                                                           std::string_view engine, std::int32_t step,
                                                                           double now);

// "claude-opus-4-1[1m]" as "Opus 4.1 1M"; ids it does not know pass unchanged.
std::string model_display_name(std::string_view id);
std::optional<std::string> effort_label(const std::optional<std::string>& effort);
// "{model}·{effort}", or none when neither is set.
std::optional<std::string> engine_setting_label(const EngineModelSetting& setting);

}  // namespace bm::agent
