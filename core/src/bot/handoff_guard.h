#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/bot_record.h"
#include "hub/channel_messages.h"

namespace bm::bot {

// Where the message being handed on stands in its channel log: the byte offset just
// past its line, when known.
struct ChannelPosition {
  bool known = false;
  std::uint64_t offset = 0;
};

// Up to `count` messages whose lines end at or before `end` (the file's end when none),
// in file order; only the tail of the log is read.
std::vector<hub::ChannelMessage> read_channel_messages(const std::filesystem::path& hub, std::string_view channel,
                                                       std::optional<std::uint64_t> end, std::size_t count);
// The messages whose complete lines lie in [start, end) of the open log.
std::vector<hub::ChannelMessage> read_message_lines(const std::filesystem::path& hub, const std::filesystem::path& log_file,
                                                    std::FILE* file, std::uint64_t start, std::uint64_t end);

// How many of the messages are an exchange between bots A and B since `since` (Unix
// seconds): neither a notice nor the user's own, written by one and naming the other.
std::size_t count_pair_messages(const std::vector<hub::ChannelMessage>& messages, double since, std::string_view a,
                                std::string_view b, const std::vector<std::string>& bot_names);

enum class HandoffStop { chain, pair };
// The line the channel is told, with the limit (not the count) in it.
std::string handoff_refusal_line(HandoffStop stop, std::string_view target, std::string_view sender);

// Whether the sender may hand work to the target now; a refusal is logged and, once
// per conversation, explained in the channel.
bool check_bot_handoff_pair(const std::filesystem::path& hub, std::string_view channel, ChannelPosition position,
                            std::string_view sender, std::string_view target, const std::vector<std::string>& bot_names);
// The bots a channel message hands to: those it mentions, but the sender, that the
// guard lets through.
std::vector<Bot> handoff_targets(const BotsLocation& location, const std::filesystem::path& hub, std::string_view channel,
                                 std::string_view sender, std::string_view text, ChannelPosition position);

}  // namespace bm::bot
