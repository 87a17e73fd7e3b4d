// What the project's bots do with a message somebody posted in a channel, and the
// lookups of which projects a bot belongs to.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

// "general" for a name that is blank or only hashes, else the name trimmed, without
// its leading "#".
std::string routed_channel_name(std::string_view channel);

// Starts the workflow whose trigger the text's first mention names, with the line
// "[label] @name from author: request"; false when that name is the hub's own bot, no
// trigger, or the run did not start (logged under "workflow").
bool wake_mentioned_bots(const std::filesystem::path& hub, const std::filesystem::path& data, std::string_view text,
                         std::string_view label, std::string_view author);

// Hands a stored channel message to the bots it names: a mention at its start wakes a
// trigger first, then each named bot that has not yet taken this very message is asked
// to take it on as a mission. Nothing for a notice or a text without "@"; every outcome
// is a log line under "bot", and no failure reaches the caller.
void route_message_to_bots(const std::filesystem::path& hub, const std::filesystem::path& data,
                           std::string_view channel, std::string_view author, std::string_view text,
                           std::uint64_t message, bool notice);

// The hubs, in order, that have their own (not shared) bot of that name.
std::vector<std::filesystem::path> hubs_with_bot(const std::vector<std::filesystem::path>& hubs, std::string_view name);
// The hubs, in order, where a bot of that name acts: its own, or a shared one that the
// hub's name is not kept from by `projects` or `except`.
std::vector<std::filesystem::path> hubs_where_bot_acts(const std::vector<std::filesystem::path>& hubs,
                                                       std::string_view name);

}  // namespace bm::bot
