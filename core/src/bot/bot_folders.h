#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "system/json.h"

namespace bm::bot {

// The two bot folders one hub sees: its own `bots` folder and the shared `bots` folder
// beside the hubs. `hub` is the hub folder's name, or "_all" for every project.
struct BotsLocation {
  std::filesystem::path project_bots;
  std::filesystem::path shared_bots;
  std::string hub;
};

inline constexpr std::string_view kAllProjects = "_all";

// The hub folder's `bots` folder and the shared one beside the hubs (the data folder's
// when the hub does not stand in a folder named "hub").
BotsLocation hub_bots_location(const std::filesystem::path& hub_folder);
// <root>/hub/<key>/bots and <root>/bots; "There is no such project." for a key that is
// empty, holds a slash or a backslash, or starts with ".". Looks at no disk.
[[nodiscard]] std::expected<BotsLocation, std::string> project_bots_location(const std::filesystem::path& root,
                                                                             std::string_view hub);

// The bots of one folder in directory order; a broken file is logged once per error.
std::vector<Bot> read_bots_folder(const std::filesystem::path& folder, bool shared);
// The hub's own bots and the shared bots that serve it, sorted by lower-cased name; an
// own bot shadows a shared one of the same name.
std::vector<Bot> list_bots(const BotsLocation& location);
// By name in any case, with white space and "@" around it ignored.
std::optional<Bot> find_bot(const BotsLocation& location, std::string_view name);
// The shared bots and every hub's own bots, each of those with its owner.
std::vector<Bot> list_all_bots(const std::filesystem::path& root);
// Where the name is already used ("shared bots", "workflow #3 trigger", a hub folder
// name ...), or nothing when it is free for this bot.
std::optional<std::string> bot_name_taken(const BotsLocation& location, std::string_view name, bool shared);

[[nodiscard]] std::expected<Bot, std::string> write_bot(const BotsLocation& location, std::string_view name,
                                                        std::string_view role, std::string_view agent, bool shared);
bool delete_bot(const BotsLocation& location, std::string_view name);
[[nodiscard]] std::expected<Bot, std::string> set_bot_autonomous(const BotsLocation& location, std::string_view name,
                                                                 bool on);
// Sets the further key, or removes it when no value is given.
[[nodiscard]] std::expected<Bot, std::string> set_bot_extra(const BotsLocation& location, std::string_view name,
                                                            std::string_view key, std::optional<Json> value);
[[nodiscard]] std::expected<Bot, std::string> set_bot_watch(const BotsLocation& location, std::string_view name,
                                                            std::optional<Json> watch);

// The number of the first workflow of the hub whose trigger watches under this name.
std::optional<std::int64_t> workflow_watching_as(const std::filesystem::path& root, std::string_view hub,
                                                 std::string_view name);

}  // namespace bm::bot
