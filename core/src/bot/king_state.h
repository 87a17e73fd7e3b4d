#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bot/bot_record.h"

namespace bm::bot {

// The daily reign of a commander bot: the king over every project, and each HQ's
// commander over its HQ. Times are seconds since 2001-01-01 UTC.

// A reign state file: `bots/.king.json` for the king, `hqs/.<id>.reign.json` for an HQ.
struct KingState {
  std::optional<double> reigned;       // the last reign; none when it never reigned
  std::optional<std::string> project;  // the project key it acted in
  std::optional<std::string> last;     // the outcome text
  std::vector<std::string> memory;     // the reign journal, oldest first
  bool operator==(const KingState&) const = default;
};

// The most journal lines a write keeps (the newest ones).
inline constexpr std::size_t kReignJournalLines = 7;
inline constexpr double kReignInterval = 86400;

// Never fails: a missing, unreadable or malformed file is the empty state.
KingState read_king_state(const std::filesystem::path& path);
// Compact JSON through a hidden temporary beside the file; the old file stays on failure.
[[nodiscard]] std::expected<void, std::string> write_king_state(const std::filesystem::path& path,
                                                                const KingState& state);

// `bots/king.json` when it parses and its extra key "king" is JSON true.
std::optional<Bot> load_king_bot(const std::filesystem::path& data);

// What one reign did.
struct ReignOutcome {
  std::optional<std::string> project;
  std::string last;
};

// The work of a reign belongs to its caller: it picks and starts the urgent work of the
// given projects as the bot; none when it found nothing it could act on.
struct ReignCallbacks {
  std::function<std::optional<ReignOutcome>(const Bot& bot, std::span<const std::string> projects, double now)> act;
};

// Unless forced, nothing happens within a day of the state's last reign. Otherwise the
// callbacks act, and the state records the reign with one more journal line.
void run_king_reign(const std::filesystem::path& data, const Bot& bot, std::span<const std::string> projects,
                    double now, const std::filesystem::path& state_path, bool force, const ReignCallbacks& callbacks);

}  // namespace bm::bot
