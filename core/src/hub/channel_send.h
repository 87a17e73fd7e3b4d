#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/channel_messages.h"

namespace bm::hub {

// An agent session that a channel message can address.
struct MessageTarget {
  std::string id;    // its folder name under the data folder's `sessions`
  std::string name;  // its author, else its kind, a blank and the first four characters of its id
  std::optional<std::string> ticket;
  bool asleep = false;
};

// How a sent message reached agent sessions: "none", "delivered", "woken", "ended" or "failed".
using Delivery = std::string;

// Hands a prompt to one session: wakes a sleeping one, or types into a live one.
using HandOver = std::function<std::expected<void, std::string>(const std::string& session, const std::string& prompt)>;

struct SentMessage {
  ChannelMessage message;
  Delivery delivery;
};

// Posts the user's message and hands it to the sessions it addresses: the channel's own
// session in a direct channel ("@name"), else every target the text mentions with "@".
// Only the posting can fail; hand-over problems show in the delivery.
[[nodiscard]] std::expected<SentMessage, std::string> send_channel_message(
    const std::filesystem::path& hub, std::string_view channel, std::string_view author, std::string_view text,
    std::optional<std::uint64_t> reply_to, const std::vector<MessageTarget>& targets, const HandOver& wake,
    const HandOver& type);

// Whether the lower-cased text addresses the target: "@" and its name anywhere, or "@"
// and its ticket followed by the end or by a character that is no ASCII letter or digit.
bool mentions_target(std::string_view lower_text, const MessageTarget& target);

// The thread of a message: its root (following replies upward), then every message
// answering one of the thread, in channel order; empty for an unknown id.
std::vector<ChannelMessage> read_channel_thread(const std::filesystem::path& hub, std::string_view channel,
                                                std::uint64_t id);

// Quotes a message into another (not direct) channel as the author's message.
[[nodiscard]] std::expected<ChannelMessage, std::string> share_channel_message(const std::filesystem::path& hub,
                                                                               std::string_view channel,
                                                                               std::uint64_t id, std::string_view to,
                                                                               std::string_view note,
                                                                               std::string_view author);

}  // namespace bm::hub
