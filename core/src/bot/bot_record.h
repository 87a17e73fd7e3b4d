#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/bot_names.h"
#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::bot {

// One bot: a named agent with a role, stored as one compact JSON file.
struct Bot {
  std::string name;
  std::string role;
  std::string engine;
  double created = 0;  // seconds since 2001-01-01 00:00:00 UTC
  std::optional<bool> everywhere;  // in memory only: read from the shared folder
  std::optional<std::vector<std::string>> projects;
  std::optional<std::vector<std::string>> except;
  std::optional<bool> autonomous;
  std::optional<std::int64_t> idle;
  std::optional<bool> muted;
  std::optional<Json> watch;
  std::optional<std::string> owner;       // filled by list_all_bots
  std::optional<std::string> owner_name;  // filled by list_all_bots
  system::ExtraKeys extra;

  bool shared() const { return everywhere.value_or(false); }
  bool operator==(const Bot&) const = default;
};

// The engines a bot can run on, in the order the refusal lists them.
inline constexpr std::string_view kBotEngines[] = {"claude", "codex", "antigravity", "grok", "dadi", "tav"};

using hub::is_valid_bot_name;

// The four required keys typed, the optional ones when present, every other key kept in
// order (`owner` and `owner_name` among them); errors carry the line and column.
[[nodiscard]] std::expected<Bot, std::string> parse_bot(std::string_view text);
// Compact JSON: typed keys in their order, optional ones only when set, then the rest.
std::string encode_bot(const Bot& bot);
// Writes the record through a hidden temporary beside the target, made with 0666
// before the umask; the folder is made when missing.
[[nodiscard]] std::expected<void, std::string> serialize_bots(const Bot& bot, const std::filesystem::path& target);

// "<name in lower case>.json".
std::string bot_file_name(std::string_view name);

}  // namespace bm::bot
